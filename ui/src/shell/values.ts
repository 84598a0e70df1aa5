// Small readers for replies, settings and server data whose shape is never trusted.

export type JsonObject = Record<string, unknown>;

export function asObject(v: unknown): JsonObject {
  return v !== null && typeof v === 'object' && !Array.isArray(v) ? (v as JsonObject) : {};
}

export function asList(v: unknown): unknown[] {
  return Array.isArray(v) ? v : [];
}

export function asText(v: unknown, fallback = ''): string {
  if (typeof v === 'string') return v;
  if (v === null || v === undefined) return fallback;
  return String(v);
}

/** The master agent answers to "hermes" or "master", whatever the case and blanks around it. */
export function isMasterAgentId(v: unknown): boolean {
  const text = v === null || v === undefined || v === false || v === 0 ? '' : String(v);
  const id = text.trim().toLowerCase();
  return id === 'hermes' || id === 'master';
}

export function asHexColor(v: unknown, fallback = '#f0f4f8'): string {
  let text = asText(v, fallback);
  if (text.startsWith('#')) text = text.slice(1);
  return /^[0-9a-fA-F]{6,8}$/.test(text) ? `#${text}` : fallback;
}

const MISSING = Symbol('missing');

/** Walks a dotted key one member at a time; undefined when any step is not an object. */
export function lookupPath(obj: unknown, key: string): unknown {
  let current: unknown = obj;
  for (const piece of key.split('.')) {
    if (current === null || typeof current !== 'object') return undefined;
    const next = Object.prototype.hasOwnProperty.call(current, piece)
      ? (current as Record<string, unknown>)[piece]
      : MISSING;
    if (next === MISSING) return undefined;
    current = next;
  }
  return current;
}

function numberOf(v: unknown): number {
  if (typeof v === 'number') return v;
  if (typeof v === 'boolean') return v ? 1 : 0;
  if (v === null || v === undefined) return NaN;
  const text = String(v).trim();
  return text === '' ? NaN : Number(text);
}

/** printf-like formatting of copy texts: %s, %d and %f (optionally %.Nf), with %% for a percent sign. */
export function formatText(template: string, ...args: unknown[]): string {
  let next = 0;
  const fill = (piece: string) =>
    piece.replace(/%(?:\.(\d+))?([sdf])/g, (_match, precision: string | undefined, letter: string) => {
      const arg = args[next++];
      if (letter === 's') return arg === null || arg === undefined ? '' : String(arg);
      const n = numberOf(arg);
      if (letter === 'd') return Number.isFinite(n) ? String(Math.trunc(n)) : '0';
      if (!Number.isFinite(n)) return arg === null || arg === undefined ? '' : String(arg);
      return n.toFixed(precision === undefined ? 1 : Number(precision));
    });
  return template.split('%%').map(fill).join('%');
}

function versionParts(v: string): number[] {
  let text = v.trim();
  if (text.startsWith('v') || text.startsWith('V')) text = text.slice(1);
  return text.split(/[.+-]/).map((part) => {
    const m = /^\s*(\d+)/.exec(part);
    return m ? Number(m[1]) : 0;
  });
}

/** Numeric version order: negative, zero or positive like a comparator. */
export function compareVersions(a: string, b: string): number {
  const pa = versionParts(a);
  const pb = versionParts(b);
  const length = Math.max(pa.length, pb.length, 3);
  for (let i = 0; i < length; i++) {
    const diff = (pa[i] ?? 0) - (pb[i] ?? 0);
    if (diff !== 0) return diff;
  }
  return 0;
}

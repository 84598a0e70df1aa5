// Text on the settings surfaces stays readable in every built-in theme: the colours come from the
// style sheets as written (theme defaults, the shell's and the settings pages' rules) and from what
// each theme puts on the root, resolved the way the style sheet would, then measured as WCAG
// contrast. A surface that hard-codes a colour while the theme changes the text fails here.
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';
import { applyTheme } from '../cloud/apply-theme';
import { builtInTheme } from '../cloud/builtin-themes';

const sheet = (...path: string[]) => readFileSync(join(__dirname, '..', ...path), 'utf8');
const themeSheet = sheet('cloud', 'theme.css');
const shellSheet = sheet('shell', 'styles.css');
const settingsSheet = sheet('settings', 'settings.css');

const THEMES = ['default', 'sakura', 'forest', 'tavern', 'neon_dark', 'paper'];

type Rgba = [number, number, number, number];

/** The declarations of every rule, by selector (a rule with a selector list counts for each). */
function rulesOf(sheet: string): Map<string, Record<string, string>> {
  const rules = new Map<string, Record<string, string>>();
  const text = sheet.replace(/\/\*[\s\S]*?\*\//g, '');
  for (const match of text.matchAll(/([^{}]+)\{([^{}]*)\}/g)) {
    const declarations: Record<string, string> = {};
    for (const part of match[2].split(';')) {
      const colon = part.indexOf(':');
      if (colon > 0) declarations[part.slice(0, colon).trim()] = part.slice(colon + 1).trim();
    }
    for (const selector of match[1].split(',')) {
      const key = selector.trim().replace(/\s+/g, ' ');
      rules.set(key, { ...(rules.get(key) ?? {}), ...declarations });
    }
  }
  return rules;
}

const sheets = [rulesOf(themeSheet), rulesOf(shellSheet), rulesOf(settingsSheet)];

/** A declaration of a selector as the later sheet leaves it. */
function declared(selector: string, property: string): string {
  let value: string | undefined;
  for (const rules of sheets) {
    const rule = rules.get(selector);
    const v = rule?.[property] ?? (property === 'background-color' ? rule?.background : undefined);
    if (v !== undefined) value = v;
  }
  if (value === undefined) throw new Error(`no ${property} for ${selector}`);
  return value;
}

/** The custom properties in force on the root after a theme: sheet defaults, family rules, the theme's own. */
function propertiesOf(themeId: string): Record<string, string> {
  const root = document.createElement('div');
  applyTheme(builtInTheme(themeId)!, root);
  const props: Record<string, string> = {};
  for (const [selector, declarations] of rulesOf(themeSheet)) {
    const attrs = [...selector.matchAll(/\[([a-z-]+)='([^']*)'\]/g)];
    const bare = selector.replace(/\[[^\]]*\]/g, '');
    if (bare !== ':root' || !attrs.every(([, name, value]) => root.getAttribute(name) === value)) continue;
    for (const [name, value] of Object.entries(declarations)) if (name.startsWith('--')) props[name] = value;
  }
  for (let i = 0; i < root.style.length; i++) {
    const name = root.style.item(i);
    props[name] = root.style.getPropertyValue(name).trim();
  }
  return props;
}

/** Splits at top-level commas. */
function args(text: string): string[] {
  const out: string[] = [];
  let depth = 0;
  let start = 0;
  for (let i = 0; i < text.length; i++) {
    if (text[i] === '(') depth++;
    else if (text[i] === ')') depth--;
    else if (text[i] === ',' && depth === 0) {
      out.push(text.slice(start, i).trim());
      start = i + 1;
    }
  }
  out.push(text.slice(start).trim());
  return out;
}

const NAMED: Record<string, Rgba> = { transparent: [0, 0, 0, 0], white: [255, 255, 255, 1], black: [0, 0, 0, 1] };

function resolve(value: string, props: Record<string, string>, depth = 0): Rgba {
  if (depth > 40) throw new Error(`var() loop at ${value}`);
  const v = value.trim();
  const variable = /^var\((--[a-z0-9-]+)(?:\s*,\s*(.+))?\)$/i.exec(v);
  if (variable) {
    const own = props[variable[1]];
    if (own !== undefined) return resolve(own, props, depth + 1);
    if (variable[2] !== undefined) return resolve(variable[2], props, depth + 1);
    throw new Error(`${variable[1]} is not set`);
  }
  if (v in NAMED) return NAMED[v];
  const hex = /^#([0-9a-f]{3,8})$/i.exec(v);
  if (hex) {
    let h = hex[1];
    if (h.length <= 4) h = [...h].map((c) => c + c).join('');
    const n = (i: number) => parseInt(h.slice(i, i + 2), 16);
    return [n(0), n(2), n(4), h.length === 8 ? n(6) / 255 : 1];
  }
  const rgb = /^rgba?\(([^)]*)\)$/i.exec(v);
  if (rgb) {
    const parts = rgb[1].split(/[\s,/]+/).filter(Boolean).map(Number);
    return [parts[0], parts[1], parts[2], parts[3] ?? 1];
  }
  const mix = /^color-mix\(in srgb,(.*)\)$/i.exec(v);
  if (mix) {
    const [a, b] = args(mix[1]).map((part) => {
      const pct = /\s(\d+(?:\.\d+)?)%$/.exec(part);
      return { colour: resolve(pct ? part.slice(0, pct.index) : part, props, depth + 1), pct: pct ? +pct[1] : NaN };
    });
    const pa = Number.isNaN(a.pct) ? (Number.isNaN(b.pct) ? 50 : 100 - b.pct) : a.pct;
    const pb = Number.isNaN(b.pct) ? 100 - pa : b.pct;
    const wa = pa / (pa + pb);
    const wb = pb / (pa + pb);
    // srgb mixing with premultiplied alpha, as the style sheet does it.
    const alpha = a.colour[3] * wa + b.colour[3] * wb;
    const channel = (i: number) =>
      alpha === 0 ? 0 : (a.colour[i] * a.colour[3] * wa + b.colour[i] * b.colour[3] * wb) / alpha;
    return [channel(0), channel(1), channel(2), alpha];
  }
  throw new Error(`unreadable colour ${v}`);
}

/** A colour laid over an opaque one. */
function over(top: Rgba, under: Rgba): Rgba {
  const a = top[3];
  return [0, 1, 2].map((i) => top[i] * a + under[i] * (1 - a)).concat(1) as Rgba;
}

function luminance([r, g, b]: Rgba): number {
  const lin = (c: number) => {
    const s = c / 255;
    return s <= 0.04045 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
  };
  return 0.2126 * lin(r) + 0.7152 * lin(g) + 0.0722 * lin(b);
}

function contrast(a: Rgba, b: Rgba): number {
  const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x);
  return (hi + 0.05) / (lo + 0.05);
}

/** The background a surface shows: its own colour over each enclosing surface, innermost first. */
function backdrop(props: Record<string, string>, surfaces: string[]): Rgba {
  let colour: Rgba = [255, 255, 255, 1];
  for (const selector of [...surfaces].reverse()) colour = over(resolve(declared(selector, 'background-color'), props), colour);
  return colour;
}

// Text: where its colour is declared. Surfaces: innermost first, out to the workspace.
const CARD = ['.card', '.panel', '.workspace'];
const CASES: [label: string, textSelector: string, surfaces: string[]][] = [
  ['card title', 'body', CARD],
  ['card body', '.muted', CARD],
  ['field label on a card', '.field-label', CARD],
  ['text typed into a field on a card', '.text-input', ['.text-input', ...CARD]],
  ['the shown tab', '.tab-row .tab.active', ['.tab-row .tab.active', '.tab-row', '.panel', '.workspace']],
  ['a locked title stamp', '.stamp.locked .stamp-name', ['.stamp.locked', '.panel', '.workspace']],
  ['page text', 'body', ['.panel', '.workspace']],
  ['page hint', '.muted', ['.panel', '.workspace']],
];

describe('contrast on the settings surfaces', () => {
  describe.each(THEMES)('theme %s', (themeId) => {
    const props = propertiesOf(themeId);
    it.each(CASES)('%s reads at 4.5:1 or more', (_label, textSelector, surfaces) => {
      const background = backdrop(props, surfaces);
      const text = over(resolve(declared(textSelector, 'color'), props), background);
      expect(contrast(text, background)).toBeGreaterThanOrEqual(4.5);
    });
  });

  it('reads the colours as the style sheet mixes them', () => {
    const props = { '--a': '#ffffff', '--b': '#000000', '--c': 'var(--a)' };
    expect(resolve('color-mix(in srgb, var(--a) 25%, var(--b))', props).map(Math.round)).toEqual([64, 64, 64, 1]);
    expect(resolve('color-mix(in srgb, var(--c) 50%, transparent)', props)).toEqual([255, 255, 255, 0.5]);
    expect(resolve('#0f172ab8', props)[3]).toBeCloseTo(184 / 255);
    expect(contrast([0, 0, 0, 1], [255, 255, 255, 1])).toBeCloseTo(21);
  });
});

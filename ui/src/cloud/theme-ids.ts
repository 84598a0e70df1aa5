// Theme ids, their families and the colour rule shared by every theme document.
import { asObject, type JsonObject } from '../shell/values';

/** A theme document as it arrives; every member is optional and checked where it is read. */
export type ThemeDocument = JsonObject;

export type ThemeFamily = 'light' | 'dark' | 'cartoon';

export const KNOWN_THEME_IDS: readonly string[] = [
  'default', 'mist', 'linen', 'sakura', 'forest', 'tavern', 'neon_dark', 'paper', 'chalk', 'cat_forest',
  'manus', 'amber_desk', 'slate_ink', 'lilac_room', 'coral_bay', 'aqua_lab', 'voicebox', 'questui',
  'green_deck', 'wattvision', 'genesis', 'shopvibe', 'ember_studio', 'thoughtstream', 'skylearn', 'rawblock',
  'flip7', 'verdana_health', 'command_center', 'red_broadcast', 'nomadkit', 'createspace', 'docuforge',
  'longcipher', 'octo_code', 'chatbubble', 'crypto_blue', 'purple_stream', 'retrowave', 'bouncebox',
  'pixeldiary', 'inkwell', 'localguide', 'pipelinepro', 'violet_issue', 'starchart', 'coinpulse',
  'esportsarena', 'creative_crimson', 'terminalui', 'vaultline', 'wise_lime', 'mistral_sun', 'swoosh_bold',
  'concrete', 'pulsepoint',
];

const CARTOON = new Set(['chalk', 'cat_forest', 'paper']);
const DARK = new Set([
  'neon_dark', 'tavern', 'questui', 'pulsepoint', 'concrete', 'terminalui', 'creative_crimson', 'esportsarena',
  'coinpulse', 'starchart', 'violet_issue', 'retrowave', 'purple_stream', 'octo_code', 'wattvision', 'green_deck',
]);

/** The known theme ids in their fixed order, for the pages that offer themes. */
export function builtInThemeIds(): string[] {
  return [...KNOWN_THEME_IDS];
}

/** The families of a theme, as the theme pages group them: one per theme. */
export function themeFamilies(id: unknown): ThemeFamily[] {
  return [themeFamily(id)];
}

/** The first non-empty trimmed text, without a leading "skin_" and a trailing ".json". */
export function normalizeThemeRef(...refs: unknown[]): string {
  for (const ref of refs) {
    const text = typeof ref === 'string' ? ref.trim() : '';
    if (text) return text.replace(/^skin_/, '').replace(/\.json$/, '');
  }
  return '';
}

/** Only ASCII letters, digits and "_" go into a path or a command; nothing left is "default". */
export function sanitizeThemeId(id: unknown): string {
  return (typeof id === 'string' ? id : '').replace(/[^A-Za-z0-9_]/g, '') || 'default';
}

export function themeFamily(id: unknown): ThemeFamily {
  const ref = normalizeThemeRef(id);
  if (CARTOON.has(ref)) return 'cartoon';
  if (DARK.has(ref)) return 'dark';
  return 'light';
}

/**
 * A colour text of 6 or 8 hexadecimal digits, a leading "#" allowed, as "#" and the digits with
 * their letter case kept; anything else is no colour. Seven digits are refused too: the style
 * sheet would drop such a value and leave the surface without any colour.
 */
export function themeColor(v: unknown): string | undefined {
  if (typeof v !== 'string') return undefined;
  const digits = v.startsWith('#') ? v.slice(1) : v;
  return /^(?:[0-9a-fA-F]{6}|[0-9a-fA-F]{8})$/.test(digits) ? `#${digits}` : undefined;
}

/** The document's colours as an object; a non-object reads as none. */
export function themeColors(doc: ThemeDocument): JsonObject {
  return asObject(doc.colors);
}

/** A theme counts as usable when its colours give the page background. */
export function hasPageColor(doc: ThemeDocument | null | undefined): doc is ThemeDocument {
  if (!doc) return false;
  const bg = themeColors(doc).office_bg;
  return typeof bg === 'string' && bg !== '';
}

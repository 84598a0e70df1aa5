// Copy tables: every text the interface shows, looked up by dotted key in the current locale.
import enDefault from '../../public/data/locales/en/copy.json';
import zhDefault from '../../public/data/locales/zh-TW/copy.json';
import { appVersion } from './bridge';
import { asObject, asText, compareVersions, formatText, lookupPath, type JsonObject } from './values';

export type Locale = 'zh-TW' | 'en';

const BUILT_IN: Record<Locale, JsonObject> = { en: enDefault as JsonObject, 'zh-TW': zhDefault as JsonObject };
const COPY_FETCH_TIMEOUT_MS = 8000;

let locale: string = 'zh-TW';
let base: Record<Locale, JsonObject> = { ...BUILT_IN };
let overrides: Record<string, JsonObject> = {};

/** CJK ideographs (with Extension A) and compatibility ideographs; kana, Hangul and punctuation do not count. */
export const cjkPattern = /[\u3400-\u9fff\uf900-\ufaff]/;

export function setLocale(next: string): void {
  locale = next;
}

export function currentLocale(): string {
  return locale;
}

/** The document language attribute that mirrors a locale. */
export function documentLanguage(l: string): string {
  return l === 'en' ? 'en' : 'zh-Hant';
}

/** "en" only when the stored value is exactly "en"; everything else is the default zh-TW. */
export function localeFromSetting(v: unknown): Locale {
  return v === 'en' ? 'en' : 'zh-TW';
}

function fetchTable(url: string, signal: AbortSignal): Promise<JsonObject> {
  return fetch(url, { signal }).then(async (response) => (response.ok ? asObject(await response.json()) : {}));
}

/** Resets both base tables to the built-in copies, then replaces each with its shipped file when usable. */
export async function loadBundledCopy(): Promise<void> {
  base = { ...BUILT_IN };
  const controller = new AbortController();
  const timer = setTimeout(() => controller.abort(), COPY_FETCH_TIMEOUT_MS);
  try {
    const en = fetchTable('/data/locales/en/copy.json', controller.signal);
    const zh = fetchTable('/data/locales/zh-TW/copy.json', controller.signal);
    // Both start at once; a failure stops further replacement but keeps what was replaced.
    en.catch(() => {});
    zh.catch(() => {});
    const enTable = await en;
    if (Object.keys(enTable).length > 0) base.en = enTable;
    const zhTable = await zh;
    if (Object.keys(zhTable).length > 0) base['zh-TW'] = zhTable;
  } catch {
    // Copy files are optional; the built-in tables stay in force.
  } finally {
    clearTimeout(timer);
  }
  if (Object.keys(base.en).length === 0 && Object.keys(base['zh-TW']).length === 0) {
    throw new Error('bundled locale copy is empty');
  }
}

function firstText(config: JsonObject, names: string[]): string {
  for (const name of names) {
    const v = config[name];
    if (typeof v === 'string' && v !== '') return v;
  }
  return '';
}

/**
 * Applies server copy overrides from a game configuration. An exact version must match this
 * build; otherwise the "minimum" version admits this build when it is not lower than the build's
 * own version: the backend names there the newest build its texts were written for, and a later
 * build, whose own texts may have moved on, keeps them.
 */
export function applyCopyOverrides(config: unknown): void {
  overrides = {};
  const cfg = asObject(config);
  const exact = firstText(cfg, ['ui_copy_app_version', 'copy_app_version']).trim();
  const minimum = firstText(cfg, ['ui_copy_min_app', 'copy_min_app']).trim();
  let pass = false;
  if (exact !== '') pass = exact === appVersion;
  else if (minimum !== '') pass = compareVersions(minimum, appVersion) >= 0;
  if (!pass) return;
  for (const [name, table] of Object.entries(asObject(cfg.ui_copy_by_locale))) {
    const t = asObject(table);
    if (Object.keys(t).length > 0) overrides[name] = t;
  }
}

function holdsCjk(v: unknown): boolean {
  if (typeof v === 'string') return cjkPattern.test(v);
  if (Array.isArray(v)) return v.some(holdsCjk);
  return false;
}

function isUsableCopy(v: unknown, key: string): boolean {
  if (v === null || v === undefined) return false;
  if (typeof v === 'string') return v !== '' && v !== key && !(locale === 'en' && cjkPattern.test(v));
  if (Array.isArray(v)) return !(locale === 'en' && holdsCjk(v));
  return true;
}

function lookupCopy(table: JsonObject, key: string): unknown {
  const nested = lookupPath(table, key);
  if (isUsableCopy(nested, key)) return nested;
  const flat = Object.prototype.hasOwnProperty.call(table, key) ? table[key] : undefined;
  return isUsableCopy(flat, key) ? flat : undefined;
}

function baseTable(): JsonObject {
  return locale === 'zh-TW' ? base['zh-TW'] : base.en;
}

function resolveCopy(key: string): unknown {
  const extra = overrides[locale];
  if (extra && Object.keys(extra).length > 0) {
    const found = lookupCopy(extra, key);
    if (found !== undefined) return found;
  }
  return lookupCopy(baseTable(), key);
}

function textOf(v: unknown): string {
  if (typeof v === 'string') return v;
  if (Array.isArray(v)) return v.map((e) => (typeof e === 'string' ? e : asText(e))).join(',');
  return asText(v);
}

function render(value: unknown, args: unknown[], missing: string): string {
  const text = value === undefined ? missing : textOf(value);
  if (value === undefined && missing === '') return '';
  return args.length > 0 ? formatText(text, ...args) : text;
}

/** The text for a key, formatted when arguments are given; the key itself when nothing is found. */
export function translate(key: string, ...args: unknown[]): string {
  return render(resolveCopy(key), args, key);
}

/** As translate, ignoring server overrides. */
export function translateBase(key: string, ...args: unknown[]): string {
  return render(lookupCopy(baseTable(), key), args, key);
}

/** As translate, but the empty text when nothing usable is found. */
export function translateOrEmpty(key: string, ...args: unknown[]): string {
  return render(resolveCopy(key), args, '');
}

/** The resolved text, or the fallback (never formatted). */
export function translateOr(key: string, fallback: string): string {
  const v = resolveCopy(key);
  if (typeof v === 'string' && v !== '' && v !== key) return v;
  if (locale === 'en' && cjkPattern.test(fallback)) return key;
  return fallback;
}

/** A list-valued key as texts: text entries as they are, record entries by their "content". */
export function copyList(key: string): string[] {
  const v = resolveCopy(key);
  if (!Array.isArray(v)) return [];
  return v
    .map((entry) => (typeof entry === 'string' ? entry : asText(asObject(entry).content)))
    .filter((text) => text !== '');
}

/** The base table of a locale as currently loaded (tests; texts stored in either language). */
export function baseCopyTable(l: Locale): JsonObject {
  return base[l];
}

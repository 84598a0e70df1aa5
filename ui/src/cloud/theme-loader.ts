// Where a theme document comes from and when a theme pack is downloaded. A theme shows at once
// from the fastest source at hand; the fullest version is then fetched in the background and
// applied only when the user is still on that theme. Nothing here raises: a failed source just
// leads to the next one, ending at the built-in default.
import { callCommand, isDesktopShell, toAssetUrl } from '../shell/bridge';
import { translate } from '../shell/copy';
import { saveSettingsPatch } from '../shell/settings-doc';
import { asObject, asText, type JsonObject } from '../shell/values';
import { applyTheme, ART_SLOTS, isWebAddress } from './apply-theme';
import { builtInTheme, defaultTheme } from './builtin-themes';
import { catalogueItems, themeDisplayName } from './catalogue';
import { callCloudFunction } from './functions';
import { cloudBaseUrl, isSignedIn } from './session';
import { hasPageColor, sanitizeThemeId, type ThemeDocument } from './theme-ids';

const DEFAULT_FILE_TIMEOUT_MS = 5000;
const THEME_FILE_TIMEOUT_MS = 3000;
const PREVIEW_TIMEOUT_MS = 8000;

let currentTheme = 'default';

export function currentThemeId(): string {
  return currentTheme;
}

async function fetchJson(url: string, limitMs: number): Promise<JsonObject | null> {
  const controller = new AbortController();
  const timer = setTimeout(() => controller.abort(), limitMs);
  try {
    const response = await fetch(url, { signal: controller.signal });
    if (!response.ok) return null;
    return asObject(await response.json());
  } catch {
    return null;
  } finally {
    clearTimeout(timer);
  }
}

/**
 * The document with its art paths made loadable: a path relative to the pack's folder becomes the
 * shell's asset address of that file; web addresses are emptied (remote art is never shown).
 */
export function rebaseArt(doc: ThemeDocument, dir: string): ThemeDocument {
  const copy: ThemeDocument = { ...doc };
  if (!isDesktopShell() || !dir || doc.art === undefined) return copy;
  const art = { ...asObject(doc.art) };
  const folder = dir.replace(/[/\\]+$/, '');
  for (const slot of ART_SLOTS) {
    if (art[slot] === undefined) continue;
    const entry = { ...asObject(art[slot]) };
    const src = typeof entry.src === 'string' ? entry.src : '';
    if (isWebAddress(src)) entry.src = '';
    else if (src !== '' && !/^(data|blob):/i.test(src)) entry.src = toAssetUrl(`${folder}/${src.replace(/^\/+/, '')}`);
    art[slot] = entry;
  }
  copy.art = art;
  return copy;
}

/** The installed pack's document, its art rebased on the pack's folder; null when there is none. */
export async function loadInstalledTheme(id: string): Promise<ThemeDocument | null> {
  if (!isDesktopShell()) return null;
  try {
    const reply = asObject(await callCommand('load_installed_skin', { skinId: id }));
    if (reply.ok !== true) return null;
    const skin = reply.skin;
    if (skin === null || typeof skin !== 'object' || Array.isArray(skin)) return null;
    return rebaseArt(skin as ThemeDocument, asText(reply.dir));
  } catch {
    return null;
  }
}

function withId(doc: JsonObject, id: string): ThemeDocument {
  return typeof doc.id === 'string' && doc.id !== '' ? doc : { ...doc, id };
}

/** The catalogue's preview colours of the theme, as a document of colours only. */
function catalogueColors(id: string): ThemeDocument | null {
  const item = catalogueItems().find((i) => i.id === id || i.skin_id === id || i.id === `skin_${id}`);
  return item && item.preview.office_bg ? { id, colors: { ...item.preview } } : null;
}

async function resolveDefault(): Promise<ThemeDocument> {
  const shipped = await fetchJson('/data/skins/default.json', DEFAULT_FILE_TIMEOUT_MS);
  return shipped ?? defaultTheme();
}

/** A document for the theme at once, from what is at hand; never fails. */
export async function resolveTheme(ref: string): Promise<ThemeDocument> {
  const id = sanitizeThemeId(ref);
  if (id === 'default') return resolveDefault();
  const installed = await loadInstalledTheme(id);
  if (hasPageColor(installed)) return installed;
  const builtIn = builtInTheme(id);
  if (builtIn) return builtIn;
  const shipped = await fetchJson(`/data/skins/${id}.json`, THEME_FILE_TIMEOUT_MS);
  if (shipped && hasPageColor(shipped)) return withId(shipped, id);
  return catalogueColors(id) ?? defaultTheme();
}

async function installAndLoad(id: string, url: string, version: string, sha256?: string): Promise<ThemeDocument | null> {
  try {
    const args: JsonObject = { url, skinId: id, version };
    if (sha256 !== undefined) args.sha256 = sha256;
    const reply = asObject(await callCommand('install_skin_pack', args));
    return reply.ok === true ? await loadInstalledTheme(id) : null;
  } catch {
    return null;
  }
}

async function previewDocument(id: string): Promise<ThemeDocument | null> {
  const url = `${cloudBaseUrl()}/storage/v1/object/public/skin-previews/${id}/current.json`;
  if (isDesktopShell()) return installAndLoad(id, url, '1.0.1');
  const doc = await fetchJson(url, PREVIEW_TIMEOUT_MS);
  return doc && doc.colors !== undefined ? withId(doc, id) : null;
}

async function bundleDocument(id: string): Promise<ThemeDocument | null> {
  if (!isSignedIn() || !isDesktopShell()) return null;
  const reply = await callCloudFunction('skins', '/bundle', 'POST', { skin_id: id });
  const url = asText(reply.url);
  if (reply.ok !== true || !url.startsWith('https://')) return null;
  const version = reply.version === undefined || reply.version === null ? '1.0.0' : asText(reply.version);
  return installAndLoad(id, url, version, asText(reply.sha256));
}

/** The theme's pack, installed before or downloaded now; null when neither can be had. */
async function packDocument(id: string): Promise<ThemeDocument | null> {
  return (await loadInstalledTheme(id)) ?? (await previewDocument(id)) ?? (await bundleDocument(id));
}

/** The fullest document obtainable for the theme, downloading its pack when needed. */
export async function fetchTheme(ref: string): Promise<ThemeDocument> {
  const id = sanitizeThemeId(ref);
  if (id === 'default') return resolveDefault();
  return (await packDocument(id)) ?? resolveTheme(id);
}

/** Reads the stored theme reference as a theme id: without "skin_", "default" when empty. */
function themeRef(ref: string): string {
  return ref.replace(/^skin_/, '') || 'default';
}

/**
 * Shows a theme at once and records it as current; the start-up's first paint uses this. The
 * choice is recorded before the document is looked up, so that of two quick choices the earlier
 * one, should its lookup end last, neither shows nor becomes current.
 */
export async function showTheme(ref: string): Promise<string> {
  const id = themeRef(ref);
  currentTheme = id;
  const doc = await resolveTheme(id);
  if (currentTheme === id) applyTheme(doc);
  return id;
}

export type StatusTone = 'ok' | 'err' | 'info';

/**
 * Applies a theme at once, then its fullest version when that arrives while the theme is still
 * current. With `announce`, the choice is reported there and stored in the settings document.
 */
export async function applyThemeById(ref: string, announce?: (text: string, tone: StatusTone) => void): Promise<void> {
  const id = await showTheme(ref);
  if (announce) {
    announce(translate('settings.theme_applied', themeDisplayName(id) || id), 'ok');
    void saveSettingsPatch({ themeId: id });
  }
  if (id === 'default') return;
  // Only a pack can be fuller than what is shown already; the fallbacks would replace a shipped
  // document with a poorer one, such as the catalogue's few preview colours.
  void packDocument(sanitizeThemeId(id)).then(
    (doc) => {
      if (doc && currentTheme === id) applyTheme(doc);
    },
    () => {},
  );
}

/** Test support: back to the state of a fresh page. */
export function resetThemeForTests(): void {
  currentTheme = 'default';
}

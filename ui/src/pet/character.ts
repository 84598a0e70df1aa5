// Which character stands on the stage and where its frames come from: an installed character
// pack, a pack the backend offers for download, or the built-in mascot. Nothing here fails: every
// refusal leads to the next source and, at the end, to the mascot with its built-in frames.
import { isSignedIn } from '../cloud/account';
import { callBackendFunction } from '../cloud/backend';
import { callCommand, isDesktopShell, toAssetUrl } from '../shell/bridge';
import { asObject, asText } from '../shell/values';

export const DEFAULT_CHARACTER = 'zeltro_mascot';

/** Frames of a character pack, each list non-empty and in frame order. */
export interface StageClips {
  idle: string[];
  walkEast: string[];
  walkWest: string[];
}

export interface StageCharacter {
  id: string;
  clips?: StageClips;
}

const ID_PREFIXES = ['appearance_', 'character_', 'skin_'];

export function normalizeCharacterId(id: unknown): string {
  const text = asText(id).trim().toLowerCase();
  const prefix = ID_PREFIXES.find((p) => text.startsWith(p));
  return prefix ? text.slice(prefix.length) : text;
}

export function isDefaultCharacter(id: unknown): boolean {
  const n = normalizeCharacterId(id);
  return n === '' || n === 'default' || n === DEFAULT_CHARACTER;
}

/** The ids the backend may know a character by, most likely first. */
export function characterIdCandidates(id: unknown): string[] {
  const n = normalizeCharacterId(id);
  if (!n) return [];
  const all = [asText(id).trim().toLowerCase(), n, `character_${n}`, `appearance_${n}`, `skin_${n}`];
  return all.filter((c, i) => all.indexOf(c) === i);
}

const LOADABLE = /^(https:|data:|blob:|asset:)/i;

/**
 * An image address for a pack frame: addresses that load as they are stay, files go through the
 * shell. A plain-http frame would never load (the page only takes images over https), so it is
 * dropped like an empty entry and the clip falls back as a whole.
 */
export function frameUrl(path: string): string {
  if (!path || /^http:/i.test(path)) return '';
  if (LOADABLE.test(path)) return path;
  try {
    return toAssetUrl(path) || '';
  } catch {
    return '';
  }
}

function frameList(value: unknown): string[] {
  if (!Array.isArray(value)) return [];
  return value.map((entry) => frameUrl(asText(entry))).filter((url) => url !== '');
}

/** The three clips of a pack reply, or none when any of them is left without a usable frame. */
export function clipsFromPackReply(reply: unknown): StageClips | undefined {
  const clips = asObject(asObject(reply).clips);
  const idle = frameList(clips.idle_breathing !== undefined ? clips.idle_breathing : clips.idle);
  const walkEast = frameList(clips.walk_east);
  const walkWest = frameList(clips.walk_west);
  if (!idle.length || !walkEast.length || !walkWest.length) return undefined;
  return { idle, walkEast, walkWest };
}

export async function loadInstalledCharacterClips(id: string): Promise<StageClips | undefined> {
  if (!isDesktopShell()) return undefined;
  try {
    const reply = asObject(await callCommand('load_character_pack', { characterId: id }));
    return reply.ok === true ? clipsFromPackReply(reply) : undefined;
  } catch {
    return undefined;
  }
}

export async function installAndLoadCharacter(id: string, bundle: unknown): Promise<StageClips | undefined> {
  const b = asObject(bundle);
  const url = asText(b.url);
  if (!url.startsWith('https://')) return undefined;
  try {
    const reply = asObject(
      await callCommand('install_character_pack', {
        url,
        characterId: id,
        version: asText(b.version, '1.0.0'),
        sha256: asText(b.sha256),
      }),
    );
    return reply.ok === true ? await loadInstalledCharacterClips(id) : undefined;
  } catch {
    return undefined;
  }
}

/** Asks the backend for the character under each of its candidate ids and installs the first offered. */
export async function downloadCharacterClips(id: string): Promise<StageClips | undefined> {
  if (!isDesktopShell() || !isSignedIn()) return undefined;
  for (const candidate of characterIdCandidates(id)) {
    const reply = asObject(
      await callBackendFunction('skins', '/bundle', 'POST', { skin_id: candidate }, true).catch(() => ({})),
    );
    if (reply.ok !== true || !asText(reply.url).startsWith('https://')) continue;
    const clips = await installAndLoadCharacter(id, reply);
    if (clips) return clips;
  }
  return undefined;
}

export async function resolveStageCharacter(id: unknown): Promise<StageCharacter> {
  const n = normalizeCharacterId(id) || DEFAULT_CHARACTER;
  if (isDefaultCharacter(n)) return { id: DEFAULT_CHARACTER };
  try {
    const clips = (await loadInstalledCharacterClips(n)) ?? (await downloadCharacterClips(n));
    if (clips) return { id: n, clips };
  } catch {
    // Falls through to the mascot.
  }
  return { id: DEFAULT_CHARACTER };
}

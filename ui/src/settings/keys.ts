// The key commands as the interface uses them, and the small helpers every key form shares:
// the readable form of the commands' code words and the masked hint of a stored key.
import { callCommand } from '../shell/bridge';
import { translate } from '../shell/copy';
import { asList, asObject, asText } from '../shell/values';

export type KeyCategory = 'channel' | 'tool' | 'composio' | 'other';

/** The order of the key groups on the page. */
export const keyGroupOrder: readonly KeyCategory[] = ['channel', 'tool', 'composio', 'other'];

export interface ManagedKeyEntry {
  envKey: string;
  label: string;
  category: KeyCategory;
  source: string;
  configured: boolean;
  catalog: boolean;
  hint: string;
}

export interface KeyReply {
  ok: boolean;
  error: string;
}

export interface RevealReply extends KeyReply {
  value: string;
}

export interface KeyField {
  key: string;
  label?: string;
  category?: string;
}

const CATEGORIES: readonly string[] = ['channel', 'tool', 'composio'];

/** One listed key as the page holds it; an item without a key name gives nothing. */
export function toManagedKeyItem(item: unknown): ManagedKeyEntry | null {
  const o = asObject(item);
  const envKey = asText(o.env_key ?? o.envKey).trim().toUpperCase();
  if (!envKey) return null;
  const category = asText(o.category);
  return {
    envKey,
    label: o.label === undefined || o.label === null ? envKey : asText(o.label),
    category: (CATEGORIES.includes(category) ? category : 'other') as KeyCategory,
    source: o.source === undefined || o.source === null ? 'catalog' : asText(o.source),
    configured: o.configured === true,
    catalog: o.catalog === true,
    hint: asText(o.hint),
  };
}

const DESCRIBED: Record<string, string> = {
  cancelled: 'api_keys.native_cancelled',
  canceled: 'api_keys.native_cancelled',
  'not configured': 'api_keys.reveal_not_configured',
  'not an llm env key': 'api_keys.reveal_not_llm',
  'invalid env key': 'api_keys.reveal_invalid',
};

/** The user's message for a key command's code word; any other text is shown as it is. */
export function describeKeyError(text: string): string {
  const key = DESCRIBED[text.trim().toLowerCase()];
  return key ? translate(key) : text;
}

/** "••••" and the last four characters of a key longer than eight; "••••" alone for a shorter one. */
export function maskKeyHint(text: string): string {
  const chars = Array.from(text.trim());
  if (chars.length === 0) return '';
  return chars.length > 8 ? `••••${chars.slice(-4).join('')}` : '••••';
}

/** A key reply succeeded when "ok" is not false and "error" is empty or absent. */
function keyReply(reply: unknown): KeyReply {
  const o = asObject(reply);
  const error = asText(o.error);
  return { ok: o.ok !== false && error === '', error: describeKeyError(error) };
}

function revealReply(reply: unknown): RevealReply {
  return { ...keyReply(reply), value: asText(asObject(reply).value) };
}

export async function listManagedKeys(): Promise<ManagedKeyEntry[]> {
  const reply = asObject(await callCommand('list_managed_api_keys'));
  return asList(reply.items)
    .map(toManagedKeyItem)
    .filter((e): e is ManagedKeyEntry => e !== null);
}

export async function writeManagedKey(envKey: string, value: string): Promise<KeyReply> {
  return keyReply(await callCommand('upsert_managed_api_key', { envKey, value }));
}

export async function revealManagedKey(envKey: string): Promise<RevealReply> {
  return revealReply(await callCommand('reveal_managed_api_key', { envKey }));
}

export async function revealLlmKey(envKey: string): Promise<RevealReply> {
  return revealReply(await callCommand('reveal_llm_env_key', { envKey }));
}

export async function deleteManagedKey(envKey: string): Promise<KeyReply> {
  return keyReply(await callCommand('delete_managed_api_key', { envKey }));
}

/** Records the user's own key fields so that the page lists them; the reply is not read. */
export async function rememberKeyFields(fields: KeyField[]): Promise<void> {
  if (fields.length === 0) return;
  await callCommand('remember_managed_api_fields', {
    fields: fields.map((f) => ({ env_key: f.key, label: f.label || f.key, category: f.category || 'other' })),
  });
}

export function rememberN8nKeyField(): Promise<void> {
  return rememberKeyFields([{ key: 'N8N_API_KEY', label: 'n8n API key', category: 'tool' }]);
}

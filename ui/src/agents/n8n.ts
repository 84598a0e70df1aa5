// The automation station's view of n8n: installed or not, a saved API key, the installer's phase,
// and the actions the panel offers. Every native failure reads as "not known yet".
import { callCommand, openExternal } from '../shell/bridge';
import { translate } from '../shell/copy';
import { asObject, asText } from '../shell/values';
import { errorWordText } from './error-words';

export const N8N_EDITOR_URL = 'http://127.0.0.1:5678';
const MANAGED_FIELD = { envKey: 'N8N_API_KEY', label: 'n8n API key', category: 'tool' };

export interface N8nState {
  installed: boolean;
  keySaved: boolean;
  phase: string;
}

const quietly = async <T>(work: () => Promise<T>, fallback: T): Promise<T> => {
  try {
    return await work();
  } catch {
    return fallback;
  }
};

const rememberField = () => quietly(() => callCommand('remember_managed_api_fields', { fields: [MANAGED_FIELD] }), null);

export async function readN8nState(): Promise<N8nState> {
  const installed = (await quietly(() => callCommand('n8n_is_installed'), false)) === true;
  if (installed) await rememberField();
  const key = await quietly(() => callCommand('load_n8n_api_key'), '');
  const status = asObject(await quietly(() => callCommand('n8n_install_status'), {}));
  return {
    installed,
    keySaved: asText(key).trim() !== '',
    phase: asText(status.phase) || asText(status.message),
  };
}

export const ensureN8nMcp = () => quietly(() => callCommand('ensure_n8n_mcp'), null);

export async function launchInstaller(): Promise<void> {
  await quietly(() => callCommand('launch_n8n_installer'), null);
}

/** Starts n8n and opens its editor; returns the status text. */
export async function openN8n(): Promise<string> {
  const reply = asObject(await quietly(() => callCommand('start_n8n_gateway'), { ok: false, error: '' }));
  if (reply.ok === true) {
    await ensureN8nMcp();
    await openExternal(N8N_EDITOR_URL).catch(() => {});
    return translate('n8n.ready');
  }
  const error = asText(reply.error);
  return `${translate('n8n.install_failed')} ${error === 'not_installed' ? translate('n8n.need_install') : error}`;
}

/** Saves a key; nothing for a blank key, else whether it was saved and the status text. */
export async function saveN8nKey(raw: string): Promise<{ saved: boolean; text: string } | undefined> {
  const apiKey = raw.trim();
  if (apiKey === '') return undefined;
  let reply: Record<string, unknown>;
  try {
    reply = asObject(await callCommand('save_n8n_api_key', { apiKey }));
  } catch (e) {
    return { saved: false, text: errorWordText(e instanceof Error ? e.message : String(e)) };
  }
  if (reply.ok === false) return { saved: false, text: errorWordText(asText(reply.error)) };
  await ensureN8nMcp();
  await rememberField();
  return { saved: true, text: translate('n8n.api_key_saved') };
}

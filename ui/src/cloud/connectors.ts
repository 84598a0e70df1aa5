// The tool-connection service as the connectors page reaches it: the backend function
// "composio", the one-shot local callback listener, and the readers of the service's replies.
import { callCommand, errorText } from '../shell/bridge';
import { translate } from '../shell/copy';
import { asList, asObject, asText, type JsonObject } from '../shell/values';
import { isSignedIn } from './session';
import { callBackendFunction, type BackendReply } from './backend';

export interface Toolkit {
  slug: string;
  name: string;
  description: string;
  logo: string;
}

export interface Connection {
  id: string;
  toolkit_slug: string;
  status: string;
  is_disabled: boolean;
}

export type ServiceReply = BackendReply;

/** The public logo address of the tool-connection service, joined with a percent-encoded slug. */
export const TOOLKIT_LOGO_BASE = 'https://logos.composio.dev/api/';

const composio = (path: string, method = 'GET', body: JsonObject = {}) =>
  callBackendFunction('composio', path, method, body);

export function listToolkits(search?: string): Promise<ServiceReply> {
  const query = search ? `?search=${encodeURIComponent(search)}` : '';
  return composio(`/toolkits${query}`);
}

export function listConnections(): Promise<ServiceReply> {
  return composio('/connections');
}

export function createConnectionLink(toolkitSlug: string, callbackUrl: string): Promise<ServiceReply> {
  return composio('/connection-link', 'POST', { toolkit_slug: toolkitSlug, callback_url: callbackUrl });
}

export function completeToolAuth(sessionUri: string): Promise<ServiceReply> {
  return composio('/complete-auth', 'POST', { session_uri: sessionUri });
}

export function disconnectTool(connectionId: string): Promise<ServiceReply> {
  return composio('/disconnect', 'POST', { connected_account_id: connectionId });
}

/** The first list among the named members of the reply, then of its data and result records. */
function firstList(reply: unknown, names: string[]): unknown[] | undefined {
  const r = asObject(reply);
  for (const holder of [r, asObject(r.data), asObject(r.result)]) {
    for (const name of names) if (Array.isArray(holder[name])) return holder[name] as unknown[];
  }
  if (Array.isArray(r.data)) return r.data;
  if (Array.isArray(r.result)) return r.result;
  return undefined;
}

export function extractItemList(reply: unknown): unknown[] {
  const r = asObject(reply);
  const found =
    [r.items, r.toolkits, asObject(r.data).items, asObject(r.data).toolkits, asObject(r.result).items].find(Array.isArray) ??
    [r.data, r.result].find(Array.isArray) ??
    asObject(r.items).items;
  return asList(found);
}

/** The toolkits of a reply, normalised; elements without a slug are dropped, order kept. */
export function normalizeToolkits(reply: unknown): Toolkit[] {
  const out: Toolkit[] = [];
  for (const element of extractItemList(reply)) {
    const e = asObject(element);
    const meta = asObject(e.meta);
    const slug = asText(e.slug || e.toolkit_slug || meta.slug).trim().toLowerCase();
    if (!slug) continue;
    out.push({
      slug,
      name: asText(e.name || meta.name) || slug,
      description: asText(e.description || meta.description || e.meta_description),
      logo: asText(e.logo || e.logo_url || meta.logo),
    });
  }
  return out;
}

export function extractConnectionList(reply: unknown): unknown[] {
  return firstList(reply, ['items', 'connections', 'connected_accounts']) ?? extractItemList(reply);
}

/** The connections of a reply by lower-cased toolkit slug; a later one replaces an earlier one. */
export function connectionsBySlug(reply: unknown): Record<string, Connection> {
  const list = extractConnectionList(reply);
  const map: Record<string, Connection> = {};
  for (const element of list) {
    const e = asObject(element);
    const toolkit = asObject(e.toolkit);
    const slug = asText(e.toolkit_slug || e.slug || toolkit.slug || toolkit.toolkit_slug || asObject(e.meta).slug)
      .trim()
      .toLowerCase();
    if (!slug) continue;
    map[slug] = {
      id: asText(e.id || e.connected_account_id),
      toolkit_slug: slug,
      status: asText(e.status || e.connection_status) || 'UNKNOWN',
      is_disabled: e.is_disabled === true,
    };
  }
  return map;
}

/** Logo addresses to try in order: the service's by slug, by slug without "_", the toolkit's own. */
export function toolkitLogoUrls(slug: string, logo: string): string[] {
  const s = slug.trim().toLowerCase();
  const out: string[] = [];
  const push = (url: string) => {
    if (url && !out.includes(url)) out.push(url);
  };
  if (s) {
    push(TOOLKIT_LOGO_BASE + encodeURIComponent(s));
    push(TOOLKIT_LOGO_BASE + encodeURIComponent(s.replace(/_/g, '')));
  }
  if (isHttps(logo)) push(logo);
  return out;
}

const LINK_MEMBERS = ['redirect_url', 'redirectUrl', 'url', 'link'];

/** Only an https address reaches the opener or an image: anything else could run or leak. */
const isHttps = (text: string) => /^https:\/\//i.test(text);

/** The authorisation address of a link reply: the top level first, then its data, inwards. */
export function findAuthUrl(reply: unknown): string {
  const r = asObject(reply);
  for (const name of LINK_MEMBERS) {
    const v = asText(r[name]);
    if (isHttps(v)) return v;
  }
  const data = asObject(r.data);
  return Object.keys(data).length > 0 ? findAuthUrl(data) : '';
}

/** Starts (or replaces) the local listener that receives the service's redirect. */
export async function startComposioCallback(): Promise<{ ok: boolean; callback_url?: string; error?: string }> {
  if (!isSignedIn()) return { ok: false, error: translate('errors.sign_in_required') };
  try {
    const reply = asObject(await callCommand('start_composio_callback'));
    return { ok: true, callback_url: asText(reply.callback_url) };
  } catch (e) {
    return { ok: false, error: errorText(e) };
  }
}

export async function cancelBrowserCallback(): Promise<void> {
  await callCommand('cancel_browser_callback').catch(() => {});
}

// Which backend the interface talks to, who is signed in and until when, how a request reaches the
// backend, and the authentication calls that create, refresh and end a sign-in.
//
// Tokens live in this module's memory and reach the disk only through `save_session`, which
// stores them encrypted; nothing here writes them to local storage, the settings document, the
// console or an error text. When the native side cannot store them, the sign-in simply lasts as
// long as the running program.
import publicCloud from '../../public/data/cloud_public.json';
import { callCommand, errorText, isDesktopShell } from '../shell/bridge';
import { asObject, asText, type JsonObject } from '../shell/values';

export interface CloudConfig {
  supabase_url: string;
  supabase_publishable_key: string;
}

export interface HttpResult {
  status: number;
  data: JsonObject;
}

// The shipped public settings, compiled in as the fallback for when the data file cannot be read.
const BUILT_IN: CloudConfig = {
  supabase_url: asText((publicCloud as JsonObject).supabase_url),
  supabase_publishable_key: asText((publicCloud as JsonObject).supabase_publishable_key),
};

const PUBLIC_FILE_TIMEOUT_MS = 8000;
const AUTH_TIMEOUT_MS = 30000;

let defaults: CloudConfig = { ...BUILT_IN };
let userConfig: JsonObject = {};
let session: JsonObject = {};
let refreshInFlight: Promise<boolean> | null = null;

// ---------------------------------------------------------------------------------------------
// Configuration

function nonEmptyText(v: unknown): string {
  return typeof v === 'string' ? v : '';
}

function dropOneSlash(url: string): string {
  return url.endsWith('/') ? url.slice(0, -1) : url;
}

export function cloudBaseUrl(): string {
  return dropOneSlash(nonEmptyText(userConfig.supabase_url) || defaults.supabase_url);
}

export function cloudPublishableKey(): string {
  return nonEmptyText(userConfig.supabase_publishable_key) || defaults.supabase_publishable_key;
}

export function isCloudConfigured(): boolean {
  return cloudBaseUrl() !== '' && cloudPublishableKey() !== '';
}

/** Stores the user's own backend; false (and nothing changed) when the native side refuses. */
export async function saveCloudConfig(url: string, key: string): Promise<boolean> {
  try {
    await callCommand('save_cloud_config', { supabaseUrl: url, supabasePublishableKey: key });
  } catch {
    return false;
  }
  userConfig = { supabase_url: dropOneSlash(url.trim()), supabase_publishable_key: key.trim() };
  return true;
}

async function readPublicFile(): Promise<CloudConfig | null> {
  try {
    const response = await withTimeout(fetch('/data/cloud_public.json'), PUBLIC_FILE_TIMEOUT_MS);
    if (!response.ok) return null;
    const doc = asObject(JSON.parse((await response.text()).replace(/^\uFEFF/, '')));
    const url = nonEmptyText(doc.supabase_url);
    const key = nonEmptyText(doc.supabase_publishable_key);
    return url && key ? { supabase_url: url, supabase_publishable_key: key } : null;
  } catch {
    return null;
  }
}

async function loadDocument(command: string): Promise<JsonObject> {
  try {
    return asObject(await callCommand(command));
  } catch {
    return {};
  }
}

/** Loads the defaults, the user's configuration and the stored session; never fails. */
export async function initCloud(): Promise<void> {
  defaults = { ...BUILT_IN };
  defaults = (await readPublicFile()) ?? defaults;
  userConfig = await loadDocument('load_cloud_config');
  session = await loadDocument('load_session');
}

// ---------------------------------------------------------------------------------------------
// Session

function hasIdOrEmail(user: JsonObject): boolean {
  return nonEmptyText(user.id) !== '' || nonEmptyText(user.email) !== '';
}

export function isSignedIn(): boolean {
  const user = asObject(session.user);
  const hasUser = hasIdOrEmail(user) || Object.keys(user).length > 0;
  return hasUser && (nonEmptyText(session.access_token) !== '' || nonEmptyText(session.refresh_token) !== '');
}

export function sessionAccessToken(): string {
  return nonEmptyText(session.access_token);
}

export function sessionUserEmail(): string {
  return nonEmptyText(asObject(session.user).email);
}

export function sessionDisplayName(): string {
  const user = asObject(session.user);
  const pick = (meta: JsonObject) => (nonEmptyText(meta.full_name) || nonEmptyText(meta.name)).trim();
  const name = pick(asObject(user.user_metadata)) || pick(asObject(user.raw_user_meta_data));
  if (name) return name;
  const email = sessionUserEmail();
  const at = email.indexOf('@');
  return at >= 0 ? email.slice(0, at) : email;
}

/** The JSON object in a token's second part; the signature is not checked. {} on any fault. */
export function decodeJwtPayload(token: string): JsonObject {
  const part = asText(token).split('.')[1];
  if (part === undefined) return {};
  try {
    let b64 = part.replace(/-/g, '+').replace(/_/g, '/');
    while (b64.length % 4 !== 0) b64 += '=';
    const binary = atob(b64);
    const bytes = Uint8Array.from(binary, (c) => c.charCodeAt(0));
    const parsed: unknown = JSON.parse(new TextDecoder('utf-8', { fatal: true }).decode(bytes));
    return asObject(parsed);
  } catch {
    return {};
  }
}

function numberOf(v: unknown): number {
  if (typeof v === 'number') return Number.isFinite(v) ? v : 0;
  if (typeof v === 'string' && v.trim() !== '') {
    const n = Number(v);
    return Number.isFinite(n) ? n : 0;
  }
  return 0;
}

/** Expiry times above 10^12 are milliseconds. */
function asUnixSeconds(v: unknown): number {
  const n = numberOf(v);
  return n > 1e12 ? Math.trunc(n / 1000) : n;
}

function nowSeconds(): number {
  return Math.floor(Date.now() / 1000);
}

export function sessionExpiresAt(): number {
  const stored = asUnixSeconds(session.expires_at);
  if (stored > 0) return stored;
  const exp = numberOf(decodeJwtPayload(sessionAccessToken()).exp);
  return exp > 0 ? exp : 0;
}

export function isSessionExpiring(marginSeconds = 60): boolean {
  const at = sessionExpiresAt();
  return at !== 0 && at <= nowSeconds() + marginSeconds;
}

export function userFromJwt(token: string): JsonObject {
  const payload = decodeJwtPayload(token);
  const id = nonEmptyText(payload.sub);
  const email = nonEmptyText(payload.email);
  if (!id && !email) return {};
  return {
    id,
    email,
    user_metadata: asObject(payload.user_metadata),
    app_metadata: asObject(payload.app_metadata),
  };
}

/** Normalises, keeps and persists a token reply; false when it carries no token at all. */
export async function storeSession(reply: unknown): Promise<boolean> {
  const r = asObject(reply);
  const token = nonEmptyText(r.access_token) || sessionAccessToken();
  const given = asObject(r.user);
  let user = hasIdOrEmail(given) ? given : asObject(session.user);
  if ((!nonEmptyText(user.id) || !nonEmptyText(user.email)) && token) {
    const fetched = await fetchAuthUser(token);
    if (hasIdOrEmail(fetched)) user = { ...user, ...fetched };
  }
  if (!hasIdOrEmail(user) && token) user = userFromJwt(token);
  let expiresAt = asUnixSeconds(r.expires_at);
  const expiresIn = numberOf(r.expires_in);
  if (expiresAt === 0 && expiresIn !== 0) expiresAt = nowSeconds() + expiresIn;
  if (expiresAt === 0 && token) expiresAt = numberOf(decodeJwtPayload(token).exp);
  const refresh = nonEmptyText(r.refresh_token) || nonEmptyText(session.refresh_token);
  if (!token && !refresh) return false;
  session = { access_token: token, refresh_token: refresh, expires_in: expiresIn, expires_at: expiresAt, user };
  await callCommand('save_session', { session }).catch(() => {});
  return isSignedIn();
}

export function signOut(): void {
  session = {};
  callCommand('clear_session').catch(() => {});
}

// ---------------------------------------------------------------------------------------------
// Transport

/** A pending operation bounded by max(1000, limit) ms; the bound rejects with a "TimeoutError". */
export function withTimeout<T>(pending: Promise<T>, limitMs: number): Promise<T> {
  return new Promise<T>((resolve, reject) => {
    const timer = setTimeout(() => {
      const error = new Error('timeout');
      error.name = 'TimeoutError';
      reject(error);
    }, Math.max(1000, limitMs));
    pending.then(
      (value) => {
        clearTimeout(timer);
        resolve(value);
      },
      (error: unknown) => {
        clearTimeout(timer);
        reject(error);
      },
    );
  });
}

export function isTimeoutOrAbort(error: unknown): boolean {
  const name = error !== null && typeof error === 'object' ? (error as { name?: unknown }).name : undefined;
  return name === 'TimeoutError' || name === 'AbortError';
}

// The native fetch is "unavailable" only when this build has no body for it or the page runs
// outside the program; a refusal of a host or scheme is an answer, never a reason to go around it.
function fetchCommandMissing(error: unknown): boolean {
  const text = errorText(error);
  return text === 'command cloud_fetch is not available yet in this build' || text === 'Command cloud_fetch not found';
}

interface Request {
  url: string;
  method: string;
  headers: Record<string, string>;
  body: string | null;
  timeoutMs: number;
}

async function nativeRequest(r: Request): Promise<HttpResult> {
  const args = { url: r.url, method: r.method, headers: r.headers, body: r.body };
  const reply = asObject(await withTimeout(callCommand('cloud_fetch', args), r.timeoutMs));
  const data = asObject(reply.body);
  const status = numberOf(reply.status);
  const raw = reply.raw;
  if (Object.keys(data).length === 0 && typeof raw === 'string' && raw !== '') {
    return { status, data: { error: raw } };
  }
  return { status, data };
}

async function webViewRequest(r: Request): Promise<HttpResult> {
  const controller = new AbortController();
  const timer = setTimeout(() => controller.abort(), Math.max(1000, r.timeoutMs));
  try {
    const init = { method: r.method, headers: r.headers, body: r.body ?? undefined, signal: controller.signal };
    const response = await fetch(r.url, init);
    const text = await response.text();
    let data: JsonObject = {};
    try {
      data = asObject(JSON.parse(text));
    } catch {
      data = {};
    }
    return { status: response.status, data };
  } finally {
    clearTimeout(timer);
  }
}

/** One request to the backend: through the native fetch, or the web view's own where there is none. */
export async function cloudHttpRequest(
  url: string,
  method: string,
  headers: Record<string, string>,
  body: string | null,
  timeoutMs: number,
): Promise<HttpResult> {
  const request: Request = { url, method, headers, body, timeoutMs };
  if (isDesktopShell()) {
    try {
      return await nativeRequest(request);
    } catch (error) {
      if (!fetchCommandMissing(error)) throw error;
    }
  }
  return webViewRequest(request);
}

function is2xx(status: number): boolean {
  return status >= 200 && status <= 299;
}

async function authRequest(path: string, method: string, body: JsonObject | null, token: string | null) {
  const key = cloudPublishableKey();
  const headers: Record<string, string> = { apikey: key, Authorization: `Bearer ${token ?? key}` };
  let text: string | null = null;
  if (method === 'POST') {
    headers['Content-Type'] = 'application/json';
    if (body) text = JSON.stringify(body);
  }
  return cloudHttpRequest(cloudBaseUrl() + path, method, headers, text, AUTH_TIMEOUT_MS);
}

export async function fetchAuthUser(token: string): Promise<JsonObject> {
  try {
    const result = await authRequest('/auth/v1/user', 'GET', null, token);
    if (!is2xx(result.status)) return {};
    const user = asObject(result.data.user);
    if (hasIdOrEmail(user)) return user;
    return hasIdOrEmail(result.data) ? result.data : {};
  } catch {
    return {};
  }
}

/** Completes a browser sign-in with the code and the verifier; never fails. */
export async function exchangeAuthCode(code: string, verifier: string): Promise<boolean> {
  try {
    const body = { auth_code: code, code_verifier: verifier };
    const result = await authRequest('/auth/v1/token?grant_type=pkce', 'POST', body, null);
    if (!is2xx(result.status)) return false;
    return await storeSession(result.data);
  } catch {
    return false;
  }
}

async function runRefresh(): Promise<boolean> {
  const refresh = nonEmptyText(session.refresh_token);
  if (!refresh || !isCloudConfigured()) return false;
  try {
    const body = { refresh_token: refresh };
    const result = await authRequest('/auth/v1/token?grant_type=refresh_token', 'POST', body, null);
    if (result.status === 400 || result.status === 401) {
      signOut();
      return false;
    }
    if (!is2xx(result.status)) return false;
    return await storeSession(result.data);
  } catch {
    return false;
  }
}

/**
 * Renews the sign-in with the refresh token; never fails. Callers that ask while a renewal is
 * under way share it: the backend rotates refresh tokens, so a second request with the token
 * just spent would be refused and would sign the user out.
 */
export function refreshSession(): Promise<boolean> {
  if (!refreshInFlight) {
    refreshInFlight = runRefresh().finally(() => {
      refreshInFlight = null;
    });
  }
  return refreshInFlight;
}

/** Test support: forget every state, as at a fresh start. */
export function resetCloudForTests(): void {
  defaults = { ...BUILT_IN };
  userConfig = {};
  session = {};
  refreshInFlight = null;
}

// Cloud sign-in state as far as the shell needs it. The hosted backend's full client (sessions,
// player service, catalogue) replaces these bodies; until then the cloud counts as not configured
// and every backend operation answers honestly that it did nothing.
import { applyFeatureFlags } from '../agents/flags';
import { callCommand, errorText, listenEvent, openExternal, type Unsubscribe } from '../shell/bridge';
import { applyCopyOverrides, translate } from '../shell/copy';
import { asObject, asText } from '../shell/values';

interface CloudConfig {
  url: string;
  key: string;
}

let config: CloudConfig | null = null;
let session: { email: string; name: string } | null = null;

export function isCloudConfigured(): boolean {
  return config !== null;
}

/** Reads the stored cloud configuration and session. */
export async function initCloud(): Promise<void> {
  const stored = asObject(await callCommand('load_cloud_config').catch(() => ({})));
  const url = asText(stored.supabaseUrl || stored.supabase_url).trim().replace(/\/$/, '');
  const key = asText(stored.supabasePublishableKey || stored.supabase_publishable_key).trim();
  config = url.startsWith('https://') && key ? { url, key } : null;
  const saved = asObject(await callCommand('load_session').catch(() => ({})));
  const user = asObject(saved.user);
  const meta = asObject(user.user_metadata);
  session = config && asText(saved.access_token)
    ? { email: asText(user.email), name: asText(meta.full_name) || asText(meta.name) }
    : null;
}

export const isSignedIn = (): boolean => session !== null;
export const signedInEmail = (): string => session?.email ?? '';
export const signedInName = (): string => session?.name || (session?.email.split('@')[0] ?? '');

export interface SignInHandlers {
  onCode(code: string, verifier: string): void;
  onError(error: string): void;
  onToolCallback(payload: unknown): void;
}

export async function subscribeSignInEvents(h: SignInHandlers): Promise<Unsubscribe> {
  const offs = await Promise.all([
    listenEvent('oauth-code', (p) => h.onCode(asText(asObject(p).code), asText(asObject(p).code_verifier))),
    listenEvent('oauth-error', (p) => h.onError(asText(asObject(p).error))),
    listenEvent('composio-callback', (p) => h.onToolCallback(p)),
  ]);
  return () => offs.forEach((off) => off());
}

export async function exchangeSignInCode(_code: string, _verifier: string): Promise<boolean> {
  return false;
}

export async function refreshSession(): Promise<boolean> {
  return isSignedIn();
}

export async function startGoogleSignIn(): Promise<{ ok: boolean; error?: string }> {
  if (!config) return { ok: false, error: translate('errors.supabase_key_missing') };
  try {
    const reply = asObject(
      await callCommand('start_google_login', { supabaseUrl: config.url, publishableKey: config.key }),
    );
    const url = asText(reply.authorize_url);
    if (!url) return { ok: false, error: asText(reply.error) || translate('errors.login_start_failed') };
    await openExternal(url);
    return { ok: true };
  } catch (e) {
    return { ok: false, error: errorText(e) };
  }
}

export function signOut(): void {
  session = null;
  callCommand('clear_session').catch(() => {});
}

export async function completeToolAuth(_sessionUri: string): Promise<void> {}

export async function accountStatus(): Promise<Record<string, unknown>> {
  return { ok: false };
}

export async function registerInstall(installId: string): Promise<string> {
  return installId;
}

/** Applies a game configuration: feature flags and server copy overrides. */
export function applyGameConfig(cfg: unknown): void {
  const c = asObject(cfg);
  applyFeatureFlags(c.feature_flags);
  applyCopyOverrides(c);
}

export async function loadGameConfig(_locale: string): Promise<Record<string, unknown>> {
  return { ok: false, error: translate('errors.cloud_not_configured') };
}

export async function sendLocale(_locale: string): Promise<void> {}
export async function loadTitles(_locale: string): Promise<void> {}

export async function claimDailyLogin(): Promise<Record<string, unknown>> {
  return { ok: false, skipped: true };
}

export async function refreshAgentProgress(_agentId = 'hermes', _form: 'full' | 'lite' = 'full'): Promise<void> {}
export function prefetchAgentProgress(_ids: string[], _currentId: string): void {}

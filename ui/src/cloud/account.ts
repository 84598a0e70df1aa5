// Sign-in and the player service as the shell uses them. The session, the configuration and the
// functions client live in session.ts and functions.ts, the player calls in player.ts.
import { callCommand, errorText, listenEvent, openExternal, type Unsubscribe } from '../shell/bridge';
import { translate } from '../shell/copy';
import { asObject, asText } from '../shell/values';
import { fetchAccountStatus, fetchAchievements, fetchGameConfig, claimDailyLogin, prefetchProgress, refreshProgress, registerInstall } from './player';
import {
  cloudBaseUrl,
  cloudPublishableKey,
  isCloudConfigured,
  sessionDisplayName,
  sessionUserEmail,
  signOut,
} from './session';

export {
  exchangeAuthCode,
  initCloud,
  isCloudConfigured,
  isSignedIn,
  refreshSession,
  saveCloudConfig,
  signOut,
  sessionUserEmail,
} from './session';
import { nativeText } from '../shell/native-text';
export { callBackendFunction, callCloudFunction } from './functions';
export { cancelBrowserCallback, completeToolAuth, startComposioCallback } from './connectors';
export * from './player';

export const signedInEmail = sessionUserEmail;
export const signedInName = sessionDisplayName;

export interface CallbackHandlers {
  onCode?(code: string, verifier: string): void;
  onError?(error: string): void;
  onComposio?(payload: Record<string, unknown>): void;
}

/** Listens to the sign-in listener's three events; the returned function removes all three. */
export async function subscribeCallbackEvents(h: CallbackHandlers): Promise<Unsubscribe> {
  const offs = await Promise.all([
    listenEvent('oauth-code', (p) => h.onCode?.(asText(asObject(p).code), asText(asObject(p).code_verifier))),
    listenEvent('oauth-error', (p) => h.onError?.(asText(asObject(p).error))),
    listenEvent('composio-callback', (p) => h.onComposio?.({ ...asObject(p) })),
  ]);
  return () => offs.forEach((off) => off());
}

/** Only an https address is handed to the browser, whatever the native reply holds. */
const isHttps = (text: string) => /^https:\/\//i.test(text);

export async function startGoogleSignIn(): Promise<{ ok: boolean; error?: string }> {
  if (!isCloudConfigured()) return { ok: false, error: translate('errors.supabase_key_missing') };
  try {
    const reply = asObject(
      await callCommand('start_google_login', { supabaseUrl: cloudBaseUrl(), publishableKey: cloudPublishableKey() }),
    );
    const url = asText(reply.authorize_url);
    if (!isHttps(url)) return { ok: false, error: nativeText(asText(reply.error)) || translate('errors.login_start_failed') };
    await openExternal(url);
    return { ok: true };
  } catch (e) {
    return { ok: false, error: errorText(e) };
  }
}

export interface AccountRefreshHooks {
  /** Every agent's id, for the progress prefetch. */
  agentIds: string[];
  currentAgentId: string;
  locale: string;
  onStatus(text: string, tone: 'ok' | 'err' | 'info'): void;
  /** The daily bonus text, to be shown for a few seconds. */
  onDailyBonus(text: string): void;
}

/**
 * After a sign-in and at start-up while signed in: the account's state (a disabled account is
 * signed out at once), the install's link, configuration, achievements, progress and the daily
 * bonus.
 */
export async function refreshAccount(hooks: AccountRefreshHooks): Promise<void> {
  const account = await fetchAccountStatus();
  if (account.ok && account.disabled === true) {
    signOut();
    hooks.onStatus(translate('errors.account_disabled', asText(account.disabled_reason)), 'err');
    return;
  }
  const installId = await callCommand<string>('ensure_install_id').catch(() => '');
  await registerInstall(asText(installId));
  await Promise.all([
    fetchGameConfig(hooks.locale).then(() => fetchAchievements(hooks.locale)),
    refreshProgress(hooks.currentAgentId, 'full'),
  ]);
  prefetchProgress(hooks.agentIds, hooks.currentAgentId);
  const daily = await claimDailyLogin();
  if (daily.ok && asText(daily.delta) !== '') {
    hooks.onDailyBonus(translate('runtime.daily_exp', asText(daily.delta), asText(daily.total_exp)));
  }
}

import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { translate } from '../shell/copy';
import { startComposioCallback, startGoogleSignIn, subscribeCallbackEvents } from './account';
import { initCloud, resetCloudForTests } from './session';
import { installFakeShell, removeFakeShell, type FakeShell } from './test-support';

const CONFIG = { supabase_url: 'https://proj.supabase.co', supabase_publishable_key: 'pk' };
const SIGNED_IN = { user: { id: 'u', email: 'u@x.io' }, access_token: 't', refresh_token: 'r', expires_at: 4_000_000_000 };

let shell: FakeShell;

async function start(config: unknown, session: unknown, login: () => unknown = () => ({})) {
  shell = installFakeShell({
    load_cloud_config: () => config,
    load_session: () => session,
    start_google_login: login,
    start_composio_callback: () => ({ ok: true, callback_url: 'http://127.0.0.1:39147/composio/callback?state=s' }),
  });
  await initCloud();
}

const opened = () => shell.argsOf('plugin:opener|open_url').map((a) => a.url);

beforeEach(() => {
  vi.stubGlobal('fetch', vi.fn(async () => new Response('', { status: 404 })));
  resetCloudForTests();
});

afterEach(() => {
  vi.unstubAllGlobals();
  removeFakeShell();
});

describe('starting the Google sign-in', () => {
  it.each([
    ['an https address is opened', { authorize_url: 'https://proj.supabase.co/auth/v1/authorize?x=1' }, { ok: true }, 1],
    ['a plain http address is not', { authorize_url: 'http://proj.supabase.co/auth' }, { ok: false, error: translate('errors.login_start_failed') }, 0],
    ['another scheme is not', { authorize_url: 'javascript:alert(1)' }, { ok: false, error: translate('errors.login_start_failed') }, 0],
    ['the native error is kept', { ok: false, error: 'listener busy' }, { ok: false, error: 'listener busy' }, 0],
    ['a reply that is no object', 'nope', { ok: false, error: translate('errors.login_start_failed') }, 0],
  ])('%s', async (_name, reply, result, opens) => {
    await start(CONFIG, {}, () => reply);
    expect(await startGoogleSignIn()).toEqual(result);
    expect(shell.argsOf('start_google_login')).toEqual([{ supabaseUrl: CONFIG.supabase_url, publishableKey: 'pk' }]);
    expect(opened()).toHaveLength(opens);
  });

  it('a rejected start returns its message', async () => {
    await start(CONFIG, {}, () => Promise.reject(new Error('port in use')));
    expect(await startGoogleSignIn()).toEqual({ ok: false, error: 'port in use' });
  });
});

describe('the tool-connection callback', () => {
  it('signed out: refused without a native call', async () => {
    await start(CONFIG, {});
    expect(await startComposioCallback()).toEqual({ ok: false, error: translate('errors.sign_in_required') });
    expect(shell.argsOf('start_composio_callback')).toEqual([]);
  });

  it('signed in: the listener’s own address', async () => {
    await start(CONFIG, SIGNED_IN);
    expect(await startComposioCallback()).toEqual({ ok: true, callback_url: 'http://127.0.0.1:39147/composio/callback?state=s' });
  });
});

describe('callback events', () => {
  it('hands each event’s members to its handler, missing members as empty texts', async () => {
    const listeners = new Map<string, (e: { event: string; payload: unknown }) => void>();
    let removed = 0;
    window.__QV__ = {
      invoke: async () => ({}),
      listen: async (name, fn) => {
        listeners.set(name, fn);
        return listeners.size;
      },
      unlisten: async () => {
        removed++;
      },
    };
    const seen: unknown[] = [];
    const off = await subscribeCallbackEvents({
      onCode: (code, verifier) => seen.push(['code', code, verifier]),
      onError: (error) => seen.push(['error', error]),
      onComposio: (payload) => seen.push(['composio', payload]),
    });
    const send = (name: string, payload: unknown) => listeners.get(name)!({ event: name, payload });
    send('oauth-code', { code: 'c', code_verifier: 'v' });
    send('oauth-code', null);
    send('oauth-error', { error: 42 });
    send('composio-callback', { connected_account_id: 'ca' });
    send('composio-callback', 'junk');
    off();
    send('oauth-error', { error: 'late' });
    expect(seen).toEqual([
      ['code', 'c', 'v'],
      ['code', '', ''],
      ['error', '42'],
      ['composio', { connected_account_id: 'ca' }],
      ['composio', {}],
    ]);
    expect(removed).toBe(3);
  });
});

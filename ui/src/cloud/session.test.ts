import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import publicCloud from '../../public/data/cloud_public.json';
import {
  cloudBaseUrl,
  cloudHttpRequest,
  cloudPublishableKey,
  decodeJwtPayload,
  exchangeAuthCode,
  initCloud,
  isSessionExpiring,
  isSignedIn,
  refreshSession,
  resetCloudForTests,
  saveCloudConfig,
  sessionAccessToken,
  sessionDisplayName,
  sessionExpiresAt,
  signOut,
  storeSession,
} from './session';
import { fetchReply, installFakeShell, jwt, removeFakeShell, type FakeShell } from './test-support';

const NOW = 1_700_000_000;
const BASE = 'https://proj.supabase.co';

let shell: FakeShell;

/** Starts the cloud with the given documents and no shipped public file. */
async function start(session: unknown, config: unknown = { supabase_url: BASE, supabase_publishable_key: 'pk' }) {
  shell = installFakeShell({ load_session: () => session, load_cloud_config: () => config });
  await initCloud();
}

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['Date', 'setTimeout', 'clearTimeout'] });
  vi.setSystemTime(NOW * 1000);
  vi.stubGlobal('fetch', vi.fn(async () => new Response('missing', { status: 404 })));
  resetCloudForTests();
});

afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
  removeFakeShell();
});

describe('token payloads', () => {
  it.each([
    ['no dot', 'abc', {}],
    ['second part not base64url JSON', 'a.%%%.c', {}],
    ['payload is a list', `a.${btoa('[1]')}.c`, {}],
    ['payload is not JSON', `a.${btoa('hello')}.c`, {}],
    ['URL-safe alphabet and UTF-8 text', jwt({ sub: 'u1', name: '小明 ~~??>>' }), { sub: 'u1', name: '小明 ~~??>>' }],
  ])('%s', (_name, token, expected) => {
    expect(decodeJwtPayload(token)).toEqual(expected);
  });
});

describe('expiry', () => {
  it.each([
    ['seconds', { expires_at: NOW + 30 }, NOW + 30, true],
    ['milliseconds read as the same instant', { expires_at: (NOW + 600) * 1000 + 999 }, NOW + 600, false],
    ['a numeric text', { expires_at: String(NOW + 120) }, NOW + 120, false],
    ['none stored: the token exp claim', { access_token: jwt({ exp: NOW + 59 }) }, NOW + 59, true],
    ['nothing at all: never expiring', { access_token: 'opaque' }, 0, false],
    ['negative stored value falls to the claim', { expires_at: -5, access_token: jwt({ exp: NOW + 61 }) }, NOW + 61, false],
  ])('%s', async (_name, stored, at, expiring) => {
    await start({ user: { id: 'u' }, refresh_token: 'r', ...stored });
    expect(sessionExpiresAt()).toBe(at);
    expect(isSessionExpiring()).toBe(expiring);
  });
});

describe('who is signed in', () => {
  it.each([
    ['empty id but a refresh token', { user: { id: '' }, refresh_token: 'r' }, true],
    ['user without any key', { user: {}, access_token: 'a' }, false],
    ['user but no token', { user: { email: 'a@b.c' } }, false],
    ['user that is not an object', { user: 'me', access_token: 'a' }, false],
    ['nothing stored', {}, false],
  ])('%s', async (_name, stored, signedIn) => {
    await start(stored);
    expect(isSignedIn()).toBe(signedIn);
  });

  it.each([
    [{ user_metadata: { full_name: '  Ada L  ', name: 'x' }, email: 'ada@x.io' }, 'Ada L'],
    [{ raw_user_meta_data: { name: 'Raw' }, email: 'ada@x.io' }, 'Raw'],
    [{ email: 'grace@x.io' }, 'grace'],
    [{ email: 'no-at-sign' }, 'no-at-sign'],
  ])('display name of %j is %s', async (user, name) => {
    await start({ user, access_token: 'a' });
    expect(sessionDisplayName()).toBe(name);
  });
});

describe('configuration', () => {
  it('falls back to the default URL with the user key when the user URL is empty', async () => {
    await start({}, { supabase_url: '', supabase_publishable_key: 'user-key' });
    expect(cloudBaseUrl()).toBe(publicCloud.supabase_url);
    expect(cloudPublishableKey()).toBe('user-key');
  });

  it('removes only one trailing slash', async () => {
    await start({}, { supabase_url: 'https://p.supabase.co//' });
    expect(cloudBaseUrl()).toBe('https://p.supabase.co/');
  });

  it('reads the shipped public file, byte-order mark and all', async () => {
    const doc = { supabase_url: 'https://shipped.supabase.co', supabase_publishable_key: 'sb_shipped' };
    vi.stubGlobal('fetch', vi.fn(async () => new Response(`\uFEFF${JSON.stringify(doc)}`)));
    await start({}, {});
    expect([cloudBaseUrl(), cloudPublishableKey()]).toEqual([doc.supabase_url, doc.supabase_publishable_key]);
  });

  it('keeps the built-in defaults when the public file lacks a member', async () => {
    vi.stubGlobal('fetch', vi.fn(async () => new Response('{"supabase_url":"https://x.supabase.co"}')));
    await start({}, {});
    expect(cloudBaseUrl()).toBe(publicCloud.supabase_url);
    expect(publicCloud.supabase_publishable_key).toMatch(/^sb_publishable_[A-Za-z0-9_]{31}$/);
  });

  it('saves a user configuration only when the native side accepts it', async () => {
    await start({}, {});
    shell.on('save_cloud_config', () => Promise.reject('invalid cloud config'));
    expect(await saveCloudConfig('http://x', 'k')).toBe(false);
    expect(cloudBaseUrl()).toBe(publicCloud.supabase_url);
    shell.on('save_cloud_config', () => null);
    expect(await saveCloudConfig('  https://mine.supabase.co/ ', ' k2 ')).toBe(true);
    expect([cloudBaseUrl(), cloudPublishableKey()]).toEqual(['https://mine.supabase.co', 'k2']);
  });
});

describe('storing a token reply', () => {
  it('derives expiry from expires_in and persists through the native document only', async () => {
    await start({});
    const token = jwt({ sub: 'u1', email: 'a@b.c' });
    expect(await storeSession({ access_token: token, refresh_token: 'r1', expires_in: 3600, user: { id: 'u1', email: 'a@b.c' } })).toBe(true);
    expect(sessionExpiresAt()).toBe(NOW + 3600);
    const [saved] = shell.argsOf('save_session');
    expect(saved.session).toMatchObject({ access_token: token, refresh_token: 'r1', expires_in: 3600, expires_at: NOW + 3600 });
    expect(localStorage.length).toBe(0);
  });

  it('ignores a reply without any token when none is held', async () => {
    await start({ user: { id: 'u' } });
    expect(await storeSession({ user: { id: 'x' }, expires_in: 60 })).toBe(false);
    expect(shell.argsOf('save_session')).toHaveLength(0);
    expect(isSignedIn()).toBe(false);
  });

  it('completes the user from the backend, then from the token', async () => {
    await start({});
    shell.on('cloud_fetch', () => fetchReply(200, { user: { id: 'u9', email: 'from@backend.io' } }));
    await storeSession({ access_token: 'opaque', user: { id: 'u9' } });
    expect(shell.argsOf('save_session')[0].session.user).toEqual({ id: 'u9', email: 'from@backend.io' });

    signOut();
    shell.on('cloud_fetch', () => fetchReply(401, { msg: 'bad jwt' }));
    const token = jwt({ sub: 's1', email: 'claim@x.io', user_metadata: { name: 'N' } });
    await storeSession({ access_token: token });
    expect(shell.argsOf('save_session')[1].session.user).toEqual({
      id: 's1',
      email: 'claim@x.io',
      user_metadata: { name: 'N' },
      app_metadata: {},
    });
  });

  it('keeps the session in memory when the native side cannot store it', async () => {
    await start({});
    shell.on('save_session', () => Promise.reject('no Secret Service'));
    expect(await storeSession({ access_token: 'a', refresh_token: 'r', user: { id: 'u' } })).toBe(true);
    expect(isSignedIn()).toBe(true);
  });
});

describe('code exchange', () => {
  it('posts the code with the publishable key as bearer and stores the session', async () => {
    await start({});
    shell.on('cloud_fetch', () => fetchReply(200, { access_token: 'at', refresh_token: 'rt', user: { id: 'u', email: 'e@x' } }));
    expect(await exchangeAuthCode('the-code', 'the-verifier')).toBe(true);
    const [request] = shell.argsOf('cloud_fetch');
    expect(request).toEqual({
      url: `${BASE}/auth/v1/token?grant_type=pkce`,
      method: 'POST',
      headers: { apikey: 'pk', Authorization: 'Bearer pk', 'Content-Type': 'application/json' },
      body: JSON.stringify({ auth_code: 'the-code', code_verifier: 'the-verifier' }),
    });
    expect(sessionAccessToken()).toBe('at');
  });

  it.each([
    ['refused', () => fetchReply(400, { error: 'invalid_grant' })],
    ['not JSON', () => fetchReply(502, {}, '<html>bad gateway</html>')],
    ['a 2xx without tokens', () => fetchReply(200, { user: { id: 'u' } })],
    ['a rejected fetch', () => Promise.reject('無法連線至雲端：timeout')],
  ])('is false for %s', async (_name, answer) => {
    await start({});
    shell.on('cloud_fetch', answer);
    expect(await exchangeAuthCode('c', 'v')).toBe(false);
    expect(isSignedIn()).toBe(false);
  });
});

describe('refresh', () => {
  const signedIn = { user: { id: 'u' }, access_token: 'old', refresh_token: 'r-old', expires_at: NOW - 5 };

  it.each([
    [400, false],
    [401, false],
    [500, true],
    [503, true],
  ])('answered %i keeps the session: %s', async (status, kept) => {
    await start(signedIn);
    shell.on('cloud_fetch', () => fetchReply(status, { error: 'x' }));
    expect(await refreshSession()).toBe(false);
    expect(isSignedIn()).toBe(kept);
    expect(shell.argsOf('clear_session')).toHaveLength(kept ? 0 : 1);
  });

  it('sends the refresh token and stores the rotated pair', async () => {
    await start(signedIn);
    shell.on('cloud_fetch', () => fetchReply(200, { access_token: 'new', refresh_token: 'r-new', expires_in: 3600 }));
    expect(await refreshSession()).toBe(true);
    expect(shell.argsOf('cloud_fetch')[0]).toMatchObject({
      url: `${BASE}/auth/v1/token?grant_type=refresh_token`,
      body: JSON.stringify({ refresh_token: 'r-old' }),
    });
    expect(shell.argsOf('save_session')[0].session).toMatchObject({ access_token: 'new', refresh_token: 'r-new', user: { id: 'u' } });
  });

  it('is shared by callers that ask while one runs, so a rotated token never signs the user out', async () => {
    await start(signedIn);
    const spent = new Set<string>();
    shell.on('cloud_fetch', async (args) => {
      const token = JSON.parse(args.body).refresh_token;
      if (spent.has(token)) return fetchReply(400, { error: 'refresh token already used' });
      spent.add(token);
      return fetchReply(200, { access_token: 'new', refresh_token: `${token}+1` });
    });
    const results = await Promise.all([refreshSession(), refreshSession(), refreshSession()]);
    expect(results).toEqual([true, true, true]);
    const refreshes = shell.argsOf('cloud_fetch').filter((a) => a.url.includes('grant_type=refresh_token'));
    expect(refreshes).toHaveLength(1);
    expect(isSignedIn()).toBe(true);
  });

  it('asks nothing without a refresh token', async () => {
    await start({ user: { id: 'u' }, access_token: 'a' });
    expect(await refreshSession()).toBe(false);
    expect(shell.argsOf('cloud_fetch')).toHaveLength(0);
  });
});

describe('transport', () => {
  it.each([
    ['an object body', fetchReply(404, { message: 'x' }), { status: 404, data: { message: 'x' } }],
    ['a page that is not JSON', fetchReply(502, {}, '<h1>Bad gateway</h1>'), { status: 502, data: { error: '<h1>Bad gateway</h1>' } }],
    ['a list body', fetchReply(200, [1, 2]), { status: 200, data: {} }],
    ['no status', { body: { a: 1 } }, { status: 0, data: { a: 1 } }],
  ])('reads %s', async (_name, reply, expected) => {
    shell = installFakeShell({ cloud_fetch: () => reply });
    expect(await cloudHttpRequest(`${BASE}/x`, 'GET', {}, null, 5000)).toEqual(expected);
  });

  it('never goes around a refusal of the native fetch', async () => {
    shell = installFakeShell({ cloud_fetch: () => Promise.reject('host not allowed') });
    await expect(cloudHttpRequest('https://evil.example/x', 'GET', {}, null, 5000)).rejects.toBe('host not allowed');
    expect(fetch).not.toHaveBeenCalled();
  });

  it.each([
    ['outside the program', false],
    ['in a build without the command', true],
  ])('uses the web view fetch %s', async (_name, inShell) => {
    if (inShell) {
      shell = installFakeShell({
        cloud_fetch: () => Promise.reject('command cloud_fetch is not available yet in this build'),
      });
    }
    vi.stubGlobal('fetch', vi.fn(async () => new Response('{"ok":true}', { status: 201 })));
    expect(await cloudHttpRequest(`${BASE}/x`, 'POST', { a: 'b' }, '{}', 5000)).toEqual({ status: 201, data: { ok: true } });
    expect(vi.mocked(fetch).mock.calls[0][1]).toMatchObject({ method: 'POST', headers: { a: 'b' }, body: '{}' });
  });

  it('passes a time-out on as a TimeoutError', async () => {
    shell = installFakeShell({ cloud_fetch: () => new Promise(() => {}) });
    const pending = cloudHttpRequest(`${BASE}/x`, 'GET', {}, null, 200);
    const caught = pending.catch((e) => e);
    await vi.advanceTimersByTimeAsync(1000);
    expect(await caught).toMatchObject({ name: 'TimeoutError', message: 'timeout' });
  });
});

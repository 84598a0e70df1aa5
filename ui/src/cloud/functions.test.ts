import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { translate } from '../shell/copy';
import { callCloudFunction } from './functions';
import { initCloud, isSignedIn, resetCloudForTests } from './session';
import { fetchReply, installFakeShell, removeFakeShell, type FakeShell } from './test-support';

const NOW = 1_700_000_000;
const BASE = 'https://proj.supabase.co';
const FRESH = { user: { id: 'u', email: 'u@x.io' }, access_token: 'user-token', refresh_token: 'r', expires_at: NOW + 3600 };
const EXPIRING = { ...FRESH, expires_at: NOW + 10 };

let shell: FakeShell;

async function start(session: unknown, backend: (args: Record<string, any>) => unknown) {
  shell = installFakeShell({
    load_session: () => session,
    load_cloud_config: () => ({ supabase_url: BASE, supabase_publishable_key: 'pk' }),
    cloud_fetch: backend,
  });
  await initCloud();
}

const isRefresh = (args: Record<string, any>) => String(args.url).includes('grant_type=refresh_token');
const functionCalls = () => shell.argsOf('cloud_fetch').filter((a) => String(a.url).includes('/functions/v1/'));

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['Date', 'setTimeout', 'clearTimeout'] });
  vi.setSystemTime(NOW * 1000);
  vi.stubGlobal('fetch', vi.fn(async () => new Response('', { status: 404 })));
  resetCloudForTests();
});

afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
  removeFakeShell();
});

describe('what a call sends', () => {
  it.each([
    ['GET never carries a body', FRESH, 'GET', { a: 1 }, true, 'Bearer user-token', null],
    ['POST with an empty body carries none', FRESH, 'POST', {}, true, 'Bearer user-token', null],
    ['POST carries the body as JSON', FRESH, 'POST', { skin_id: 'x' }, true, 'Bearer user-token', '{"skin_id":"x"}'],
    ['open call while signed out: the publishable key', {}, 'GET', {}, false, 'Bearer pk', null],
    ['open call while signed in: the user token', FRESH, 'GET', {}, false, 'Bearer user-token', null],
    ['open call, expiring and the refresh failed: the publishable key', EXPIRING, 'GET', {}, false, 'Bearer pk', null],
    ['user call, expiring and the refresh failed: the old token', EXPIRING, 'GET', {}, true, 'Bearer user-token', null],
  ])('%s', async (_name, session, method, body, login, authorization, sentBody) => {
    await start(session, (args) => (isRefresh(args) ? fetchReply(500, {}) : fetchReply(200, { ok: true })));
    const reply = await callCloudFunction('skins', '/bundle?x=1', method, body, login);
    expect(reply).toMatchObject({ ok: true, status: 200 });
    const [sent] = functionCalls();
    expect(sent).toEqual({
      url: `${BASE}/functions/v1/skins/bundle?x=1`,
      method,
      headers: { 'Content-Type': 'application/json', apikey: 'pk', Authorization: authorization },
      body: sentBody,
    });
  });

  it('refuses a user call while signed out without sending anything', async () => {
    await start({}, () => fetchReply(200, {}));
    expect(await callCloudFunction('skin-admin', '/player/x')).toEqual({
      ok: false,
      error: translate('errors.sign_in_required'),
      requires_login: true,
      status: 401,
    });
    expect(shell.argsOf('cloud_fetch')).toHaveLength(0);
  });
});

describe('what a call answers', () => {
  it.each([
    ['a 2xx whose body says ok false', fetchReply(200, { ok: false, error: 'quota' }), { ok: false, error: 'quota', status: 200 }],
    ['a 404 without an error', fetchReply(404, { detail: 1 }), { ok: false, error: translate('errors.http_status', 404), detail: 1, status: 404 }],
    ['a page that is not JSON', fetchReply(502, {}, 'Bad gateway'), { ok: false, error: 'Bad gateway', status: 502 }],
    ['an empty 2xx', fetchReply(204, {}, ''), { ok: true, status: 204 }],
    ['a text ok is not a verdict', fetchReply(500, { ok: 'true' }), { ok: false, error: translate('errors.http_status', 500), status: 500 }],
  ])('%s', async (_name, answer, expected) => {
    await start(FRESH, () => answer);
    expect(await callCloudFunction('skins', '/catalog')).toEqual(expected);
  });

  it.each([
    ['a refused host', () => Promise.reject('host not allowed'), 'host not allowed'],
    ['no answer in time', () => new Promise(() => {}), translate('errors.connection_timeout')],
  ])('%s gives status 0', async (_name, answer, error) => {
    await start(FRESH, answer);
    const pending = callCloudFunction('skins', '/catalog', 'GET', {}, true, 5000);
    await vi.advanceTimersByTimeAsync(5000);
    expect(await pending).toEqual({ ok: false, error, status: 0 });
  });
});

describe('renewing the sign-in', () => {
  it('repeats once after a 401 with the renewed token, and returns a second 401', async () => {
    let renewed = 0;
    await start(FRESH, (args) => {
      if (isRefresh(args)) return fetchReply(200, { access_token: `renewed-${++renewed}`, refresh_token: `r${renewed}` });
      return fetchReply(401, { message: 'jwt expired' });
    });
    const reply = await callCloudFunction('skin-admin', '/player/progress');
    expect(reply).toEqual({ ok: false, message: 'jwt expired', error: translate('errors.http_status', 401), status: 401 });
    expect(functionCalls().map((a) => a.headers.Authorization)).toEqual(['Bearer user-token', 'Bearer renewed-1']);
    expect(renewed).toBe(1);
  });

  it('signs out on a refused refresh: session expired, then sign-in required', async () => {
    await start({ ...FRESH, access_token: '', expires_at: NOW - 1 }, (args) =>
      isRefresh(args) ? fetchReply(401, { error: 'invalid refresh token' }) : fetchReply(200, {}),
    );
    expect(await callCloudFunction('skin-admin', '/player/x')).toEqual({
      ok: false,
      error: translate('errors.session_expired'),
      requires_login: true,
      status: 401,
    });
    expect(isSignedIn()).toBe(false);
    expect((await callCloudFunction('skin-admin', '/player/x')).error).toBe(translate('errors.sign_in_required'));
    expect(functionCalls()).toHaveLength(0);
  });

  it('shares one refresh among calls that find the sign-in expiring', async () => {
    await start(EXPIRING, (args) =>
      isRefresh(args) ? fetchReply(200, { access_token: 'renewed', refresh_token: 'r2', expires_in: 3600 }) : fetchReply(200, {}),
    );
    const replies = await Promise.all([1, 2, 3].map(() => callCloudFunction('skins', '/catalog')));
    expect(replies.every((r) => r.ok)).toBe(true);
    expect(shell.argsOf('cloud_fetch').filter(isRefresh)).toHaveLength(1);
    expect(functionCalls().map((a) => a.headers.Authorization)).toEqual(Array(3).fill('Bearer renewed'));
  });

  it('gives a slow refresh 2.5 seconds, then answers without it', async () => {
    await start({ ...FRESH, access_token: '' }, (args) => (isRefresh(args) ? new Promise(() => {}) : fetchReply(200, {})));
    const pending = callCloudFunction('skin-admin', '/player/x');
    await vi.advanceTimersByTimeAsync(2500);
    expect((await pending).error).toBe(translate('errors.session_expired'));
  });
});

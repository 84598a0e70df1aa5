import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { translate } from '../shell/copy';
import { initCloud, resetCloudForTests } from './session';
import { fetchReply, installFakeShell, removeFakeShell, type FakeShell } from './test-support';
import { acceptOffer, AppUpdater, progressText } from './update';

const BASE = 'https://proj.supabase.co';
const DIGEST = 'AB'.repeat(32);
const OFFER = { ok: true, update_available: true, version: '2.3.0', url: 'https://dl.example/p.zip', sha256: DIGEST };

let shell: FakeShell;

async function start(latest: () => [number, unknown], apply: (args: any) => unknown = () => ({ ok: true })) {
  shell = installFakeShell({
    load_session: () => ({}),
    load_cloud_config: () => ({ supabase_url: BASE, supabase_publishable_key: 'pk' }),
    cloud_fetch: () => fetchReply(...latest()),
    apply_app_update: apply,
  });
  await initCloud();
}

beforeEach(() => {
  vi.stubGlobal('fetch', vi.fn(async () => new Response('', { status: 404 })));
  resetCloudForTests();
});

afterEach(() => {
  vi.unstubAllGlobals();
  removeFakeShell();
});

describe('offers', () => {
  it.each([
    ['url first', { url: 'https://a/1', download_url: 'https://a/2', sha256: DIGEST, version: '1' }, 'https://a/1', true],
    ['download_url when url is empty', { url: '', download_url: 'https://a/2', sha256: DIGEST, version: '1' }, 'https://a/2', true],
    ['installer_url last', { installer_url: 'https://a/3', sha256: DIGEST, version: '1' }, 'https://a/3', true],
    ['http refused', { url: 'http://a/1', sha256: DIGEST, version: '1' }, 'http://a/1', false],
    ['short digest refused', { url: 'https://a/1', sha256: 'ab', version: '1' }, 'https://a/1', false],
    ['no version refused', { url: 'https://a/1', sha256: DIGEST }, 'https://a/1', false],
    ['members of the wrong type', { url: 5, sha256: [], version: null }, '5', false],
  ])('%s', (_name, reply, url, valid) => {
    const offer = acceptOffer(reply);
    expect(offer.url).toBe(url);
    expect(offer.pending !== null).toBe(valid);
  });

  it('lower-cases the digest and applies a kindless offer as a payload', () => {
    expect(acceptOffer(OFFER).pending).toEqual({ url: OFFER.url, sha256: 'ab'.repeat(32), kind: 'payload', version: '2.3.0' });
  });
});

describe('progress text', () => {
  it.each([
    [{ received: 0, total: 0 }, 0, 0],
    [{ received: 157_286_400, total: 209_715_200 }, 150, 200],
    [{ received: 300_000, total: 0 }, 0, 0],
    [{ received: 1_048_576, total: 0 }, 1, 1],
    [{ received: -5, total: 'x' }, 0, 0],
    [{}, 0, 0],
  ])('%j', (payload, received, total) => {
    expect(progressText(payload)).toBe(translate('settings.app_update_progress', received, total));
  });

  it('the apply stage restarts', () => {
    expect(progressText({ stage: 'apply', received: 5 })).toBe(translate('settings.app_update_restarting'));
  });
});

describe('check and apply', () => {
  it('asks for the linux release of this version', async () => {
    await start(() => [200, { ok: true, update_available: false, version: '2.2.33' }]);
    const updater = new AppUpdater();
    await updater.check();
    expect(shell.argsOf('cloud_fetch')[0].url).toBe(`${BASE}/functions/v1/app-update/latest?platform=linux&current=2.2.33`);
    expect(updater.state).toMatchObject({ cloudVersion: '2.2.33', updateStatus: translate('settings.app_up_to_date'), updateUrl: '' });
  });

  it('a failed check clears the offer and shows the error', async () => {
    await start(() => [502, 'not json']);
    const updater = new AppUpdater();
    expect(await updater.check()).toBeNull();
    expect(updater.state.updateStatus).toBe(translate('settings.app_update_failed', translate('errors.http_status', 502)));
  });

  it('start-up with nothing offered closes the gate', async () => {
    await start(() => [200, { ok: true, update_available: false }]);
    const gates: boolean[] = [];
    const updater = new AppUpdater((s) => gates.push(s.updateGateOpen));
    await updater.startup();
    await updater.startup();
    expect([gates.includes(true), updater.state.updateGateOpen, shell.argsOf('cloud_fetch').length]).toEqual([true, false, 1]);
  });

  it.each([
    ['a refusal keeps the gate open with both buttons', { ok: false, error: 'invalid_sha256' }, true, translate('settings.app_update_failed', 'invalid_sha256')],
    ['a development build closes it', { ok: false, error: 'not_packaged' }, false, translate('settings.app_update_editor')],
    ['a code with a copy text reads as that text', { ok: false, error: 'invalid_download_url' }, true, translate('settings.app_update_failed', translate('errors.invalid_download_url'))],
    ['an empty code reads as a failed check', { ok: false }, true, translate('settings.app_update_failed', translate('errors.check_failed'))],
  ])('start-up apply: %s', async (_name, reply, open, status) => {
    await start(() => [200, OFFER], () => reply);
    const updater = new AppUpdater();
    await updater.startup();
    expect(shell.argsOf('apply_app_update')).toEqual([{ url: OFFER.url, sha256: 'ab'.repeat(32), kind: 'payload', version: '2.3.0' }]);
    expect(updater.state).toMatchObject({ updateGateOpen: open, updating: false, updateStatus: status, updateUrl: OFFER.url });
  });

  it('an offer without a valid release is checked again, then fails without calling the native side', async () => {
    await start(() => [200, { ...OFFER, sha256: 'short' }]);
    const updater = new AppUpdater();
    await updater.startup();
    expect(shell.argsOf('apply_app_update')).toEqual([]);
    expect(shell.argsOf('cloud_fetch')).toHaveLength(2);
    expect(updater.state).toMatchObject({
      updateGateOpen: false,
      updateStatus: translate('settings.app_update_failed', translate('errors.check_failed')),
    });
  });

  it('a rejected apply shows its text; an apply while updating does nothing', async () => {
    let release: (v: unknown) => void = () => {};
    await start(() => [200, OFFER], () => new Promise((resolve) => (release = resolve)));
    const updater = new AppUpdater();
    await updater.check();
    const first = updater.apply();
    await new Promise((r) => setTimeout(r, 0));
    expect(await updater.apply()).toBe(false);
    release({ ok: true });
    expect([await first, updater.state.updating]).toEqual([true, true]);
    shell.on('apply_app_update', () => Promise.reject(new Error('channel closed')));
    const again = new AppUpdater();
    await again.check();
    expect(await again.apply()).toBe(false);
    expect(again.state.updateStatus).toBe(translate('settings.app_update_failed', 'channel closed'));
  });
});

import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { translate } from '../shell/copy';
import { loadCatalogue, resetCatalogueForTests } from './catalogue';
import { initCloud, resetCloudForTests } from './session';
import { fetchReply, installFakeShell, removeFakeShell, type FakeShell, type Handler } from './test-support';
import { applyThemeById, currentThemeId, fetchTheme, rebaseArt, resetThemeForTests, resolveTheme } from './theme-loader';

const BASE = 'https://proj.supabase.co';
const PACK_DIR = '/home/u/.config/com.quorvinelda.desktop/skins/forest/current';
const root = document.documentElement;

let shell: FakeShell;
let files: Record<string, unknown>;

function installedPack(colors: Record<string, string>, art: Record<string, unknown> = {}) {
  return { ok: true, version: '1.0.1', dir: PACK_DIR, skin: { id: 'forest', colors, art } };
}

async function start(handlers: Record<string, Handler>, session: unknown = {}) {
  shell = installFakeShell({
    load_session: () => session,
    load_cloud_config: () => ({ supabase_url: BASE, supabase_publishable_key: 'pk' }),
    load_installed_skin: () => ({ ok: false, error: 'not_installed' }),
    ...handlers,
  });
  await initCloud();
}

/** Lets every pending promise chain run to its end. */
async function settle() {
  for (let i = 0; i < 20; i++) await Promise.resolve();
  await new Promise((r) => setTimeout(r, 0));
}

beforeEach(() => {
  files = {};
  vi.stubGlobal(
    'fetch',
    vi.fn(async (url: string) => (url in files ? new Response(JSON.stringify(files[url])) : new Response('', { status: 404 }))),
  );
  resetCloudForTests();
  resetCatalogueForTests();
  resetThemeForTests();
  root.removeAttribute('style');
});

afterEach(() => {
  vi.unstubAllGlobals();
  removeFakeShell();
});

describe('resolving a theme at once', () => {
  it('prefers an installed pack with colours over the built-in document', async () => {
    await start({ load_installed_skin: () => installedPack({ office_bg: '123456' }) });
    expect((await resolveTheme('forest')).colors).toEqual({ office_bg: '123456' });
  });

  it('passes over an installed pack without a page colour', async () => {
    await start({ load_installed_skin: () => installedPack({ office_panel: 'ffffff' }) });
    expect((await resolveTheme('forest')).version).toBe('1.0.1');
    expect((await resolveTheme('forest')).colors).toMatchObject({ office_bg: 'ffffff', office_accent: '15803d' });
  });

  it('takes a shipped file, then the catalogue colours, then the default', async () => {
    await start({ cloud_fetch: () => fetchReply(200, { items: [{ id: 'skin_mist', preview_meta: { office_bg: 'eef2f4' } }] }) });
    files['/data/skins/linen.json'] = { colors: { office_bg: 'f6f2ea' } };
    expect(await resolveTheme('linen')).toEqual({ id: 'linen', colors: { office_bg: 'f6f2ea' } });
    await loadCatalogue();
    expect(await resolveTheme('mist')).toEqual({ id: 'mist', colors: { office_bg: 'eef2f4' } });
    expect((await resolveTheme('manus')).id).toBe('default');
    expect(shell.argsOf('load_installed_skin').map((a) => a.skinId)).toEqual(['linen', 'mist', 'manus']);
  });

  it('sanitises the id before it reaches a command', async () => {
    await start({});
    await resolveTheme('../fo rest;');
    expect(shell.argsOf('load_installed_skin')).toEqual([{ skinId: 'forest' }]);
  });

  it('answers default from the shipped file, else the compiled-in document', async () => {
    await start({});
    expect((await resolveTheme('')).id).toBe('default');
    files['/data/skins/default.json'] = { id: 'default', colors: { office_bg: '000000' } };
    expect((await resolveTheme('default')).colors).toEqual({ office_bg: '000000' });
  });
});

describe('art of an installed pack', () => {
  it('is shown through the asset address of the pack folder; web art is dropped', async () => {
    await start({});
    const doc = rebaseArt(
      { art: { rail: { src: '/art/rail.png', fit: 'cover' }, chat: { src: 'https://asset.localhost/x.png' }, grain: { src: 'data:x' } } },
      `${PACK_DIR}/`,
    );
    expect(doc.art).toEqual({
      rail: { src: `asset://localhost/${encodeURIComponent(`${PACK_DIR}/art/rail.png`)}`, fit: 'cover' },
      chat: { src: '' },
      grain: { src: 'data:x' },
    });
  });
});

describe('choosing a theme', () => {
  it('applies the built-in document at once, then the preview pack installed in the background', async () => {
    let installed = false;
    await start({
      load_installed_skin: () => (installed ? installedPack({ office_bg: 'abcdef' }) : { ok: false, error: 'not_installed' }),
      install_skin_pack: () => {
        installed = true;
        return { ok: true, dir: PACK_DIR, version: '1.0.1' };
      },
    });
    const status = vi.fn();
    await applyThemeById('skin_tavern', status);
    expect(root.dataset.theme).toBe('tavern');
    expect(root.style.getPropertyValue('--office-bg')).toBe('#1c1410');
    expect(status).toHaveBeenCalledWith(translate('settings.theme_applied', translate('skin_names.tavern')), 'ok');
    await settle();
    expect(shell.argsOf('install_skin_pack')).toEqual([
      { url: `${BASE}/storage/v1/object/public/skin-previews/tavern/current.json`, skinId: 'tavern', version: '1.0.1' },
    ]);
    expect(root.style.getPropertyValue('--office-bg')).toBe('#abcdef');
    expect(shell.argsOf('save_settings').at(-1)?.settings).toMatchObject({ themeId: 'tavern' });
  });

  it('keeps the shown document when no pack can be had, the catalogue knowing only preview colours', async () => {
    await start({
      cloud_fetch: () => fetchReply(200, { items: [{ id: 'skin_forest', preview_meta: { office_bg: 'ffffff', office_panel: 'f7fee7' } }] }),
      install_skin_pack: () => ({ ok: false, error: 'download failed: HTTP 404' }),
    });
    await loadCatalogue();
    await applyThemeById('forest');
    const shown = root.style.getPropertyValue('--rail-bg');
    await settle();
    expect(shell.argsOf('install_skin_pack')).toHaveLength(1);
    expect(root.style.getPropertyValue('--rail-bg')).toBe(shown);
    expect(shown).not.toBe('');
  });

  it('never applies the fetch of a theme the user has already left', async () => {
    let finishInstall: (v: unknown) => void = () => {};
    await start({
      install_skin_pack: (args) =>
        args.skinId === 'tavern' ? new Promise((r) => (finishInstall = r)) : { ok: false, error: 'invalid_download_url' },
      load_installed_skin: (args) =>
        args.skinId === 'tavern' && shell.argsOf('install_skin_pack').length > 0
          ? installedPack({ office_bg: '0000ff' })
          : { ok: false, error: 'not_installed' },
    });
    await applyThemeById('tavern');
    await applyThemeById('forest');
    finishInstall({ ok: true, dir: PACK_DIR });
    await settle();
    expect(currentThemeId()).toBe('forest');
    expect(root.dataset.theme).toBe('forest');
    expect(root.style.getPropertyValue('--office-bg')).toBe('#ffffff');
  });

  it('never shows an earlier choice whose lookup ends last', async () => {
    let answerTavern: (v: unknown) => void = () => {};
    await start({
      load_installed_skin: (args) =>
        args.skinId === 'tavern' ? new Promise((r) => (answerTavern = r)) : { ok: false, error: 'not_installed' },
    });
    const first = applyThemeById('tavern');
    await applyThemeById('forest');
    answerTavern({ ok: false, error: 'not_installed' });
    await first;
    await settle();
    expect([currentThemeId(), root.dataset.theme]).toEqual(['forest', 'forest']);
  });

  it('downloads the backend bundle when signed in and the preview cannot be installed', async () => {
    let installed = false;
    await start(
      {
        cloud_fetch: () => fetchReply(200, { ok: true, url: 'https://files.quorvinelda.app/forest.zip', sha256: 'AB'.repeat(32) }),
        install_skin_pack: (args) => {
          if (args.url.includes('skin-previews')) return Promise.reject('download failed: HTTP 404');
          installed = true;
          return { ok: true, dir: PACK_DIR };
        },
        load_installed_skin: () => (installed ? installedPack({ office_bg: '0a0a0a' }) : { ok: false, error: 'not_installed' }),
      },
      { user: { id: 'u' }, access_token: 'tok', refresh_token: 'r', expires_at: 4_000_000_000 },
    );
    expect((await fetchTheme('forest')).colors).toEqual({ office_bg: '0a0a0a' });
    expect(shell.argsOf('cloud_fetch')[0]).toMatchObject({ url: `${BASE}/functions/v1/skins/bundle`, body: '{"skin_id":"forest"}' });
    expect(shell.argsOf('install_skin_pack')[1]).toEqual({
      url: 'https://files.quorvinelda.app/forest.zip',
      skinId: 'forest',
      version: '1.0.0',
      sha256: 'AB'.repeat(32),
    });
  });

  it('ends at the built-in document when nothing can be downloaded', async () => {
    await start({ install_skin_pack: () => ({ ok: false, error: 'invalid_download_url' }) });
    expect((await fetchTheme('sakura')).colors).toMatchObject({ office_accent: 'be185d' });
    expect((await fetchTheme('nothing_known')).id).toBe('default');
  });
});

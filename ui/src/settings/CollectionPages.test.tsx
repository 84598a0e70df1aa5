import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { resetFeatureFlagsForTests } from '../agents/flags';
import { registerShellPage } from '../agents/pages';
import { AccountPanel, isToolkitCountStatus } from '../cloud/AccountPanel';
import * as catalogue from '../cloud/catalogue';
import { applyGameConfig, resetPlayerForTests } from '../cloud/player';
import { initCloud, resetCloudForTests } from '../cloud/session';
import { fetchReply } from '../cloud/test-support';
import * as loader from '../cloud/theme-loader';
import { KNOWN_THEME_IDS, themeFamily } from '../cloud/theme-ids';
import { ThemePreview } from '../cloud/ThemePreview';
import { setLocale, translate } from '../shell/copy';
import { byText, click, installShell, mount, removeShell, settle, unmount } from '../test-support/fake-shell';
import { CataloguePage } from './CataloguePage';
import { GalleryPage } from './GalleryPage';
import { SettingsHost, type SettingsHostProps } from './SettingsHost';
import { ThemePage } from './ThemePage';
import { TitlesPage } from './TitlesPage';

const BASE = 'https://proj.supabase.co';
const SIGNED_IN = { user: { id: 'u', email: 'u@x.io' }, access_token: 't', refresh_token: 'r', expires_at: 4_000_000_000 };

let root: HTMLElement | undefined;

const hostProps = (page: string, extra: Partial<SettingsHostProps> = {}): SettingsHostProps => ({
  page,
  locale: 'en',
  themeId: 'default',
  composioPayload: null,
  onStatus: () => {},
  onApplyTheme: () => {},
  onOpenShop: () => {},
  onClose: () => {},
  ...extra,
});

/** A shell with a backend that answers each function path from the table (status 200). */
async function startCloud(session: unknown, replies: Record<string, unknown> = {}) {
  installShell({
    load_session: session,
    load_cloud_config: { supabase_url: BASE, supabase_publishable_key: 'pk' },
    save_session: {},
    cloud_fetch: (a: Record<string, unknown>) => {
      const path = String(a.url).replace(`${BASE}/functions/v1`, '');
      const key = Object.keys(replies).find((p) => path.startsWith(p));
      return key ? fetchReply(200, replies[key]) : fetchReply(503, {});
    },
  });
  await initCloud();
}

const texts = (selector: string) => Array.from(root!.querySelectorAll(selector)).map((e) => e.textContent?.trim());

beforeEach(() => {
  setLocale('en');
  vi.stubGlobal('fetch', vi.fn(async () => new Response('', { status: 404 })));
  resetCloudForTests();
  resetPlayerForTests();
  resetFeatureFlagsForTests();
  catalogue.resetCatalogueForTests();
  for (const [id, Panel] of [['theme', ThemePage], ['gallery', GalleryPage], ['titles', TitlesPage], ['shop', CataloguePage]] as const) {
    registerShellPage({ id, Panel });
  }
});

afterEach(async () => {
  if (root) await unmount(root);
  root = undefined;
  removeShell();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

describe('theme page', () => {
  it('opens on the current theme’s family with its apply button disabled', async () => {
    await startCloud({});
    const applied: string[] = [];
    root = await mount(<SettingsHost {...hostProps('theme', { themeId: 'paper', onApplyTheme: (id) => applied.push(id) })} />);
    await settle();
    expect(root.querySelector('.tab.active')?.getAttribute('data-tab')).toBe('cartoon');
    expect(Array.from(root.querySelectorAll('.theme-card')).map((c) => c.getAttribute('data-theme'))).toEqual(['paper', 'chalk', 'cat_forest']);
    const button = (id: string) => root!.querySelector<HTMLButtonElement>(`[data-theme="${id}"] button`)!;
    expect([button('paper').disabled, button('chalk').disabled]).toEqual([true, false]);
    await click(button('chalk'));
    expect(applied).toEqual(['chalk']);
  });

  it('the dark tab lists the 16 dark themes in the known order', async () => {
    await startCloud({});
    root = await mount(<SettingsHost {...hostProps('theme')} />);
    await click(root.querySelector('[data-tab="dark"]'));
    const shown = Array.from(root.querySelectorAll('.theme-card')).map((c) => c.getAttribute('data-theme'));
    expect(shown).toEqual(KNOWN_THEME_IDS.filter((id) => themeFamily(id) === 'dark'));
    expect(shown).toHaveLength(16);
  });

  it('a failed catalogue is said on the shop, which needs it, not on the theme and gallery pages, which work without it', async () => {
    await startCloud({});
    const load = vi.spyOn(catalogue, 'loadCatalogue').mockResolvedValue({ ok: false, items: [], error: 'offline' });
    for (const page of ['theme', 'gallery']) {
      root = await mount(<SettingsHost {...hostProps(page)} />);
      await settle();
      expect(root.querySelector('.load-error'), page).toBeNull();
      await unmount(root);
    }
    root = await mount(<SettingsHost {...hostProps('theme')} />);
    await settle();
    expect(root.querySelectorAll('.theme-card').length).toBeGreaterThan(0);
    await unmount(root);
    root = await mount(<SettingsHost {...hostProps('shop')} />);
    await settle();
    expect(root.querySelector('.load-error span')?.textContent).toBe(translate('shop.status.catalog_failed', 'offline'));
    const loads = load.mock.calls.length;
    await click(byText(root, 'button', translate('shop.sync')));
    await settle();
    expect(load).toHaveBeenCalledTimes(loads + 1);
  });
});

describe('theme preview', () => {
  it('draws from the preview colours, else from the resolved theme once it answers', async () => {
    let answer!: (doc: unknown) => void;
    vi.spyOn(loader, 'resolveTheme').mockReturnValue(new Promise((r) => (answer = r)) as never);
    root = await mount(
      <div>
        <ThemePreview themeId="skin_mist" preview={{ office_bg: '112233', office_accent: 'bad' }} />
        <ThemePreview themeId="forest" />
      </div>,
    );
    const frames = () => Array.from(root!.querySelectorAll<HTMLElement>('.theme-window-preview')).map((e) => e.style.background);
    expect(frames()).toEqual(['#112233', '#e2e8f0']);
    answer({ colors: { office_bg: '#0a0b0c' } });
    await settle();
    expect(frames()).toEqual(['#112233', '#0a0b0c']);
    expect(loader.resolveTheme).toHaveBeenCalledWith('forest');
  });

  it('the chalk theme shows its picture, and the miniature when the picture fails', async () => {
    vi.spyOn(loader, 'resolveTheme').mockResolvedValue({});
    root = await mount(<ThemePreview themeId="chalk" />);
    const img = root.querySelector('img')!;
    expect(img.getAttribute('src')).toBe('/assets/themes/hover-chalk.png');
    img.dispatchEvent(new Event('error'));
    await settle();
    expect(root.querySelector('.theme-window-preview')).not.toBeNull();
  });
});

describe('catalogue page', () => {
  it('shows the light themes first, objects on their tab, and the error with the backend down', async () => {
    await startCloud({});
    const statuses: [string, string][] = [];
    vi.spyOn(catalogue, 'loadCatalogue').mockResolvedValueOnce({
      ok: true,
      items: [
        catalogue.productToItem({ id: 'mist', name_en: 'Mist' }),
        catalogue.productToItem({ id: 'neon_dark', name_en: 'Neon' }),
        catalogue.productToItem({ id: 'object_pen', product_kind: 'object', name_en: 'Pen' }),
      ],
    });
    root = await mount(<SettingsHost {...hostProps('shop', { onStatus: (t, k) => statuses.push([t, k]) })} />);
    await settle();
    expect(texts('.theme-card strong')).toEqual(['Mist']);
    await click(root.querySelector('[data-tab="object"]'));
    expect(texts('.object-card strong')).toEqual(['Pen']);
    expect(statuses[0]).toEqual([translate('shop.loading'), 'info']);
    expect(statuses.at(-1)![1]).toBe('ok');

    vi.spyOn(catalogue, 'loadCatalogue').mockResolvedValueOnce({ ok: false, items: [], error: 'HTTP 503' });
    await click(byText(root, 'button', translate('shop.sync')));
    await settle();
    expect(statuses.at(-1)).toEqual([translate('shop.status.catalog_failed', 'HTTP 503'), 'err']);
    expect(root.querySelector('.load-error span')?.textContent).toBe(translate('shop.status.catalog_failed', 'HTTP 503'));
  });
});

describe('gallery', () => {
  it('names objects by locale, then id, then position', async () => {
    await startCloud({});
    applyGameConfig({ objects: [{ name_zh: '筆', name_en: 'Pen' }, { id: 'mug' }, {}] });
    root = await mount(<SettingsHost {...hostProps('gallery')} />);
    await settle();
    expect(texts('.object-card strong')).toEqual(['Pen', 'mug', '#3']);
  });

  it('with its flag off shows only the heading, the hint and the back button', async () => {
    await startCloud({});
    applyGameConfig({ feature_flags: [{ key: 'gallery_objects', enabled: false }], objects: [{ id: 'mug' }] });
    root = await mount(<SettingsHost {...hostProps('gallery')} />);
    await settle();
    expect([texts('h2'), texts('.panel-head p'), texts('button'), root.querySelectorAll('.object-card').length]).toEqual([
      [translate('settings.gallery')],
      [translate('settings.gallery_hint')],
      [translate('n8n.back')],
      0,
    ]);
  });
});

describe('titles page', () => {
  it('signed out asks for a sign-in and shows no progress', async () => {
    await startCloud({});
    root = await mount(<SettingsHost {...hostProps('titles')} />);
    await settle();
    expect(texts('.titles-status')).toEqual([translate('titles.need_login')]);
  });

  it('shows progress, masks a hidden stamp until it is unlocked', async () => {
    const items = [
      { id: 'a', name_en: 'First', condition_en: 'Say hi', unlocked: true, category: 'daily' },
      { id: 'b', name_en: 'Secret', condition_en: 'Find it', hidden: true, category: 'nope' },
      { id: 'c', name_en: 'Shown', condition: 'Found', hidden: true, owned: true },
    ];
    await startCloud(SIGNED_IN, { '/skin-admin/player/achievements': { ok: true, items } });
    root = await mount(<SettingsHost {...hostProps('titles')} />);
    await settle(10);
    expect(texts('.titles-status')).toEqual([translate('titles.progress', 2, 3)]);
    expect(texts('.stamp-name')).toEqual(['First', translate('titles.hidden_name'), 'Shown']);
    expect(texts('.stamp-category')).toEqual([translate('titles.category.daily'), 'nope']);
    const stamps = Array.from(root.querySelectorAll('.stamp'));
    expect(stamps.map((s) => s.className.includes('unlocked'))).toEqual([true, false, true]);
    expect(stamps[1].textContent).toContain(translate('titles.hidden_hint'));
    expect(stamps[2].textContent).toContain('Found');
  });

  it('a refused fetch shows its error', async () => {
    await startCloud(SIGNED_IN, {});
    root = await mount(<SettingsHost {...hostProps('titles')} />);
    await settle(10);
    expect(texts('.titles-status')[0]).toBe(translate('shop.status.catalog_failed', translate('errors.http_status', 503)));
  });
});

describe('account page', () => {
  it.each([
    ['the toolkit count', () => translate('connectors.loaded', 12, 3), true],
    ['another status', () => translate('connectors.login_opened'), false],
    ['the count message cut short', () => translate('connectors.loaded', 12, 3).slice(0, -2), false],
    ['the count message with more after it', () => `${translate('connectors.loaded', 12, 3)}!`, false],
  ])('%s', (_name, status, hidden) => {
    expect(isToolkitCountStatus(status())).toBe(hidden);
  });

  it('signed out: the sign-in button, no warning while configured, no count status', async () => {
    await startCloud({});
    const signIn = vi.fn();
    root = await mount(
      <AccountPanel status={translate('connectors.loaded', 12, 3)} busy={false} onSignIn={signIn} onSignOut={() => {}} />,
    );
    expect(texts('h2')).toEqual([translate('account.sign_in')]);
    expect(texts('.account-line')).toEqual([`${translate('connectors.google')}: ${translate('connectors.signed_out')}`]);
    expect(texts('.status')).toEqual([]);
    await click(byText(root, 'button', translate('account.sign_in')));
    expect(signIn).toHaveBeenCalledOnce();
  });
});

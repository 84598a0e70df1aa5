import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { render } from 'preact';
import { act } from 'preact/test-utils';
import { registerShellPage, shellPage } from '../agents/pages';
import * as account from '../cloud/account';
import * as theme from '../cloud/theme';
import { setLocale, translate } from '../shell/copy';
import { byText, click, installShell, mount, removeShell, settle, unmount } from '../test-support/fake-shell';
import { requireSettingsContext, type SettingsPageContext } from './context';
import { registerSettingsPages, SETTINGS_PAGES } from './pages';
import { SettingsHost, type SettingsHostProps } from './SettingsHost';
import { SettingsRail, type SettingsRailProps } from './SettingsRail';

let seen: SettingsPageContext | null = null;
function Probe() {
  seen = requireSettingsContext();
  return <p class="probe">{seen.loadError}</p>;
}

/** A reply the test answers when it chooses. */
function deferred<T>() {
  let resolve!: (v: T) => void;
  const promise = new Promise<T>((r) => (resolve = r));
  return { promise, resolve };
}

let root: HTMLElement | undefined;
const hostProps = (page: string, extra: Partial<SettingsHostProps> = {}): SettingsHostProps => ({
  page,
  locale: 'en',
  themeId: 'neon_dark',
  composioPayload: null,
  onStatus: () => {},
  onApplyTheme: () => {},
  onOpenShop: () => {},
  onClose: () => {},
  ...extra,
});
const redraw = (props: SettingsHostProps) => act(() => render(<SettingsHost {...props} />, root!));

beforeEach(() => {
  setLocale('en');
  registerSettingsPages();
  for (const id of ['theme', 'gallery', 'titles']) registerShellPage({ id, Panel: Probe });
});
afterEach(async () => {
  if (root) await unmount(root);
  root = undefined;
  removeShell();
  vi.restoreAllMocks();
  seen = null;
});

describe('registerSettingsPages', () => {
  it('enters the ten shell pages once, whatever the number of calls', () => {
    registerSettingsPages();
    // a second call replaced nothing: the panels entered since are still there
    expect(shellPage('theme')!.Panel).toBe(Probe);
    expect(SETTINGS_PAGES.map((p) => p.id)).toEqual([
      'account', 'theme', 'gallery', 'titles', 'connectors', 'shop', 'api_keys', 'chat', 'first_run', 'settings_rail',
    ]);
    expect(shellPage('account')).toMatchObject({ kind: 'shell', layout: 'exclusive' });
    expect(shellPage('account')!.Panel).toBeUndefined();
    expect(shellPage('connectors')).toMatchObject({ flag: 'connector', layout: 'exclusive' });
    expect(shellPage('settings_rail')!.layout).toBe('rail');
  });

  it('a page used outside the host fails loudly', async () => {
    root = document.createElement('div');
    expect(() => render(<Probe />, root!)).toThrow('settings page must render inside SettingsHost');
  });
});

describe('SettingsHost', () => {
  it('starts the family tab at the theme in use and offers that family’s built-in themes', async () => {
    vi.spyOn(theme, 'loadShopCatalogue').mockResolvedValue({ ok: true, items: [] });
    root = await mount(<SettingsHost {...hostProps('theme')} />);
    await settle();
    expect(seen!.themeFamilyTab).toBe('dark');
    expect(seen!.ownedThemes.slice(0, 3)).toEqual(['tavern', 'neon_dark', 'questui']);
    await act(() => seen!.setThemeFamilyTab('cartoon'));
    expect(seen!.ownedThemes).toEqual(['paper', 'chalk', 'cat_forest']);
  });

  it('drops a catalogue answer that arrives after the page moved on, and loads once per page', async () => {
    const first = deferred<{ ok: boolean; items: never[]; error?: string }>();
    const load = vi.spyOn(theme, 'loadShopCatalogue').mockReturnValueOnce(first.promise).mockResolvedValue({ ok: true, items: [] });
    root = await mount(<SettingsHost {...hostProps('theme')} />);
    await redraw(hostProps('gallery'));
    await settle();
    const revision = seen!.revision;
    first.resolve({ ok: false, items: [], error: 'late and stale' });
    await settle();
    expect([load.mock.calls.length, seen!.loadError, seen!.revision]).toEqual([2, '', revision]);
  });

  it('shows "Check failed" for a refusal without a reason, and retryLoad clears it and loads again', async () => {
    const load = vi
      .spyOn(theme, 'loadShopCatalogue')
      .mockResolvedValueOnce({ ok: false, items: [] })
      .mockResolvedValue({ ok: true, items: [] });
    root = await mount(<SettingsHost {...hostProps('gallery')} />);
    await settle();
    expect(root!.querySelector('.probe')!.textContent).toBe('Check failed');
    await act(() => seen!.retryLoad());
    await settle();
    expect([load.mock.calls.length, root!.querySelector('.probe')!.textContent]).toEqual([2, '']);
  });

  it('loads the titles again when the locale changes while they are open', async () => {
    const titles = vi.spyOn(account, 'fetchAchievements').mockResolvedValue(undefined);
    root = await mount(<SettingsHost {...hostProps('titles')} />);
    await redraw(hostProps('titles', { locale: 'zh-TW' }));
    await settle();
    expect(titles.mock.calls).toEqual([['en'], ['zh-TW']]);
  });

  it('shows nothing for a page without a panel', async () => {
    root = await mount(<SettingsHost {...hostProps('account')} />);
    expect(root!.innerHTML).toBe('');
  });
});

describe('SettingsRail', () => {
  const railProps = (extra: Partial<SettingsRailProps> = {}): SettingsRailProps => ({
    collapsed: false,
    overlay: 'none',
    connectorsEnabled: true,
    onOpenPage: () => {},
    onLocale: () => {},
    onBack: () => {},
    version: '2.2.33',
    cloudVersion: '',
    updateStatus: '',
    updateUrl: '',
    updating: false,
    onCheckUpdate: () => {},
    onApplyUpdate: () => {},
    ...extra,
  });
  const cells = () => Array.from(root!.querySelectorAll('.station-grid .station-cell')).map((c) => c.textContent);

  it('lists its views and pages in order, Connectors only while enabled, the open page active', async () => {
    root = await mount(<SettingsRail {...railProps({ overlay: 'api_keys' })} />);
    expect(cells()).toEqual(['Language', 'Mine', 'Connectors', 'Manage APIs', 'Shop', 'About']);
    expect(root!.querySelector('.station-cell.active')!.textContent).toBe('Manage APIs');
    await act(() => render(<SettingsRail {...railProps({ connectorsEnabled: false })} />, root!));
    expect(cells()).toEqual(['Language', 'Mine', 'Manage APIs', 'Shop', 'About']);
  });

  it('collapsed, shows only the way back', async () => {
    const onBack = vi.fn();
    root = await mount(<SettingsRail {...railProps({ collapsed: true, onBack })} />);
    expect(cells()).toEqual(['‹']);
    expect(root!.querySelector('.util-grid .station-cell')!.getAttribute('title')).toBe('Back to settings');
    await click(root!.querySelector('.station-cell'));
    expect(onBack).toHaveBeenCalledOnce();
  });

  it('hands the chosen language to the root even when it is already in use', async () => {
    const onLocale = vi.fn();
    root = await mount(<SettingsRail {...railProps({ onLocale })} />);
    await click(byText(root!, '.station-cell', 'Language'));
    expect(root!.querySelector('.station-cell.active')!.textContent).toBe('English');
    await click(byText(root!, '.station-cell', 'English'));
    await click(byText(root!, '.station-cell', '繁體中文'));
    expect(onLocale.mock.calls).toEqual([['en'], ['zh-TW']]);
  });

  it('keeps its view while pages open from it, and the mine view opens the collection pages', async () => {
    const onOpenPage = vi.fn();
    root = await mount(<SettingsRail {...railProps({ onOpenPage })} />);
    await click(byText(root!, '.station-cell', 'Mine'));
    expect(cells()).toEqual(['Collection', 'Titles', 'Theme']);
    await click(byText(root!, '.station-cell', 'Titles'));
    expect([onOpenPage.mock.calls, cells()]).toEqual([[['titles']], ['Collection', 'Titles', 'Theme']]);
    await click(root!.querySelector('.nav-btn.back'));
    expect(cells()[0]).toBe('Language');
  });
});

describe('about view', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  const about = async (answers: Record<string, unknown>, extra: Partial<SettingsRailProps> = {}) => {
    const shell = installShell(answers);
    root = await mount(
      <SettingsRail
        collapsed={false}
        overlay="none"
        connectorsEnabled
        onOpenPage={() => {}}
        onLocale={() => {}}
        onBack={() => {}}
        version="2.2.33"
        cloudVersion=""
        updateStatus=""
        updateUrl=""
        updating={false}
        onCheckUpdate={() => {}}
        onApplyUpdate={() => {}}
        {...extra}
      />,
    );
    await click(byText(root!, '.station-cell', 'About'));
    await act(async () => {
      await vi.advanceTimersByTimeAsync(0);
    });
    return shell;
  };
  const lines = () => Array.from(root!.querySelectorAll('.about-view p')).map((p) => p.textContent);
  const runtimeButton = () => root!.querySelectorAll<HTMLButtonElement>('.about-group')[1].querySelector('button')!;

  it('says what is not known, and reports the native refusal of a runtime update', async () => {
    window.confirm = vi.fn(() => true);
    await about({ launch_hermes_update: { ok: false, error: 'Hermes 尚未安裝' } });
    expect(lines()).toEqual([
      'App version: 2.2.33',
      'Latest cloud version: not installed / unknown',
      'Hermes Agent version: not installed / unknown',
    ]);
    expect(byText(root!, 'button', 'Update app')).toBeNull();
    await click(runtimeButton());
    await act(async () => {
      await vi.advanceTimersByTimeAsync(0);
    });
    expect(lines().at(-1)).toBe('Could not start update: The partner engine is not installed yet.');
    expect(runtimeButton().disabled).toBe(false);
  });

  it('polls every two seconds while shown, holds the button during an update, and stops when left', async () => {
    let hold = false;
    window.confirm = vi.fn(() => true);
    const shell = await about({
      hermes_agent_version: () => ({ version: '0.9.1', hold }),
      launch_hermes_update: () => {
        hold = true;
        return { ok: true };
      },
    });
    expect(lines()).toContain('Hermes Agent version: 0.9.1');
    await click(runtimeButton());
    await act(async () => {
      await vi.advanceTimersByTimeAsync(2000);
    });
    expect([runtimeButton().textContent, runtimeButton().disabled]).toEqual(['Updating…', true]);
    hold = false;
    await act(async () => {
      await vi.advanceTimersByTimeAsync(2000);
    });
    expect([runtimeButton().textContent, runtimeButton().disabled]).toEqual(['Update Hermes', false]);
    expect(lines().at(-1)).toMatch(/^Gateway closed and update terminal opened/);
    const polls = shell.argsOf('hermes_agent_version').length;
    expect(polls).toBe(3);
    await click(root!.querySelector('.nav-btn.back'));
    await act(async () => {
      await vi.advanceTimersByTimeAsync(10_000);
    });
    expect(shell.argsOf('hermes_agent_version').length).toBe(polls);
  });

  it('says the version is loading while its read waits, offers no update meanwhile, and never reads twice at once', async () => {
    const reads: ((v: unknown) => void)[] = [];
    const shell = await about({ hermes_agent_version: () => new Promise((r) => reads.push(r)) });
    expect(lines()).toContain(`Hermes Agent version: ${translate('settings.version_loading')}`);
    expect(runtimeButton().disabled).toBe(true);
    await act(async () => {
      await vi.advanceTimersByTimeAsync(10_000);
    });
    expect(shell.argsOf('hermes_agent_version').length).toBe(1);
    await act(async () => {
      reads[0]({ version: '0.9.1' });
      await vi.advanceTimersByTimeAsync(0);
    });
    expect(lines()).toContain('Hermes Agent version: 0.9.1');
    expect(runtimeButton().disabled).toBe(false);
    await act(async () => {
      await vi.advanceTimersByTimeAsync(1999);
    });
    expect(shell.argsOf('hermes_agent_version').length).toBe(1);
    await act(async () => {
      await vi.advanceTimersByTimeAsync(1);
    });
    expect(shell.argsOf('hermes_agent_version').length).toBe(2);
  });

  it('asks first and calls nothing when declined', async () => {
    window.confirm = vi.fn(() => false);
    const shell = await about({ hermes_agent_version: { version: '1' } });
    await click(runtimeButton());
    expect(shell.names()).not.toContain('launch_hermes_update');
  });

  it('offers "Update app" once a check found an address, disabled while it applies', async () => {
    await about({}, { cloudVersion: '2.3.0', updateUrl: 'https://files.example/q.deb', updating: true, updateStatus: 'Updating…' });
    const apply = byText(root!, 'button', 'Updating…') as HTMLButtonElement;
    expect([lines()[1], apply.disabled]).toEqual(['Latest cloud version: 2.3.0', true]);
  });
});

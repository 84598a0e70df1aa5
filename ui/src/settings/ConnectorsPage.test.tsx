import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { render } from 'preact';
import { act } from 'preact/test-utils';
import * as account from '../cloud/account';
import * as connectors from '../cloud/connectors';
import { findAuthUrl, connectionsBySlug, toolkitLogoUrls, normalizeToolkits, TOOLKIT_LOGO_BASE, type Toolkit } from '../cloud/connectors';
import { setLocale } from '../shell/copy';
import { byText, click, installShell, mount, removeShell, settle, typeInto, unmount } from '../test-support/fake-shell';
import { ConnectorsPage, shownToolkits } from './ConnectorsPage';

beforeEach(() => setLocale('en'));

describe('service replies', () => {
  it('reads toolkits from the first list it finds, normalising slugs and dropping those without one', () => {
    const element = { toolkit_slug: ' GitHub ', meta: { name: 'GitHub', description: 'Code', logo: 'https://x/gh.png' } };
    expect(normalizeToolkits({ data: { toolkits: [element, { name: 'no slug' }] } })).toEqual([
      { slug: 'github', name: 'GitHub', description: 'Code', logo: 'https://x/gh.png' },
    ]);
    expect(normalizeToolkits({ items: [{ slug: 'gmail' }], toolkits: [{ slug: 'later' }] }).map((k) => k.name)).toEqual(['gmail']);
    expect(normalizeToolkits({ result: [{ meta: { slug: 'notion' }, meta_description: 'Pages' }] })).toEqual([
      { slug: 'notion', name: 'notion', description: 'Pages', logo: '' },
    ]);
    expect(normalizeToolkits({ items: { items: [{ slug: 'slack' }] } }).map((k) => k.slug)).toEqual(['slack']);
    expect(normalizeToolkits({ ok: false, error: 'x' })).toEqual([]);
  });

  it('maps connections by toolkit slug, a later one replacing an earlier one', () => {
    expect(
      connectionsBySlug({
        data: {
          connected_accounts: [
            { id: 'a1', toolkit: { slug: 'GMAIL' }, status: 'INITIATED' },
            { connected_account_id: 'a2', toolkit_slug: 'gmail', connection_status: 'active', is_disabled: false },
            { id: 'a3', meta: { slug: 'slack' } },
          ],
        },
      }),
    ).toEqual({
      gmail: { id: 'a2', toolkit_slug: 'gmail', status: 'active', is_disabled: false },
      slack: { id: 'a3', toolkit_slug: 'slack', status: 'UNKNOWN', is_disabled: false },
    });
  });

  it.each([
    ['the top level, skipping other schemes', { redirect_url: 'ftp://x', url: 'https://auth.example/1' }, 'https://auth.example/1'],
    ['inside data', { data: { redirectUrl: 'https://auth.example/2' } }, 'https://auth.example/2'],
    ['inside data of data', { data: { data: { link: 'https://auth.example/3' } } }, 'https://auth.example/3'],
    ['a plain http address is not opened', { redirect_url: 'http://auth.example/4', data: { url: 'httpx://y' } }, ''],
    ['script addresses are not opened', { data: {}, link: 'javascript:alert(1)' }, ''],
    ['members of the wrong type', { url: 7, data: [] }, ''],
  ])('authorisation address: %s', (_name, reply, expected) => {
    expect(findAuthUrl(reply)).toBe(expected);
  });

  it('tries the service logo by slug, then without underscores, then the toolkit’s own', () => {
    expect(toolkitLogoUrls(' Google_Drive ', 'https://cdn.example/gd.svg')).toEqual([
      `${TOOLKIT_LOGO_BASE}google_drive`,
      `${TOOLKIT_LOGO_BASE}googledrive`,
      'https://cdn.example/gd.svg',
    ]);
    expect(toolkitLogoUrls('slack', '/relative.png')).toEqual([`${TOOLKIT_LOGO_BASE}slack`]);
    expect(toolkitLogoUrls('slack', 'http://cdn.example/s.png')).toEqual([`${TOOLKIT_LOGO_BASE}slack`]);
    expect(toolkitLogoUrls('a b/c', '')).toEqual([`${TOOLKIT_LOGO_BASE}a%20b%2Fc`]);
  });

  it('answers signed out without a request', async () => {
    const shell = installShell({});
    expect(await connectors.listToolkits()).toMatchObject({ ok: false, error: 'Sign in with Google first', requires_login: true });
    expect(await connectors.startComposioCallback()).toEqual({ ok: false, error: 'Sign in with Google first' });
    expect(shell.calls).toEqual([]);
    removeShell();
  });
});

describe('shownToolkits', () => {
  const kits: Toolkit[] = ['googledrive', 'gmail', 'github', 'slack'].map((slug) => ({
    slug,
    name: slug === 'googledrive' ? 'Drive' : slug,
    description: '',
    logo: '',
  }));
  const conns = connectionsBySlug({
    items: [
      { id: '1', toolkit_slug: 'gmail', status: 'active' },
      { id: '2', toolkit_slug: 'github', status: 'ACTIVE', is_disabled: true },
      { id: '3', toolkit_slug: 'slack', status: 'FAILED' },
    ],
  });
  it.each([
    ['', 'all', ['googledrive', 'gmail', 'github', 'slack']],
    ['', 'connected', ['gmail']],
    ['', 'attention', ['github', 'slack']],
    ['GOOGLE', 'all', ['googledrive']],
    ['drive google', 'all', ['googledrive']],
    ['g.*', 'all', []],
    ['drive', 'connected', []],
  ] as const)('search %j with filter %s', (search, filter, slugs) => {
    expect(shownToolkits(kits, conns, search, filter).map((k) => k.slug)).toEqual(slugs);
  });
});

describe('ConnectorsPage', () => {
  let root: HTMLElement;
  let status: [string, string][];
  afterEach(async () => {
    await unmount(root);
    removeShell();
    vi.restoreAllMocks();
    vi.useRealTimers();
  });

  const signedIn = (kits: object, conns: object) => {
    vi.spyOn(account, 'isCloudConfigured').mockReturnValue(true);
    vi.spyOn(account, 'isSignedIn').mockReturnValue(true);
    vi.spyOn(account, 'signedInEmail').mockReturnValue('ada@example.com');
    return {
      toolkits: vi.spyOn(connectors, 'listToolkits').mockImplementation(async () => ({ ok: true, ...kits })),
      connections: vi.spyOn(connectors, 'listConnections').mockImplementation(async () => ({ ok: true, ...conns })),
    };
  };
  const open = async (payload: Record<string, unknown> | null = null) => {
    status = [];
    root = await mount(<ConnectorsPage onStatus={(t, k) => status.push([t, k])} composioPayload={payload} />);
    await settle();
  };

  it('without a known backend offers the backend form, refusing an address that is not https', async () => {
    const shell = installShell({ save_cloud_config: (a: Record<string, unknown>) => {
      if (!String(a.supabaseUrl).startsWith('https://')) throw new Error('invalid cloud config');
      return null;
    } });
    vi.spyOn(account, 'isCloudConfigured').mockReturnValue(false);
    await open();
    const [url, key] = Array.from(root.querySelectorAll('.connector-setup input'));
    await typeInto(url, 'http://abc.supabase.co');
    await typeInto(key, 'sb_publishable_x');
    await click(byText(root, 'button', 'Save connection settings'));
    await settle();
    expect(status).toEqual([['enter a valid Project URL and Publishable key', 'err']]);
    await typeInto(url, 'https://abc.supabase.co/');
    await click(byText(root, 'button', 'Save connection settings'));
    await settle();
    expect(status.at(-1)).toEqual(['Save connection settings', 'ok']);
    expect(shell.argsOf('save_cloud_config').at(-1)).toEqual({ supabaseUrl: 'https://abc.supabase.co/', supabasePublishableKey: 'sb_publishable_x' });
    // signed out, the list cannot be refreshed
    expect((byText(root, 'button', 'Refresh tools') as HTMLButtonElement).disabled).toBe(true);
  });

  it('loads the toolkits and their states, counts the connected ones and clears the status line', async () => {
    signedIn(
      { items: [{ slug: 'gmail', name: 'Gmail' }, { slug: 'github', name: 'GitHub', description: 'Repos' }, { slug: 'x_tool', name: '' }] },
      { items: [{ id: 'c1', toolkit_slug: 'gmail', status: 'ACTIVE' }] },
    );
    await open();
    expect(root.textContent).toContain('Google: ada@example.com');
    expect(root.textContent).toContain('loaded 3 toolkits · 1 connected');
    const card = (slug: string) => root.querySelector(`.connector-card[data-slug="${slug}"]`)!;
    expect(card('gmail').querySelector('.connector-action')!.className).toContain(' on');
    expect(card('gmail').querySelector('.connector-action')!.getAttribute('title')).toBe('Disconnect');
    expect(card('gmail').querySelector('.connector-desc')!.textContent).toBe('Read, search, and organize Gmail messages.');
    expect(card('github').querySelector('.connector-desc')!.textContent).toBe('Repos');
    expect(card('x_tool').querySelector('.connector-desc')!.textContent).toBe('Connect through Composio');
    expect(status).toEqual([['', 'info']]);
  });

  it('shows a failed toolkit list under the grid and in the status line', async () => {
    const spies = signedIn({}, { items: [] });
    spies.toolkits.mockResolvedValue({ ok: false });
    await open();
    expect(root.textContent).toContain('Could not load Composio tools: Quorvinelda cloud service is not configured');
    expect(status.at(-1)![0]).toBe(
      'Could not load Composio tools: The toolkit catalog is empty. Confirm Composio toolkits are synced and approved in admin.',
    );
  });

  it('keeps the earlier connection states when their list fails', async () => {
    const spies = signedIn({ items: [{ slug: 'gmail' }] }, { items: [{ id: 'c1', toolkit_slug: 'gmail', status: 'ACTIVE' }] });
    await open();
    spies.connections.mockResolvedValue({ ok: false, error: 'timeout' });
    await click(byText(root, 'button', 'Refresh tools'));
    await settle();
    expect(status.at(-1)).toEqual(['Could not load connection status：timeout', 'err']);
    expect(root.querySelector('.connector-action.on')).not.toBeNull();
  });

  it('cancels the callback listener when the service gives no authorisation address', async () => {
    signedIn({ items: [{ slug: 'notion', name: 'Notion' }] }, { items: [] });
    vi.spyOn(connectors, 'startComposioCallback').mockResolvedValue({ ok: true, callback_url: 'http://127.0.0.1:39147/cb' });
    const link = vi.spyOn(connectors, 'createConnectionLink').mockResolvedValue({ ok: true, data: {} });
    const cancel = vi.spyOn(connectors, 'cancelBrowserCallback').mockResolvedValue();
    await open();
    await click(root.querySelector('.connector-action'));
    await settle();
    expect(link).toHaveBeenCalledWith('notion', 'http://127.0.0.1:39147/cb');
    expect(cancel).toHaveBeenCalledOnce();
    expect(status.slice(-2)).toEqual([
      ['Opening authorization for Notion…', 'info'],
      ['The service did not return an authorization URL', 'err'],
    ]);
  });

  it('after a callback says so, loads, and loads once more a moment later', async () => {
    vi.useFakeTimers();
    const spies = signedIn({ items: [{ slug: 'gmail' }] }, { items: [] });
    status = [];
    root = await mount(<ConnectorsPage onStatus={(t, k) => status.push([t, k])} composioPayload={null} />);
    await act(async () => {
      await vi.advanceTimersByTimeAsync(0);
    });
    const before = spies.toolkits.mock.calls.length;
    await act(() => render(<ConnectorsPage onStatus={(t, k) => status.push([t, k])} composioPayload={{ ok: true }} />, root));
    await act(async () => {
      await vi.advanceTimersByTimeAsync(0);
    });
    expect(status).toContainEqual(['connected — refreshing status…', 'ok']);
    expect(spies.toolkits.mock.calls.length).toBe(before + 1);
    await act(async () => {
      await vi.advanceTimersByTimeAsync(1500);
    });
    expect(spies.toolkits.mock.calls.length).toBe(before + 2);
  });
});

// The application root as the user meets it, on a stand-in shell: what the office shows and what
// it asks the native side for after the boot, a sign-in, the wizard and the health probes.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { installShell, mount, removeShell, settle, unmount, type Answer } from '../test-support/fake-shell';

const cloud = vi.hoisted(() => ({ signedIn: false }));
vi.mock('../cloud/account', async (importOriginal) => {
  const real = await importOriginal<typeof import('../cloud/account')>();
  return {
    ...real,
    exchangeAuthCode: vi.fn(async () => {
      cloud.signedIn = true;
      return true;
    }),
    refreshAccount: vi.fn(async () => {}),
  };
});
vi.mock('../cloud/theme', async (importOriginal) => {
  const real = await importOriginal<typeof import('../cloud/theme')>();
  return { ...real, applyThemeById: vi.fn(real.applyThemeById) };
});

import { applyThemeById } from '../cloud/theme';
import { App } from './App';

afterEach(() => {
  removeShell();
  vi.mocked(applyThemeById).mockClear();
  document.body.innerHTML = '';
});

/** The answers of a profile past the wizard whose master answers at once. */
function officeAnswers(extra: Record<string, Answer> = {}): Record<string, Answer> {
  return {
    load_settings: { locale: 'en' },
    save_settings: null,
    needs_first_run: false,
    ensure_install_id: 'install-1',
    list_agents: { agents: [] },
    start_master_gateway: { ok: true },
    start_quorvinelda_bridge: { ok: true },
    ensure_browser_use: { ok: true },
    probe_agent_health: { online: true, gateway_online: true, configured: true, provider: 'custom', model: 'm' },
    probe_local_health: { ok: true },
    ...extra,
  };
}

async function office(extra: Record<string, Answer> = {}) {
  const shell = installShell(officeAnswers(extra));
  const root = await mount(<App />);
  await settle(20);
  return { shell, root };
}

describe('the application root', () => {
  it('applies the chosen theme again after an interactive sign-in', async () => {
    const { shell, root } = await office({ load_settings: { locale: 'en', themeId: 'tavern' } });
    vi.mocked(applyThemeById).mockClear();
    shell.emit('oauth-code', { code: 'c', code_verifier: 'v' });
    await settle(20);
    expect(vi.mocked(applyThemeById).mock.calls.map((c) => c[0])).toEqual(['tavern']);
    await unmount(root);
  });
});

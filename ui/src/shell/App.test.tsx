// The application root as the user meets it, on a stand-in shell: what the office shows and what
// it asks the native side for after the boot, a sign-in, the wizard and the health probes.
import { act } from 'preact/test-utils';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { byText, click, deferred, installShell, mount, removeShell, settle, unmount, type Answer } from '../test-support/fake-shell';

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

// The wizard stands in as one button that finishes it; its own steps have their own tests.
vi.mock('../wizard/FirstRunWizard', () => ({
  FirstRunWizard: (props: { onFinished: () => void }) => (
    <button type="button" class="fake-wizard-finish" onClick={props.onFinished}>
      finish
    </button>
  ),
}));

import { stationPanelFor } from '../agents/station-panels';
import { registerStationPanels } from '../agents/stations';
import { applyThemeById } from '../cloud/theme';
import { registerSettingsPages } from '../settings/pages';
import { App } from './App';
import { translate } from './copy';

// The station panels and settings pages, as the page registers them before the root is mounted.
registerStationPanels(stationPanelFor);
registerSettingsPages();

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

  it('says nothing about the master until its first probe answers, then what it found', async () => {
    const probe = deferred<unknown>();
    const { root } = await office({ probe_agent_health: () => probe.promise });
    const chip = () => root.querySelector('.chip.hermes-status')!;
    expect(chip().className).toContain('unknown');
    expect(chip().textContent).toBe('●' + translate('char.status_format', 'Master', translate('runtime.connecting')));
    expect(root.querySelector('.chip-reason')).toBeNull();
    probe.resolve({ online: true, gateway_online: true, configured: true, provider: 'custom', model: 'm' });
    await settle(10);
    expect(chip().className).toContain(' on');
    expect(chip().textContent).toBe('●' + translate('runtime.agent_online', 'Master'));
    await unmount(root);
  });

  it.each([
    ['no_model', ['runtime.agent_no_model', 'Master'], true],
    ['no_key', ['runtime.agent_no_key', 'Master'], true],
    ['no_config', ['runtime.agent_no_config', 'Master'], true],
    ['not_installed', ['runtime.hermes_not_configured'], false],
    ['port_held', ['runtime.agent_port_held', 'Master', '8642'], false],
    ['', ['runtime.hermes_offline_hint', 'http://127.0.0.1:8642'], false],
  ])('a master down for %j says why under its chip and in the chat', async (reason, [key, ...args], team) => {
    const down = { online: false, gateway_online: false, configured: reason !== 'not_installed', url: 'http://127.0.0.1:8642', error: 'gateway', reason };
    const { root } = await office({ probe_agent_health: down, start_master_gateway: { ok: false } });
    const text = translate(key, ...args);
    expect(root.querySelector('.chip.hermes-status')!.textContent).toBe('●' + translate('runtime.agent_offline', 'Master'));
    const line = root.querySelector('.chip-reason')!;
    expect(line.textContent).toBe(text + (team ? translate('stations.team.name') : ''));
    expect(root.querySelector('.chat-offline-reason')?.textContent).toBe(text);
    if (team) {
      await click(line.querySelector('button'));
      await settle();
      expect(root.querySelector('.workspace.full')).not.toBeNull();
      expect(root.querySelector('.station-cell.station-team')!.className).toContain('active');
    }
    await unmount(root);
  });

  it("shows another agent's health as unknown until that agent's own probe answers", async () => {
    const writer = deferred<unknown>();
    const { root, shell } = await office({
      list_agents: { items: [{ id: 'Hermes', name: 'Master', master: true }, { id: 'writer', name: 'Writer' }] },
      probe_agent_health: (args: Record<string, unknown>) =>
        args.agentId === 'writer' ? writer.promise : { online: true, gateway_online: true, configured: true, model: 'm' },
      switch_agent: { ok: true },
    });
    expect(root.querySelector('.chip.hermes-status')!.className).toContain(' on');
    await click(root.querySelector(`[title="${translate('char.next_agent')}"]`));
    await settle();
    expect(shell.argsOf('probe_agent_health').some((a) => a.agentId === 'writer')).toBe(true);
    expect(root.querySelector('.chip.hermes-status')!.className).toContain('unknown');
    writer.resolve({ online: false, gateway_online: true, configured: true, error: 'no_key' });
    await settle(10);
    expect(root.querySelector('.chip.hermes-status')!.textContent).toBe('●' + translate('runtime.agent_offline', 'Writer'));
    expect(root.querySelector('.chip-reason')!.textContent).toContain(translate('runtime.agent_no_key', 'Writer'));
    await unmount(root);
  });

  it('shows the name given in the wizard as soon as the wizard finishes', async () => {
    let named = false;
    const { root } = await office({
      needs_first_run: true,
      list_agents: () => ({ items: [{ id: 'Hermes', name: named ? 'Ada' : 'Master', master: true }] }),
      probe_hermes_health: { online: true, configured: true },
    });
    expect(root.querySelector('.agent-name')!.textContent).toBe('Master');
    named = true; // what the wizard's last step stores
    await click(root.querySelector('.fake-wizard-finish'));
    await settle(10);
    expect(root.querySelector('.fake-wizard-finish')).toBeNull();
    expect(root.querySelector('.agent-name')!.textContent).toBe('Ada');
    await unmount(root);
  });

  it('closes a docked station with its back button or Escape, but not on an Escape typed in its text box', async () => {
    const { root } = await office({ get_it_llm_config: { ok: true }, list_all_skills: { items: [] } });
    const escape = async (target: EventTarget) => {
      await act(async () => {
        target.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
      });
    };
    const open = async () => {
      await click(root.querySelector('.station-cell.station-admin'));
      await settle();
      expect(root.querySelector('.workspace.dock')).not.toBeNull();
    };
    await open();
    await click(root.querySelector('.workspace.dock .station-head button'));
    expect(root.querySelector('.workspace.dock')).toBeNull();
    await open();
    await escape(root.querySelector('.workspace.dock textarea')!);
    expect(root.querySelector('.workspace.dock')).not.toBeNull();
    await escape(document.body);
    expect(root.querySelector('.workspace.dock')).toBeNull();
    await unmount(root);
  });

  it("keeps a page's status line to that page: the shop's catalogue failure is not shown on the theme page", async () => {
    const { root } = await office();
    await click(root.querySelector('.rail-footer .settings-cell'));
    await click(byText(root, '.settings-rail .station-cell', translate('settings.shop')));
    await settle(10);
    expect(root.querySelector('.workspace > p.status.err')).not.toBeNull();
    await click(byText(root, '.settings-rail .station-cell', translate('settings.mine')));
    await click(byText(root, '.settings-rail .station-cell', translate('settings.theme')));
    await settle(10);
    expect(root.querySelector('.theme-page')).not.toBeNull();
    expect(root.querySelector('.workspace > p.status')).toBeNull();
    await unmount(root);
  });
});

import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { callCommand } from '../shell/bridge';
import { setLocale, translate } from '../shell/copy';
import { installShell, rejectWith, removeShell, type Answer, type FakeShell } from '../test-support/fake-shell';
import { ENDED_AGREEMENT_MS, INSTALL_POLL_LIMIT_MS, INSTALL_POLL_MS, WizardFlow, type ConsentRecord, type WizardState } from './flow';

const T0 = Date.UTC(2026, 7, 22, 9, 30, 0, 0);
const HOME = '/home/ada/.local/share/hermes';

let shell: FakeShell;
let clock: number;
let consents: ConsentRecord[];
let desktop: boolean;

function wizard(answers: Record<string, Answer>, state: Partial<WizardState> = {}) {
  shell = installShell(answers);
  clock = T0;
  consents = [];
  const flow = new WizardFlow({
    call: callCommand,
    isDesktop: () => desktop,
    wait: async (ms) => {
      clock += ms;
    },
    now: () => clock,
    locale: () => 'en',
    recordConsent: async (record) => void consents.push(record),
  });
  flow.patch(state);
  return flow;
}

const found = { installed: true, path: HOME, suggested_path: HOME };
const BASE: Record<string, Answer> = {
  discover_hermes: found,
  get_it_llm_config: { has_key: true },
  tos_version: '2026-08-22',
  save_setup_state: null,
  ensure_install_id: 'install-1',
  import_hermes_path: { ok: true },
  ensure_browser_use: { ok: true },
};
// The tables below are filled in as the module loads: English from the start.
setLocale('en');
const t = (key: string, ...args: unknown[]) => translate(key, ...args);

beforeEach(() => {
  setLocale('en');
  desktop = true;
});
afterEach(removeShell);

describe('detectRuntime', () => {
  it.each([
    ['found', found, `${t('setup.detect_ok')} ${HOME}`, true, HOME],
    ['only a suggestion', { installed: false, path: '', suggested_path: '/opt/h' }, t('setup.detect_miss'), false, '/opt/h'],
    ['nothing', { installed: false }, t('setup.detect_miss'), false, 'typed'],
  ])('%s', async (_name, reply, status, engineFound, path) => {
    const flow = wizard({ ...BASE, discover_hermes: reply }, { enginePath: 'typed' });
    expect(await flow.detectRuntime(false)).toEqual({ ok: engineFound, path: path === 'typed' ? '' : path });
    expect([flow.statusText(), flow.state.engineFound, flow.state.enginePath, flow.state.hasKey]).toEqual([
      status,
      engineFound,
      path,
      true,
    ]);
  });

  it('keeps a path typed while the search was under way', async () => {
    let answer!: (v: unknown) => void;
    const flow = wizard({ ...BASE, discover_hermes: () => new Promise((r) => (answer = r)) });
    const detection = flow.detectRuntime(true);
    flow.patch({ enginePath: '/srv/my-hermes' }); // the user types while the search waits
    answer({ installed: false, suggested_path: '/opt/h' });
    await detection;
    expect(flow.state.enginePath).toBe('/srv/my-hermes');
  });

  it('reports a command that is refused, keeping what it had learnt of the path', async () => {
    const flow = wizard({ ...BASE, get_it_llm_config: undefined });
    delete shell.answers.get_it_llm_config;
    expect(await flow.detectRuntime(false)).toEqual({ ok: false, path: '' });
    expect(flow.statusText()).toBe(
      t('setup.action_failed', 'command get_it_llm_config is not available yet in this build'),
    );
    expect([flow.state.engineFound, flow.state.enginePath]).toEqual([false, HOME]);
  });

  it('says outside the desktop shell that set-up needs it, calling nothing', async () => {
    desktop = false;
    const flow = wizard(BASE, { hasKey: true });
    expect(await flow.detectRuntime(false)).toEqual({ ok: false, path: '' });
    expect([flow.statusText(), flow.state.hasKey, shell.calls]).toEqual([t('setup.desktop_only'), false, []]);
  });
});

describe('acceptTerms', () => {
  it('refuses without the tick and saves nothing', async () => {
    const flow = wizard(BASE);
    await flow.acceptTerms();
    expect([flow.statusText(), flow.state.screen, shell.calls]).toEqual([t('setup.err_tos'), 0, []]);
  });

  it('saves the terms state, sends the consent record and moves on to the runtime screen', async () => {
    const flow = wizard(BASE, { termsAgreed: true });
    await flow.acceptTerms();
    expect(shell.argsOf('save_setup_state')).toEqual([
      { state: { tos_accepted: true, tos_version: '2026-08-22', tos_accepted_at: '2026-08-22T09:30:00.000Z' } },
    ]);
    expect(consents).toEqual([
      {
        install_id: 'install-1',
        tos_version: '2026-08-22',
        tos_locale: 'en',
        source: 'first_run',
        platform: 'linux',
        app_version: '2.2.33',
        accepted_at: '2026-08-22T09:30:00.000Z',
        meta: { project: 'Quorvinelda' },
      },
    ]);
    expect(Object.keys(consents[0])).toEqual([
      'install_id', 'tos_version', 'tos_locale', 'source', 'platform', 'app_version', 'accepted_at', 'meta',
    ]);
    expect([flow.state.screen, flow.state.busy, flow.state.enginePath]).toEqual([1, false, HOME]);
  });

  it.each([
    ['the version is missing: the fallback', { tos_version: null }, 1, ''],
    ['no install id: the wizard goes on', { ensure_install_id: rejectWith('disk full') }, 1, ''],
    ['the state cannot be saved: it stays', { save_setup_state: rejectWith('read-only') }, 0, 'read-only'],
  ])('%s', async (_name, answers, screen, failure) => {
    const flow = wizard({ ...BASE, ...answers }, { termsAgreed: true });
    await flow.acceptTerms();
    expect(flow.state.screen).toBe(screen);
    if (failure) expect(flow.statusText()).toBe(t('setup.action_failed', failure));
    else expect(asVersion(shell.argsOf('save_setup_state')[0])).toBe('2026-08-22');
  });
});

const asVersion = (args: Record<string, unknown>) => (args.state as Record<string, unknown>).tos_version;

describe('runInstaller', () => {
  /** The installer's status records in turn (the last one repeats); discovery finds the home from poll `foundAt`. */
  function installing(records: Record<string, unknown>[], foundAt = Infinity, launch: Answer = { ok: true }) {
    let polls = 0;
    return wizard({
      ...BASE,
      launch_hermes_installer: launch,
      hermes_install_status: () => records[Math.min(polls++, records.length - 1)],
      discover_hermes: () => (polls >= foundAt ? found : { installed: false, suggested_path: HOME }),
    });
  }

  it('follows the installer to a found runtime, imports it and starts the browser tool', async () => {
    const flow = installing(
      [
        { running: true, title: 'Creating the Python environment', hermes_home: HOME },
        { running: true, stage: 'install' },
        { running: false, ok: true, stage: 'done' },
      ],
      3,
    );
    const states: string[] = [];
    const poll = shell.answers.hermes_install_status as () => unknown;
    shell.answers.hermes_install_status = () => {
      states.push(flow.statusText());
      return poll();
    };
    await flow.runInstaller();
    expect(states).toEqual([
      t('setup.install_started'),
      t('setup.install_stage', 'Creating the Python environment'),
      t('setup.install_stage', 'install'),
    ]);
    expect(flow.statusText()).toBe(`${t('setup.install_done')} ${HOME}`);
    expect(shell.argsOf('import_hermes_path')).toEqual([{ path: HOME }]);
    expect(shell.names()).toContain('ensure_browser_use');
    expect([flow.state.engineFound, flow.state.busy, flow.state.installing, clock - T0]).toEqual([true, false, false, 3 * INSTALL_POLL_MS]);
  });

  it.each([
    [
      'an installer window closed early',
      { running: false, ok: false, error: 'Installer window closed before Hermes was ready' },
      t('setup.install_failed', 'Installer window closed before Hermes was ready'),
    ],
  ])('ends at once for %s', async (_name, record, status) => {
    const flow = installing([record]);
    await flow.runInstaller();
    expect([flow.statusText(), clock - T0, flow.state.installing, flow.state.engineFound]).toEqual([status, INSTALL_POLL_MS, false, false]);
    expect(shell.argsOf('import_hermes_path')).toEqual([]);
  });

  it('gives an installer that ended with success a short while for discovery to agree, then calls it failed', async () => {
    const flow = installing([{ running: false, ok: true }]);
    await flow.runInstaller();
    expect(flow.statusText()).toBe(t('setup.install_failed', t('setup.phase_error')));
    // first seen ended at the first poll; failed at the first poll at or past the grace
    expect(clock - T0).toBe(INSTALL_POLL_MS + Math.ceil(ENDED_AGREEMENT_MS / INSTALL_POLL_MS) * INSTALL_POLL_MS);
  });

  it('succeeds when discovery catches up with an installer that already ended', async () => {
    const flow = installing([{ running: false, ok: true }], 6);
    await flow.runInstaller();
    expect([flow.statusText(), flow.state.engineFound, clock - T0]).toEqual([`${t('setup.install_done')} ${HOME}`, true, 6 * INSTALL_POLL_MS]);
  });

  it('keeps polling through refused polls while the installer runs, and gives up after 45 minutes', async () => {
    let n = 0;
    const flow = wizard({
      ...BASE,
      discover_hermes: { installed: false },
      launch_hermes_installer: { ok: true },
      hermes_install_status: () => {
        if (++n % 2 === 0) throw new Error('status file busy');
        return { running: true, stage: 'venv' };
      },
    });
    await flow.runInstaller();
    expect(n).toBe(INSTALL_POLL_LIMIT_MS / INSTALL_POLL_MS);
    expect([flow.statusText(), flow.state.busy, flow.state.installing]).toEqual([t('setup.redetect_miss'), false, false]);
  });

  it.each([
    ['a refusal with its reason', { ok: false, error: 'missing install_hermes.sh' }, 'missing install_hermes.sh'],
    ['a refusal without one', { ok: false }, t('setup.phase_error')],
    ['a rejection', rejectWith('spawn failed'), t('setup.action_failed', 'spawn failed')],
  ])('reports a launch that fails: %s', async (_name, launch, status) => {
    const flow = installing([{ running: true }], Infinity, launch);
    await flow.runInstaller();
    expect([flow.statusText(), flow.state.busy, flow.state.installing]).toEqual([status, false, false]);
    expect(shell.names()).not.toContain('hermes_install_status');
  });
});

describe('confirmRuntime', () => {
  it.each([
    ['imports the trimmed path and moves on', { enginePath: `  ${HOME} ` }, BASE, 2, ''],
    [
      'shows the native refusal of a wrong path',
      { enginePath: '/tmp/nothing' },
      { ...BASE, import_hermes_path: { ok: false, error: 'That location is invalid or install is not finished' } },
      1,
      'That location is invalid or install is not finished',
    ],
    ['asks to wait while the installer runs', { installing: true, enginePath: HOME }, BASE, 1, t('setup.install_wait_venv')],
    [
      'asks to wait with an empty field and nothing found',
      { enginePath: '' },
      { ...BASE, discover_hermes: { installed: false } },
      1,
      t('setup.install_wait_venv'),
    ],
  ])('%s', async (_name, state, answers, screen, status) => {
    const flow = wizard(answers, { screen: 1, ...state });
    await flow.confirmRuntime();
    expect(flow.state.screen).toBe(screen);
    if (status) expect(flow.statusText()).toBe(status);
    if (screen === 2) expect(shell.argsOf('import_hermes_path')).toEqual([{ path: HOME }]);
  });
});

describe('finishSetup', () => {
  const FINISH: Record<string, Answer> = {
    ...BASE,
    apply_first_run_profile: { ok: true },
    apply_it_llm_config: { ok: true },
    start_master_gateway: { ok: true },
    start_quorvinelda_bridge: { ok: true },
  };
  const ready = { screen: 3 as const, name: ' Ada ', enginePath: `${HOME} ` };

  it('sets everything up in order, saves the finished state and hands over to the office', async () => {
    const flow = wizard(FINISH, { ...ready, provider: 'anthropic', model: 'claude-opus-5', temperature: 0.4, apiKey: 'sk-1' });
    let finished = 0;
    clock = T0 + 1234;
    await flow.finishSetup(() => finished++);
    expect(shell.names().filter((n) => n !== 'ensure_browser_use')).toEqual([
      'import_hermes_path',
      'apply_first_run_profile',
      'apply_it_llm_config',
      'start_master_gateway',
      'start_quorvinelda_bridge',
      'save_setup_state',
    ]);
    expect(shell.argsOf('apply_first_run_profile')).toEqual([{ name: 'Ada', provider: 'anthropic', model: 'claude-opus-5' }]);
    expect(shell.argsOf('apply_it_llm_config')).toEqual([
      { provider: 'anthropic', model: 'claude-opus-5', temperature: 0.4, apiKey: 'sk-1' },
    ]);
    expect(shell.argsOf('save_setup_state')).toEqual([
      { state: { completed: true, tos_accepted: true, completed_at: '2026-08-22T09:30:01.234Z', hermes_path: `${HOME} ` } },
    ]);
    expect([finished, flow.state.busy]).toEqual([1, false]);
  });

  it('leaves the model settings alone when the brain screen was left empty', async () => {
    const flow = wizard(FINISH, ready);
    await flow.finishSetup(() => {});
    expect(shell.names()).not.toContain('apply_it_llm_config');
  });

  it('refuses an empty name without a call', async () => {
    const flow = wizard(FINISH, { ...ready, name: '   ' });
    await flow.finishSetup(() => {});
    expect([flow.statusText(), shell.calls]).toEqual([t('setup.err_name'), []]);
  });

  it.each([
    ['a declined key with a key typed', { apply_it_llm_config: { ok: false, error: 'cancelled' } }, 'sk-1', 'Cancelled in the confirmation dialog'],
    ['a gateway that did not come up', { start_master_gateway: { ok: false, error: 'gateway_timeout' } }, '', 'gateway_timeout'],
    ['a gateway refusal without a reason', { start_master_gateway: { ok: false } }, '', t('setup.err_gateway')],
    ['a bridge that did not start', { start_quorvinelda_bridge: { ok: false } }, '', t('setup.phase_error')],
    [
      'a start command this build does not have',
      { start_master_gateway: rejectWith('command start_master_gateway is not available yet in this build') },
      '',
      t('setup.action_failed', 'command start_master_gateway is not available yet in this build'),
    ],
  ])('stops at %s, saving nothing', async (_name, answers, apiKey, status) => {
    const flow = wizard({ ...FINISH, ...answers }, { ...ready, provider: 'deepseek', apiKey });
    let finished = 0;
    await flow.finishSetup(() => finished++);
    expect([flow.statusText(), finished, flow.state.busy]).toEqual([status, 0, false]);
    expect(shell.names()).not.toContain('save_setup_state');
  });

  it('goes on past a refused model setting when no key was typed', async () => {
    const flow = wizard({ ...FINISH, apply_it_llm_config: { ok: false, error: 'unknown provider' } }, { ...ready, provider: 'acme' });
    let finished = 0;
    await flow.finishSetup(() => finished++);
    expect(finished).toBe(1);
  });
});

describe('changeProvider', () => {
  it('drops a typed key and asks whether the new provider has one stored', async () => {
    const flow = wizard({ get_it_llm_config: (a: Record<string, unknown>) => ({ has_key: a.provider === 'openai' }) }, { apiKey: 'sk-typed', hasKey: false });
    flow.changeProvider('openai');
    expect(flow.state.apiKey).toBe('');
    await Promise.resolve();
    await Promise.resolve();
    expect([shell.argsOf('get_it_llm_config'), flow.state.hasKey]).toEqual([[{ provider: 'openai' }], true]);
  });
});

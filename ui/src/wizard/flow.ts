// The first-run wizard's steps as plain operations over its state, so that the component only
// draws and the steps can be driven against a fake bridge and a fake clock.
import { appVersion, errorText } from '../shell/bridge';
import { translate } from '../shell/copy';
import { resetMasterStartBackoff } from '../shell/health-loop';
import { describeKeyError } from '../settings/keys';
import { asObject, asText } from '../shell/values';
import { nativeText } from '../shell/native-text';

export const TOS_VERSION_FALLBACK = '2026-08-22';
export const INSTALL_POLL_MS = 2000;
export const INSTALL_POLL_LIMIT_MS = 2_700_000;
/**
 * How long an installer that ended reporting success waits for discovery to agree. The native
 * readiness test keeps its last import probe for just under 45 seconds, so a probe taken while
 * the installer was still linking the runtime can hold a stale "not importable" that long.
 */
export const ENDED_AGREEMENT_MS = 50_000;
export const DEFAULT_PROVIDER = 'deepseek';

export type Screen = 0 | 1 | 2 | 3;

/** A status line; drawn at render time so that it follows a language switch. */
export type StatusText = () => string;
const NO_STATUS: StatusText = () => '';

export interface WizardState {
  screen: Screen;
  termsAgreed: boolean;
  status: StatusText;
  enginePath: string;
  engineFound: boolean;
  name: string;
  provider: string;
  model: string;
  temperature: number;
  apiKey: string;
  busy: boolean;
  hasKey: boolean;
  installing: boolean;
}

export const initialWizardState = (): WizardState => ({
  screen: 0,
  termsAgreed: false,
  status: NO_STATUS,
  enginePath: '',
  engineFound: false,
  name: '',
  provider: '',
  model: '',
  temperature: 0.7,
  apiKey: '',
  busy: false,
  hasKey: false,
  installing: false,
});

export interface ConsentRecord {
  install_id: string;
  tos_version: string;
  tos_locale: string;
  source: 'first_run';
  platform: string;
  app_version: string;
  accepted_at: string;
  meta: { project: string };
}

export interface WizardDeps {
  call: (name: string, args?: Record<string, unknown>) => Promise<unknown>;
  isDesktop: () => boolean;
  wait: (ms: number) => Promise<void>;
  now: () => number;
  locale: () => string;
  recordConsent: (record: ConsentRecord) => Promise<unknown>;
}

/** The platform name the consent record carries. */
export const CONSENT_PLATFORM = 'linux';

const truthy = (v: unknown) => Boolean(v);
const key = (k: string, ...args: unknown[]): StatusText => () => translate(k, ...args);
const text = (t: string): StatusText => () => t;

/**
 * A reply's error text, else the named copy fallback. An empty error counts as none, so a refusal
 * never ends in an empty (hidden) status line.
 */
const replyError = (reply: Record<string, unknown>, fallbackKey: string): StatusText => {
  const error = asText(reply.error);
  return error ? () => nativeText(error) : key(fallbackKey);
};

export interface Detection {
  ok: boolean;
  path: string;
}

export class WizardFlow {
  state: WizardState = initialWizardState();

  constructor(
    private readonly deps: WizardDeps,
    private readonly onChange: () => void = () => {},
  ) {}

  patch(change: Partial<WizardState>): void {
    this.state = { ...this.state, ...change };
    this.onChange();
  }

  /** Moves to a screen; the status line belonged to the screen left behind. */
  goTo(screen: Screen): void {
    this.patch({ screen, status: NO_STATUS });
  }

  statusText(): string {
    return this.state.status();
  }

  private isoNow(): string {
    return new Date(this.deps.now()).toISOString();
  }

  async detectRuntime(silent: boolean): Promise<Detection> {
    if (!this.deps.isDesktop()) {
      this.patch({ engineFound: false, hasKey: false, ...(silent ? {} : { status: key('setup.desktop_only') }) });
      return { ok: false, path: '' };
    }
    // A path the user types while the search is under way (the start-up's search can answer
    // late) is theirs: the search's answer fills the field only when it still holds what it did.
    const typed = this.state.enginePath;
    try {
      const reply = asObject(await this.deps.call('discover_hermes'));
      const found = truthy(reply.installed);
      this.patch({ engineFound: found });
      const path = asText(reply.path) || asText(reply.suggested_path);
      if (path && this.state.enginePath === typed) this.patch({ enginePath: path });
      if (!silent) {
        this.patch({ status: found ? () => `${translate('setup.detect_ok')} ${path}` : key('setup.detect_miss') });
      }
      const keys = asObject(await this.deps.call('get_it_llm_config'));
      this.patch({ hasKey: truthy(keys.has_key) });
      return { ok: found, path };
    } catch (e) {
      this.patch({ engineFound: false, ...(silent ? {} : { status: key('setup.action_failed', errorText(e)) }) });
      return { ok: false, path: '' };
    }
  }

  async acceptTerms(): Promise<void> {
    if (!this.state.termsAgreed) {
      this.patch({ status: key('setup.err_tos') });
      return;
    }
    this.patch({ busy: true });
    try {
      const version = asText(await this.deps.call('tos_version'), TOS_VERSION_FALLBACK);
      const acceptedAt = this.isoNow();
      await this.deps.call('save_setup_state', {
        state: { tos_accepted: true, tos_version: version, tos_accepted_at: acceptedAt },
      });
      try {
        const installId = asText(await this.deps.call('ensure_install_id'));
        // The consent record goes out in the background; its answer never holds up the wizard.
        this.deps
          .recordConsent({
            install_id: installId,
            tos_version: version,
            tos_locale: this.deps.locale(),
            source: 'first_run',
            platform: CONSENT_PLATFORM,
            app_version: appVersion,
            accepted_at: acceptedAt,
            meta: { project: 'Quorvinelda' },
          })
          .catch(() => {});
      } catch {
        // A missing install id never blocks the wizard.
      }
      this.goTo(1);
      await this.detectRuntime(false);
    } catch (e) {
      this.patch({ status: key('setup.action_failed', errorText(e)) });
    } finally {
      this.patch({ busy: false });
    }
  }

  private startBrowserTool(): void {
    this.deps.call('ensure_browser_use').catch(() => {});
  }

  async runInstaller(): Promise<void> {
    this.patch({ busy: true, installing: true, status: key('setup.install_started') });
    try {
      const reply = asObject(await this.deps.call('launch_hermes_installer'));
      if (!truthy(reply.ok)) {
        this.patch({ status: replyError(reply, 'setup.phase_error') });
        return;
      }
      const deadline = this.deps.now() + INSTALL_POLL_LIMIT_MS;
      const ended = { at: undefined as number | undefined };
      while (this.deps.now() < deadline) {
        await this.deps.wait(INSTALL_POLL_MS);
        try {
          if (await this.pollInstaller(ended)) return;
        } catch {
          // One failed poll ends that poll only; the next one follows.
        }
      }
      const det = await this.detectRuntime(false);
      if (!det.ok) this.patch({ status: key('setup.redetect_miss') });
    } catch (e) {
      this.patch({ status: key('setup.action_failed', errorText(e)) });
    } finally {
      this.patch({ busy: false, installing: false });
    }
  }

  /**
   * One poll of the installer; true when the installation has ended, well or badly. `ended.at`
   * keeps when the installer was first seen ended with success while discovery disagreed.
   */
  private async pollInstaller(ended: { at: number | undefined }): Promise<boolean> {
    const st = asObject(await this.deps.call('hermes_install_status'));
    const label = asText(st.title) || asText(st.stage);
    if (label) this.patch({ status: key('setup.install_stage', label) });
    const discover = asObject(st.discover);
    const home = asText([st.hermes_home, discover.path, discover.suggested_path].find(truthy));
    if (home) this.patch({ enginePath: home });
    const det = await this.detectRuntime(true);
    if (det.path) this.patch({ enginePath: det.path });
    // An installer that is no longer running has ended: what discovery finds decides between
    // success and failure. Only a reported success waits (briefly) for discovery to catch up.
    if (st.running !== false) return false;
    if (det.ok) {
      const target = det.path || home;
      if (target) {
        this.patch({ enginePath: target });
        await this.deps.call('import_hermes_path', { path: target }).catch(() => {});
      }
      this.patch({ engineFound: true, status: () => `${translate('setup.install_done')} ${target}` });
      this.startBrowserTool();
      return true;
    }
    if (st.ok === true) {
      ended.at ??= this.deps.now();
      if (this.deps.now() - ended.at < ENDED_AGREEMENT_MS) return false;
    }
    if (home) this.patch({ enginePath: home });
    const reason = asText(st.error);
    this.patch({ status: key('setup.install_failed', reason || translate('setup.phase_error')) });
    return true;
  }

  async confirmRuntime(): Promise<void> {
    if (this.state.installing) {
      this.patch({ status: key('setup.install_wait_venv') });
      return;
    }
    this.patch({ busy: true });
    try {
      const path = this.state.enginePath.trim();
      if (path) {
        const reply = asObject(await this.deps.call('import_hermes_path', { path }));
        if (!truthy(reply.ok)) {
          this.patch({ status: replyError(reply, 'setup.err_path_bad') });
          return;
        }
        this.patch({ engineFound: true });
      } else {
        const det = await this.detectRuntime(false);
        if (!det.ok) {
          this.patch({ status: key('setup.install_wait_venv') });
          return;
        }
      }
      this.goTo(2);
    } catch (e) {
      this.patch({ status: key('setup.action_failed', errorText(e)) });
    } finally {
      this.patch({ busy: false });
    }
  }

  async finishSetup(onFinished: () => void): Promise<void> {
    const s = this.state;
    const name = s.name.trim();
    if (!name) {
      this.patch({ status: key('setup.err_name') });
      return;
    }
    this.patch({ busy: true, status: key('setup.finishing') });
    try {
      const path = s.enginePath.trim();
      if (path) {
        const reply = asObject(await this.deps.call('import_hermes_path', { path }));
        if (!truthy(reply.ok)) {
          this.patch({ status: replyError(reply, 'setup.err_path_bad') });
          return;
        }
      }
      await this.deps.call('apply_first_run_profile', { name, provider: s.provider, model: s.model });
      if (s.provider !== '' || s.model !== '' || s.apiKey !== '') {
        const reply = asObject(
          await this.deps.call('apply_it_llm_config', {
            provider: s.provider,
            model: s.model,
            temperature: s.temperature,
            apiKey: s.apiKey,
          }),
        );
        if (!truthy(reply.ok) && s.apiKey.trim() !== '') {
          const error = asText(reply.error);
          this.patch({ status: error ? text(describeKeyError(error)) : key('setup.err_gateway') });
          return;
        }
      }
      this.patch({ status: key('setup.gateway_starting') });
      this.startBrowserTool();
      resetMasterStartBackoff();
      const gateway = asObject(await this.deps.call('start_master_gateway'));
      if (!truthy(gateway.ok)) {
        this.patch({ status: replyError(gateway, 'setup.err_gateway') });
        return;
      }
      const bridge = asObject(await this.deps.call('start_quorvinelda_bridge'));
      if (!truthy(bridge.ok)) {
        this.patch({ status: replyError(bridge, 'setup.phase_error') });
        return;
      }
      await this.deps.call('save_setup_state', {
        state: { completed: true, tos_accepted: true, completed_at: this.isoNow(), hermes_path: s.enginePath },
      });
      onFinished();
    } catch (e) {
      this.patch({ status: key('setup.action_failed', errorText(e)) });
    } finally {
      this.patch({ busy: false });
    }
  }

  /** A new provider drops a typed key and asks, in the background, whether one is stored for it. */
  changeProvider(provider: string): void {
    this.patch({ provider, apiKey: '' });
    this.deps.call('get_it_llm_config', { provider }).then(
      (reply) => this.patch({ hasKey: truthy(asObject(reply).has_key) }),
      () => {},
    );
  }
}

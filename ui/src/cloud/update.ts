// The interface's side of the self-updater: asking the backend for the latest release, keeping
// the offer, starting the native update and following its progress. The state lives here; the
// root component draws it (the gate and the about view) through `onChange`.
import { appVersion, callCommand, errorText } from '../shell/bridge';
import { translate, translateOr } from '../shell/copy';
import { asObject, asText, type JsonObject } from '../shell/values';
import { callCloudFunction, type FunctionReply } from './functions';

/** The name this build gives its platform in the backend's requests. */
export const UPDATE_PLATFORM = 'linux';

export interface PendingUpdate {
  url: string;
  sha256: string;
  kind: string;
  version: string;
}

export interface UpdateState {
  version: string;
  cloudVersion: string;
  updateStatus: string;
  updateUrl: string;
  updating: boolean;
  updateGateOpen: boolean;
  pendingUpdate: PendingUpdate | null;
  startupCheckDone: boolean;
}

export const initialUpdateState = (): UpdateState => ({
  version: appVersion,
  cloudVersion: '',
  updateStatus: '',
  updateUrl: '',
  updating: false,
  updateGateOpen: false,
  pendingUpdate: null,
  startupCheckDone: false,
});

/** The release an offer names, or none when it lacks an https URL, a 64-digit digest or a version. */
export function acceptOffer(reply: unknown): { pending: PendingUpdate | null; url: string } {
  const r = asObject(reply);
  const url = [r.url, r.download_url, r.installer_url].map((v) => asText(v)).find((v) => v !== '') ?? '';
  const sha256 = asText(r.sha256).toLowerCase();
  const version = asText(r.version);
  const kind = asText(r.kind) || 'payload';
  const valid = url.startsWith('https://') && sha256.length === 64 && version !== '';
  return { pending: valid ? { url, sha256, kind, version } : null, url };
}

/** Whole megabytes of a byte count, rounded, never below 0. */
export function wholeMegabytes(bytes: unknown): number {
  const n = Number(bytes);
  return Number.isFinite(n) ? Math.max(0, Math.round(n / 1048576)) : 0;
}

/** The status text of one `app-update-progress` payload. */
export function progressText(payload: unknown): string {
  const p = asObject(payload);
  if (p.stage === 'apply') return translate('settings.app_update_restarting');
  const received = wholeMegabytes(p.received);
  const total = wholeMegabytes(p.total);
  return translate('settings.app_update_progress', received, total === 0 ? received : total);
}

export class AppUpdater {
  state: UpdateState = initialUpdateState();

  constructor(private readonly onChange: (state: UpdateState) => void = () => {}) {}

  private patch(change: Partial<UpdateState>): void {
    this.state = { ...this.state, ...change };
    this.onChange(this.state);
  }

  setGateOpen(open: boolean): void {
    this.patch({ updateGateOpen: open });
  }

  showProgress(payload: unknown): void {
    this.patch({ updateStatus: progressText(payload) });
  }

  /** Asks the backend; the reply when it answered, nothing on a failure. */
  async check(): Promise<FunctionReply | null> {
    this.patch({ updateStatus: translate('settings.app_checking') });
    const path = `/latest?platform=${UPDATE_PLATFORM}&current=${encodeURIComponent(this.state.version)}`;
    const reply = await callCloudFunction('app-update', path, 'GET', {}, false);
    if (reply.ok !== true) {
      const error = asText(reply.error) || translate('errors.check_failed');
      this.patch({ updateStatus: translate('settings.app_update_failed', error), pendingUpdate: null, updateUrl: '' });
      return null;
    }
    const version = asText(reply.version);
    if (version) this.patch({ cloudVersion: version });
    if (reply.update_available === true) {
      const offer = acceptOffer(reply);
      this.patch({
        updateStatus: translate('settings.app_update_available', version),
        pendingUpdate: offer.pending,
        updateUrl: offer.url,
      });
    } else {
      this.patch({ updateStatus: translate('settings.app_up_to_date'), pendingUpdate: null, updateUrl: '' });
    }
    return reply;
  }

  /** Starts the native update of the pending release; true when the program is about to restart. */
  async apply(forced = false): Promise<boolean> {
    if (this.state.updating) return false;
    let pending = this.state.pendingUpdate;
    if (!pending) {
      const reply = await this.check();
      if (reply?.update_available === true) pending = this.state.pendingUpdate;
    }
    if (!pending) {
      this.patch({ updateStatus: translate('settings.app_update_failed', translate('errors.check_failed')) });
      if (forced) this.patch({ updateGateOpen: false });
      return false;
    }
    if (forced) this.patch({ updateGateOpen: true });
    this.patch({ updating: true, updateStatus: translate('settings.app_updating') });
    let reply: JsonObject;
    try {
      reply = asObject(await callCommand('apply_app_update', { ...pending }));
    } catch (e) {
      this.patch({ updating: false, updateStatus: translate('settings.app_update_failed', errorText(e)) });
      return false;
    }
    if (reply.ok === true) return true;
    const code = asText(reply.error);
    if (code === 'not_packaged') {
      this.patch({ updating: false, updateStatus: translate('settings.app_update_editor') });
      if (forced) this.patch({ updateGateOpen: false });
    } else {
      this.patch({
        updating: false,
        // A refusal code reads as its copy text where the tables have one, else as it stands.
        updateStatus: translate(
          'settings.app_update_failed',
          code ? translateOr(`errors.${code}`, code) : translate('errors.check_failed'),
        ),
      });
    }
    return false;
  }

  /** The start-up flow: once, with the gate open while the check and a forced apply run. */
  async startup(): Promise<void> {
    if (this.state.startupCheckDone) return;
    this.patch({ startupCheckDone: true, updateGateOpen: true, updateStatus: translate('settings.app_checking') });
    try {
      const reply = await this.check();
      if (!reply || reply.update_available !== true) return this.setGateOpen(false);
      await this.apply(true);
    } catch {
      this.setGateOpen(false);
    }
  }
}

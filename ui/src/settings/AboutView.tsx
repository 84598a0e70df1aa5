import { useEffect } from 'preact/hooks';
import { callCommand, errorText } from '../shell/bridge';
import { translate } from '../shell/copy';
import { asObject, asText } from '../shell/values';
import { nativeText } from '../shell/native-text';

export const RUNTIME_POLL_MS = 2000;

/** The runtime half of the about view; the rail keeps it while it is shown. */
export interface RuntimeUpdateState {
  runtimeVersion: string;
  /** A version read has answered (with a version or without): until then the line says it is loading. */
  versionKnown: boolean;
  held: boolean;
  starting: boolean;
  runtimeMessage: string;
}

export const initialRuntimeState: RuntimeUpdateState = {
  runtimeVersion: '',
  versionKnown: false,
  held: false,
  starting: false,
  runtimeMessage: '',
};

export interface AppUpdateProps {
  version: string;
  cloudVersion: string;
  updateStatus: string;
  updateUrl: string;
  updating: boolean;
  onCheckUpdate: () => void;
  onApplyUpdate: () => void;
}

type Patch = (change: (s: RuntimeUpdateState) => RuntimeUpdateState) => void;

/**
 * Reads the runtime's version now and, while the view is shown, again two seconds after each
 * read has answered: a read that waits (the command queue is busy) never has a second behind it.
 */
export function useRuntimeVersionPoll(patch: Patch): void {
  useEffect(() => {
    let active = true;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const poll = () =>
      callCommand('hermes_agent_version')
        .then(
          (reply) => {
            if (!active) return;
            const r = asObject(reply);
            patch((s) => ({ ...s, runtimeVersion: asText(r.version), versionKnown: true, held: r.hold === true }));
          },
          () => {
            if (active) patch((s) => ({ ...s, runtimeVersion: '', versionKnown: true }));
          },
        )
        .finally(() => {
          if (active) timer = setTimeout(poll, RUNTIME_POLL_MS);
        });
    poll();
    return () => {
      active = false;
      if (timer !== undefined) clearTimeout(timer);
    };
  }, []);
}

/** Asks, then starts the runtime's own update in a console; the gateways stay held meanwhile. */
export async function startRuntimeUpdate(patch: Patch): Promise<void> {
  if (!window.confirm(translate('settings.hermes_update_confirm'))) return;
  patch((s) => ({ ...s, starting: true, runtimeMessage: '' }));
  try {
    const reply = asObject(await callCommand('launch_hermes_update'));
    if (reply.ok === true) {
      patch((s) => ({ ...s, held: true, runtimeMessage: translate('settings.hermes_update_started') }));
    } else {
      patch((s) => ({ ...s, runtimeMessage: translate('settings.hermes_update_failed', nativeText(asText(reply.error)) || 'error') }));
    }
  } catch (e) {
    patch((s) => ({ ...s, runtimeMessage: translate('settings.hermes_update_failed', errorText(e)) }));
  } finally {
    patch((s) => ({ ...s, starting: false }));
  }
}

export function AboutView(props: AppUpdateProps & { runtime: RuntimeUpdateState; patch: Patch }) {
  useRuntimeVersionPoll(props.patch);
  const { runtime } = props;
  const unknown = translate('settings.version_unknown');
  const runtimeBusy = runtime.starting || runtime.held;
  const runtimeVersion = !runtime.versionKnown
    ? translate('settings.version_loading')
    : runtime.runtimeVersion || unknown;
  return (
    <div class="rail-inline about-view">
      <div class="about-group">
        <p class="about-line">{translate('settings.app_version', props.version)}</p>
        <p class="about-line">{translate('settings.cloud_latest', props.cloudVersion || unknown)}</p>
        <button type="button" class="btn secondary small" disabled={props.updating} onClick={props.onCheckUpdate}>
          {translate('settings.app_check_update')}
        </button>
        {props.updateUrl && (
          <button type="button" class="btn small" disabled={props.updating} onClick={props.onApplyUpdate}>
            {translate(props.updating ? 'settings.app_updating' : 'settings.app_update_now')}
          </button>
        )}
        {props.updateStatus && <p class="muted small">{props.updateStatus}</p>}
      </div>
      <div class="about-group">
        <p class="about-line">{translate('settings.hermes_version', runtimeVersion)}</p>
        <button
          type="button"
          class="btn secondary small"
          disabled={runtimeBusy || !runtime.versionKnown}
          onClick={() => startRuntimeUpdate(props.patch)}
        >
          {translate(runtimeBusy ? 'settings.hermes_updating' : 'settings.hermes_update')}
        </button>
        {runtime.runtimeMessage && <p class="muted small">{runtime.runtimeMessage}</p>}
      </div>
    </div>
  );
}

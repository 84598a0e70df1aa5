// The dismissal sheet: what dismissing the current agent removes, then two presses to do it.
import { useEffect, useRef, useState } from 'preact/hooks';
import { callCommand, errorText } from '../shell/bridge';
import { translate, translateOr } from '../shell/copy';
import { asList, asObject, asText, isMasterAgentId, type JsonObject } from '../shell/values';
import { StatusLine, usePanelStatus } from './panel-status';
import type { StationPanelProps } from './stations';
import './agents.css';
import { nativeText } from '../shell/native-text';

const UNAVAILABLE: JsonObject = { ok: false, can_dismiss: false, error_key: 'writer_unavailable' };
const DISMISSED_NOTE_MS = 4000;

export function DismissSheet(props: StationPanelProps) {
  const master = isMasterAgentId(props.agentId);
  const [preview, setPreview] = useState<JsonObject | undefined>();
  const [step, setStep] = useState<0 | 1>(0);
  const [busy, setBusy] = useState(false);
  const [status, show] = usePanelStatus(props);
  const request = useRef(0);
  // The dismissed note outlives the switch to the master that follows the dismissal.
  const keepNote = useRef(false);

  const loadPreview = async () => {
    const mine = ++request.current;
    setPreview(undefined);
    let reply: JsonObject;
    try {
      reply = asObject(await callCommand('preview_dismiss_agent', { agentId: props.agentId }));
    } catch {
      reply = UNAVAILABLE;
    }
    // A newer request (another agent, another press) has the last word.
    if (mine === request.current) setPreview(reply);
  };

  useEffect(() => {
    setStep(0);
    if (!keepNote.current) show('');
    keepNote.current = false;
    if (!master) void loadPreview();
    else request.current++;
  }, [props.agentId]);

  if (master) {
    // The host's lead line already asks for a teammate.
    if (props.host) return null;
    return (
      <section class="agent-panel dismiss-sheet">
        <p class="muted agent-panel-empty">{translate('stations.hr_dismiss.pick_teammate')}</p>
      </section>
    );
  }

  const canDismiss = preview?.can_dismiss === true;
  const name = asText(preview?.name) || props.agentName || props.agentId;
  const targets = asList(preview?.targets).map(asObject);
  const warnings = asList(preview?.warning_keys).map((k) => asText(k));
  const line = !preview
    ? ''
    : !canDismiss
      ? translate('stations.hr_dismiss.cannot_dismiss')
      : translate(step === 0 ? 'stations.hr_dismiss.step1_status' : 'stations.hr_dismiss.step2_status');

  const dismiss = async () => {
    setBusy(true);
    props.onBusyChange?.(true);
    show(translate('stations.hr_dismiss.dismissing_status'), 'info');
    try {
      const reply = asObject(
        await callCommand('dismiss_agent', { agentId: asText(preview?.id) || props.agentId }),
      );
      setStep(0);
      if (reply.ok === true) {
        show(translate('stations.hr_dismiss.dismissed'), 'ok', DISMISSED_NOTE_MS);
        keepNote.current = true;
        props.onProgress?.('Hermes');
        return;
      }
      const errors = asList(reply.errors).map((e) => nativeText(asText(e))).filter((e) => e !== '');
      const detail = errors.join('\n') || nativeText(asText(reply.message)) || translate('stations.hr_dismiss.failed');
      show(translate('stations.hr_dismiss.folder_locked', detail), 'err');
      await loadPreview();
    } catch (e) {
      setStep(0);
      show(translate('stations.hr_dismiss.folder_locked', errorText(e)), 'err');
      await loadPreview();
    } finally {
      setBusy(false);
      props.onBusyChange?.(false);
    }
  };

  return (
    <section class="agent-panel dismiss-sheet">
      {!preview && <p class="muted agent-panel-loading">{translate('stations.hr_dismiss.loading')}</p>}
      {preview && (
        <>
          <h3>{translate('stations.hr_dismiss.target_heading')}</h3>
          <dl class="dismiss-target">
            <dt>{translate('stations.hr_dismiss.target_name')}</dt>
            <dd>{name}</dd>
            <dt>{translate('stations.hr_dismiss.target_id')}</dt>
            <dd>{asText(preview.id) || props.agentId}</dd>
            {asText(preview.hermes_path) && (
              <>
                <dt>{translate('stations.hr_dismiss.target_hermes')}</dt>
                <dd class="dismiss-path">{asText(preview.hermes_path)}</dd>
              </>
            )}
          </dl>
          <h3>{translate('stations.hr_dismiss.impact_heading')}</h3>
          {targets.length === 0 ? (
            <p class="muted">{translate('stations.hr_dismiss.no_targets')}</p>
          ) : (
            <ul class="dismiss-impact">
              {targets.map((t) => {
                const kind = asText(t.kind);
                const label = translateOr(`stations.hr_dismiss.impact_kinds.${kind}`, kind);
                return <li>{translate('stations.hr_dismiss.impact_item', label, nativeText(asText(t.path)))}</li>;
              })}
            </ul>
          )}
          {warnings.length > 0 ? (
            <>
              <h3>{translate('stations.hr_dismiss.warning_heading')}</h3>
              <ol class="dismiss-warnings">
                {warnings.map((key) => (
                  <li>{translateOr(`stations.hr_dismiss.warnings.${key}`, key)}</li>
                ))}
              </ol>
            </>
          ) : (
            <p class="status err">
              {translateOr(
                `stations.hr_dismiss.${asText(preview.error_key) || 'cannot_dismiss'}`,
                translate('stations.hr_dismiss.cannot_dismiss'),
              )}
            </p>
          )}
          <p class="muted small dismiss-step">{line}</p>
        </>
      )}
      <StatusLine status={status} />
      {canDismiss && (
        <div class="button-row">
          {step === 0 ? (
            <button type="button" class="btn secondary" disabled={busy} onClick={() => setStep(1)}>
              {translate('stations.hr_dismiss.step1_confirm')}
            </button>
          ) : (
            <button type="button" class="btn danger" disabled={busy} onClick={() => void dismiss()}>
              {busy ? translate('stations.hr_dismiss.dismissing') : `${translate('stations.hr_dismiss.submit')}「${name}」`}
            </button>
          )}
        </div>
      )}
    </section>
  );
}

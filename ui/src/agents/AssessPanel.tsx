// The HR review panel: a local preview of the current agent's score and suggested level, and the
// apply step that asks the player service to re-assess the agent (signed in only).
import { useState } from 'preact/hooks';
import { reportAssessmentFacts, submitAssessment } from '../cloud/player';
import { isSignedIn } from '../cloud/session';
import { callCommand, errorText } from '../shell/bridge';
import { translate } from '../shell/copy';
import { asText } from '../shell/values';
import { assessAgent, readProfileMetrics, type AssessmentReport } from './assessment';
import { StatusLine, usePanelStatus } from './panel-status';
import type { StationPanelProps } from './stations';
import { agentProgress, levelView } from './progress';
import './agents.css';

const signed = (n: number) => (n >= 0 ? `+${n}` : String(n));

export function AssessPanel(props: StationPanelProps) {
  const [report, setReport] = useState<AssessmentReport | undefined>();
  const [scanning, setScanning] = useState(false);
  const [warningOpen, setWarningOpen] = useState(false);
  const [confirming, setConfirming] = useState(false);
  const [applying, setApplying] = useState(false);
  const [status, show] = usePanelStatus(props);

  const run = async () => {
    setScanning(true);
    setReport(undefined);
    setWarningOpen(false);
    show(translate('stations.hr_assess.scanning'), 'info');
    try {
      const metrics = readProfileMetrics(await callCommand('profile_metrics'));
      const progress = agentProgress(props.agentId);
      const view = levelView(progress);
      setReport(assessAgent(metrics, view.level, view.totalExp));
      setWarningOpen(true);
      show(translate('stations.hr_assess.preview_ready'), 'ok');
    } catch (e) {
      show(translate('stations.hr_assess.scan_failed', errorText(e)), 'err');
    } finally {
      setScanning(false);
    }
  };

  const apply = async () => {
    if (!report) return;
    setConfirming(false);
    setApplying(true);
    try {
      const reply = await submitAssessment(report.metrics);
      if (reply.ok) {
        void reportAssessmentFacts(report.metrics).catch(() => {});
        props.onProgress?.();
        const level = typeof reply.level === 'number' ? reply.level : report.suggested;
        show(translate('stations.hr_assess.apply_success', level), 'ok');
      } else {
        show(asText(reply.error) || translate('stations.hr_assess.assessment_failed'), 'err');
      }
    } catch (e) {
      show(errorText(e) || translate('stations.hr_assess.assessment_failed'), 'err');
    } finally {
      setApplying(false);
      setWarningOpen(false);
    }
  };

  const signedIn = isSignedIn();
  return (
    <section class="agent-panel assess-panel">
      <p class="muted small assess-formula">{translate('stations.hr_assess.formula')}</p>
      <p class="assess-target">{translate('stations.hr_assess.target_format', props.agentName || props.agentId)}</p>
      <div class="button-row">
        <button type="button" class="btn" disabled={scanning || applying} onClick={() => void run()}>
          {translate(report ? 'stations.hr_assess.run_again' : 'stations.hr_assess.run')}
        </button>
      </div>
      <StatusLine status={status} />
      {!report && !scanning && <p class="muted agent-panel-empty">{translate('stations.hr_assess.hint')}</p>}
      {scanning && <p class="muted agent-panel-loading">{translate('stations.hr_assess.scanning')}</p>}
      {report && (
        <div class="card assess-report">
          <h3 class="assess-score">{translate('stations.hr_assess.preview_score', report.score.toFixed(1))}</h3>
          <p class="assess-levels">
            {translate('stations.hr_assess.preview_levels', report.suggested, report.currentLevel, signed(report.deltaLv))}
          </p>
          <ul class="assess-factors">
            {report.factors.map((f) => (
              <li data-factor={f.id}>
                {`${f.label} ×${f.weight_pct}% · ${f.raw.toFixed(1)} → ${f.weighted.toFixed(1)} · ${f.detail}`}
              </li>
            ))}
          </ul>
          <p class="muted small">{translate('stations.hr_assess.preview_policy')}</p>
        </div>
      )}
      {report && warningOpen && (
        <div class="card assess-warning">
          <h3>{translate('stations.hr_assess.assessment_warning_title')}</h3>
          <p>{translate('stations.hr_assess.assessment_warning')}</p>
          {!signedIn && <p class="muted small">{translate('errors.sign_in_required')}</p>}
          <div class="button-row">
            {!confirming ? (
              <button
                type="button"
                class="btn danger assess-submit"
                disabled={!signedIn || applying}
                onClick={() => setConfirming(true)}
              >
                {translate('stations.hr_assess.submit')}
              </button>
            ) : (
              <>
                <button type="button" class="btn danger assess-confirm" onClick={() => void apply()}>
                  {translate('stations.hr_assess.assessment_warning_confirm')}
                </button>
                <button type="button" class="btn secondary" onClick={() => setConfirming(false)}>
                  {translate('stations.hr_assess.cancel')}
                </button>
              </>
            )}
          </div>
        </div>
      )}
    </section>
  );
}

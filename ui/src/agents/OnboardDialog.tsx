// The onboarding progress dialog: the six steps, a spinner while they run, and with an error the
// gateway retry and a close button.
import { translate } from '../shell/copy';
import { ONBOARD_STEPS, stepState, type OnboardStep } from './onboard';
import { StepSpinner } from './StepSpinner';

export interface OnboardDialogProps {
  name: string;
  step: OnboardStep;
  error: string;
  canRetry: boolean;
  busy: boolean;
  onRetry: () => void;
  onClose: () => void;
}

const MARKS = { done: '✓', current: '●', pending: '○' } as const;

export function OnboardDialog(props: OnboardDialogProps) {
  const failed = props.error !== '' && props.step !== 'done';
  return (
    <div class="onboard-overlay" role="dialog" aria-modal="true">
      <div class="panel onboard-dialog">
        <h2>{translate('stations.hr_onboard.loading_title', props.name)}</h2>
        <p class="muted">{translate('stations.hr_onboard.loading_lead')}</p>
        <ol class="onboard-steps">
          {ONBOARD_STEPS.map((step) => {
            const state = stepState(step, props.step);
            return (
              <li class={`onboard-step ${state}`} data-step={step}>
                <span class="onboard-mark" aria-hidden="true">
                  {MARKS[state]}
                </span>
                {translate(`stations.hr_onboard.step_${step}`)}
              </li>
            );
          })}
        </ol>
        {!failed && props.step !== 'done' && <StepSpinner class="onboard-spinner" />}
        {props.error && <p class="status err onboard-error">{props.error}</p>}
        {props.error && (
          <div class="button-row">
            {props.canRetry && (
              <button type="button" class="btn" disabled={props.busy} onClick={props.onRetry}>
                {translate('stations.hr_onboard.retry_gateway')}
              </button>
            )}
            <button type="button" class="btn secondary" onClick={props.onClose}>
              {translate('stations.hr_onboard.loading_close')}
            </button>
          </div>
        )}
      </div>
    </div>
  );
}

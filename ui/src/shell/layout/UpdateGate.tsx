import { translate } from '../copy';

export interface UpdateGateProps {
  updating: boolean;
  status: string;
  url: string;
  onApply: () => void;
  onHide: () => void;
}

export function UpdateGate(props: UpdateGateProps) {
  return (
    <div class="update-gate" role="alertdialog" aria-modal="true" aria-live="polite">
      <div class="update-gate__card">
        <h2>{translate(props.updating ? 'settings.app_updating' : 'settings.app_check_update')}</h2>
        <p>{props.status || translate('settings.app_checking')}</p>
        {!props.updating && props.url && (
          <div class="update-gate__actions">
            <button type="button" class="btn" onClick={props.onApply}>
              {translate('settings.app_update_now')}
            </button>
            <button type="button" class="btn secondary" onClick={props.onHide}>
              {translate('stations.back_hint')}
            </button>
          </div>
        )}
      </div>
    </div>
  );
}

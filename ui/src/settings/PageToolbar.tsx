import { translate } from '../shell/copy';

export interface PageToolbarProps {
  title: string;
  /** The muted line under the title; nothing when empty. */
  lead?: string;
  actionLabel: string;
  actionDisabled: boolean;
  onAction: () => void;
  /** Shows the back button when given. */
  onClose?: () => void;
}

/** A settings page's head: its title and lead, its one action and the way back to the chat. */
export function PageToolbar(props: PageToolbarProps) {
  return (
    <header class="panel-head">
      <div>
        <h2>{props.title}</h2>
        {props.lead && <p class="muted small">{props.lead}</p>}
      </div>
      <div class="button-row">
        <button type="button" class="btn secondary small" disabled={props.actionDisabled} onClick={props.onAction}>
          {props.actionLabel}
        </button>
        {props.onClose && (
          <button type="button" class="btn secondary small" onClick={props.onClose}>
            {translate('n8n.back')}
          </button>
        )}
      </div>
    </header>
  );
}

import { translate } from '../shell/copy';
import { isSignedIn, signedInEmail, signedInName } from './account';

export interface AccountPanelProps {
  status: string;
  busy: boolean;
  onSignIn: () => void;
  onSignOut: () => void;
  onClose: () => void;
}

export function AccountPanel(props: AccountPanelProps) {
  const signedIn = isSignedIn();
  return (
    <section class="panel account-panel">
      <header class="panel-head">
        <h2>{translate(signedIn ? 'account.signed_in' : 'account.sign_in')}</h2>
        <button type="button" class="btn secondary small" onClick={props.onClose}>
          {translate('n8n.back')}
        </button>
      </header>
      <div class="account-card">
        <div class="account-avatar" aria-hidden="true">
          {(signedIn ? signedInName().charAt(0) : 'G').toUpperCase()}
        </div>
        <div class="account-text">
          <strong>{signedIn ? signedInName() : translate('connectors.signed_out')}</strong>
          {signedIn && <span class="muted">{signedInEmail()}</span>}
          {!signedIn && <span class="muted">{translate('connectors.google')}</span>}
        </div>
        {signedIn ? (
          <button type="button" class="btn secondary" disabled={props.busy} onClick={props.onSignOut}>
            {translate('connectors.sign_out')}
          </button>
        ) : (
          <button type="button" class="btn" disabled={props.busy} onClick={props.onSignIn}>
            {translate('account.sign_in')}
          </button>
        )}
      </div>
      {props.status && <p class="status info">{props.status}</p>}
    </section>
  );
}

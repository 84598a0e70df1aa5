import { translate } from '../shell/copy';
import { isCloudConfigured, isSignedIn, sessionDisplayName, sessionUserEmail } from './session';

export interface AccountPanelProps {
  status: string;
  busy: boolean;
  onSignIn: () => void;
  onSignOut: () => void;
  onClose?: () => void;
}

/** The toolkit count message belongs to the connectors page, not to the account page. */
export function isToolkitCountStatus(status: string): boolean {
  const parts = translate('connectors.loaded').split(/%[sd]/);
  const escaped = parts.map((p) => p.replace(/[.*+?^${}()|[\]\\]/g, '\\$&'));
  return new RegExp(`^${escaped.join('\\d+')}$`).test(status);
}

export function AccountPanel(props: AccountPanelProps) {
  const signedIn = isSignedIn();
  const name = signedIn ? sessionDisplayName() : '';
  const email = signedIn ? sessionUserEmail() : '';
  const showStatus = props.status !== '' && !isToolkitCountStatus(props.status);
  return (
    <section class="panel account-panel">
      <header class="panel-head">
        <h2>{translate(signedIn ? 'account.signed_in' : 'account.sign_in')}</h2>
        {props.onClose && (
          <button type="button" class="btn secondary small" onClick={props.onClose}>
            {translate('n8n.back')}
          </button>
        )}
      </header>
      <div class="account-card">
        <div class={`account-avatar${signedIn ? ' signed-in' : ''}`} aria-hidden="true">
          {(Array.from(name || email)[0] ?? 'G').toUpperCase()}
        </div>
        <div class="account-text">
          {signedIn && name && <strong class="account-name">{name}</strong>}
          <span class="account-line">
            {translate('connectors.google')}: {signedIn ? email : translate('connectors.signed_out')}
          </span>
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
      {!isCloudConfigured() && <p class="status err">{translate('connectors.not_configured')}</p>}
      {showStatus && (
        <p class="status info" role="status">
          {props.status}
        </p>
      )}
    </section>
  );
}

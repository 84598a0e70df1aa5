import { isSignedIn, signedInEmail, signedInName } from '../../cloud/account';
import { translate } from '../copy';

export interface RailFooterProps {
  collapsed: boolean;
  accountOpen: boolean;
  settingsMode: boolean;
  onAccount: () => void;
  onSettings: () => void;
}

export function RailFooter(props: RailFooterProps) {
  const signedIn = isSignedIn();
  const name = signedIn ? signedInName() : '';
  const email = signedIn ? signedInEmail() : '';
  const tooltip = signedIn ? `${name} ${email}`.trim() : translate('account.menu_sign_in');
  return (
    <footer class="rail-footer">
      <button
        type="button"
        class={`station-cell account-cell${props.accountOpen ? ' active' : ''}${signedIn ? ' signed-in' : ''}`}
        title={tooltip}
        onClick={props.onAccount}
      >
        <span class="avatar" aria-hidden="true">{(Array.from(name)[0] ?? 'G').toUpperCase()}</span>
        {!props.collapsed &&
          (signedIn ? (
            <span class="account-text">
              <span>{name}</span>
              <span class="muted small">{email}</span>
            </span>
          ) : (
            <span class="station-label">{translate('account.menu_sign_in')}</span>
          ))}
      </button>
      <button
        type="button"
        class={`station-cell settings-cell${props.settingsMode ? ' active' : ''}`}
        title={translate('settings.title')}
        onClick={props.onSettings}
      >
        <span class="avatar gear" aria-hidden="true">⚙</span>
        {!props.collapsed && <span class="station-label">{translate('settings.title')}</span>}
      </button>
    </footer>
  );
}

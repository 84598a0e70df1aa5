import { translate } from '../shell/copy';
import { auth_text_runs, type AuthLink } from './auth-links';

/** A message's text as text nodes, its sign-in addresses as buttons; never parsed as markup. */
export function MessageText(props: { text: string; onLink: (link: AuthLink) => void }) {
  return (
    <div class="chat-text">
      {auth_text_runs(props.text).map((run) =>
        'link' in run ? (
          <button type="button" class="btn small chat-auth-link" title={run.link.url} onClick={() => props.onLink(run.link)}>
            {translate('chat.auth_open', run.link.label)}
          </button>
        ) : (
          run.text
        ),
      )}
    </div>
  );
}

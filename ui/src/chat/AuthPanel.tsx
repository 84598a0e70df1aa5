import { translate } from '../shell/copy';
import type { AuthJob } from './controller';

export function AuthPanel(props: { job: AuthJob; onOpen: () => void; onDone: () => void; onClose: () => void }) {
  const job = props.job;
  const done = job.phase === 'done';
  return (
    <aside class="chat-auth">
      <header class="chat-auth-head">
        <strong>{translate('chat.auth_panel')}</strong>
        <button type="button" class="icon-btn" title={translate('chat.close')} onClick={props.onClose}>
          ×
        </button>
      </header>
      <p class="chat-auth-service">{translate('chat.auth_open', job.label)}</p>
      <p class="muted small chat-auth-host">{job.host}</p>
      <p class="small">{translate('chat.auth_hint_browser')}</p>
      {job.connected && <p class="small chat-auth-connected">{translate('chat.auth_status_callback')}</p>}
      {job.error && <p class="small chat-auth-error">{job.error}</p>}
      <div class="chat-auth-buttons">
        <button type="button" class="btn chat-auth-open" disabled={done} onClick={props.onOpen}>
          {translate(job.phase === 'opened' ? 'chat.auth_open_again' : 'chat.auth_open_browser')}
        </button>
        <button type="button" class="btn secondary chat-auth-done" disabled={done} onClick={props.onDone}>
          {translate(done ? 'chat.auth_finished' : 'chat.auth_done')}
        </button>
      </div>
      <p class="muted small">
        {translate(done ? 'chat.auth_finished_hint' : job.phase === 'opened' ? 'chat.auth_waiting' : 'chat.auth_ready')}
      </p>
    </aside>
  );
}

import type { ComponentChildren } from 'preact';
import { translate } from './copy';

/** What a panel shows until its feature is part of the build: its heading and an honest note. */
export function EmptyState(props: { title: string; lead?: string; onClose?: () => void; children?: ComponentChildren }) {
  return (
    <section class="panel empty-state">
      <header class="panel-head">
        <h2>{props.title}</h2>
        {props.onClose && (
          <button type="button" class="btn secondary small" onClick={props.onClose}>
            {translate('n8n.back')}
          </button>
        )}
      </header>
      {props.lead && <p class="muted">{props.lead}</p>}
      {props.children}
      <EmptyNote />
    </section>
  );
}

/** The note a panel shows while its feature is not part of the build. */
export function EmptyNote() {
  return (
    <div class="empty-note">
      <img class="empty-icon" src="/objects/object_sticky_notes.png" alt="" />
      <p>{translate('placeholder.note')}</p>
    </div>
  );
}

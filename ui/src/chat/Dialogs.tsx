import { useEffect, useRef, useState } from 'preact/hooks';
import { translate } from '../shell/copy';

export const TITLE_LIMIT = 48;

/** A trimmed title, cut at the limit with "…" behind. */
export function cut_title(value: string): string {
  const t = value.trim();
  return t.length > TITLE_LIMIT ? `${t.slice(0, TITLE_LIMIT)}…` : t;
}

const FOCUSABLE = 'button:not([disabled]), input:not([disabled]), select:not([disabled]), textarea:not([disabled]), [tabindex]:not([tabindex="-1"])';

/**
 * A modal dialog: Escape closes it, Tab and Shift+Tab go round its own controls only, and the
 * focus goes back to where it was when the dialog closes. It starts on the given control, else its
 * first one.
 */
function Modal(props: { onClose: () => void; label: string; children: preact.ComponentChildren }) {
  const box = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const opener = document.activeElement as HTMLElement | null;
    if (box.current && !box.current.contains(document.activeElement)) {
      (box.current.querySelector<HTMLElement>('[data-autofocus]') ?? box.current.querySelector<HTMLElement>(FOCUSABLE))?.focus();
    }
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') {
        e.preventDefault();
        props.onClose();
        return;
      }
      if (e.key !== 'Tab' || !box.current) return;
      const items = Array.from(box.current.querySelectorAll<HTMLElement>(FOCUSABLE));
      if (items.length === 0) return;
      const first = items[0];
      const last = items[items.length - 1];
      const inside = box.current.contains(document.activeElement);
      if (e.shiftKey && (!inside || document.activeElement === first)) {
        e.preventDefault();
        last.focus();
      } else if (!e.shiftKey && (!inside || document.activeElement === last)) {
        e.preventDefault();
        first.focus();
      }
    };
    window.addEventListener('keydown', onKey);
    return () => {
      window.removeEventListener('keydown', onKey);
      if (opener?.isConnected) opener.focus();
    };
  }, []);
  return (
    <div class="chat-dialog-backdrop" onMouseDown={(e) => e.target === e.currentTarget && props.onClose()}>
      <div class="chat-dialog" role="dialog" aria-modal="true" aria-label={props.label} ref={box}>
        {props.children}
      </div>
    </div>
  );
}

export function TextDialog(props: {
  heading: string;
  placeholder: string;
  button: string;
  initial: string;
  onConfirm: (value: string) => void;
  onClose: () => void;
}) {
  const [value, setValue] = useState(props.initial);
  const input = useRef<HTMLInputElement>(null);
  useEffect(() => {
    const take = () => {
      if (!input.current || document.activeElement === input.current) return;
      input.current.focus();
      input.current.select();
    };
    take();
    // The press that opened the dialog may hand the focus back to its button once it ends.
    const frame = requestAnimationFrame(take);
    return () => cancelAnimationFrame(frame);
  }, []);
  const confirm = () => {
    const v = cut_title(value);
    if (v !== '') props.onConfirm(v);
  };
  return (
    <Modal onClose={props.onClose} label={props.heading}>
      <h3>{props.heading}</h3>
      <input
        ref={input}
        class="chat-dialog-input"
        maxLength={TITLE_LIMIT}
        value={value}
        placeholder={props.placeholder}
        onInput={(e) => setValue((e.currentTarget as HTMLInputElement).value)}
        onKeyDown={(e) => {
          if (e.key === 'Enter') {
            e.preventDefault();
            confirm();
          }
        }}
      />
      <div class="button-row end">
        <button type="button" class="btn secondary" onClick={props.onClose}>
          {translate('chat.cancel')}
        </button>
        <button type="button" class="btn chat-dialog-ok" onClick={confirm}>
          {props.button}
        </button>
      </div>
    </Modal>
  );
}

export function ConfirmDialog(props: { heading: string; text: string; onConfirm: () => void; onClose: () => void }) {
  return (
    <Modal onClose={props.onClose} label={props.heading}>
      <h3>{props.heading}</h3>
      <p>{props.text}</p>
      <div class="button-row end">
        <button type="button" class="btn secondary" data-autofocus onClick={props.onClose}>
          {translate('chat.cancel')}
        </button>
        <button type="button" class="btn danger chat-dialog-ok" onClick={props.onConfirm}>
          {translate('stations.skills.delete')}
        </button>
      </div>
    </Modal>
  );
}

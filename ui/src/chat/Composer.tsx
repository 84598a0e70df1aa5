import { useEffect, useRef, useState } from 'preact/hooks';
import { translate } from '../shell/copy';
import { attachment_size_text, type Attachment } from './attachments';
import { UI_EFFORTS, type UiEffort } from './client';
import type { ChatMode, ForcedSkill } from './controller';

const MIN_HEIGHT = 48;
const MAX_HEIGHT = 168;

export interface ComposerProps {
  text: string;
  attachments: Attachment[];
  mode: ChatMode;
  thinking: boolean;
  effort: UiEffort;
  dragging: boolean;
  canSend: boolean;
  forcedSkill: ForcedSkill | null;
  planReady: boolean;
  onText: (text: string) => void;
  onSend: () => void;
  onStop: () => void;
  onNewConversation: () => void;
  onMode: (mode: ChatMode) => void;
  onReasoning: (thinking: boolean, effort: UiEffort) => void;
  onPickFiles: (files: File[]) => void;
  onRemoveAttachment: (id: string) => void;
  onClearSkill: () => void;
  onConfirmPlan: () => void;
}

/** Below this width the field shows the short hint. */
export const NARROW_FIELD_PX = 480;

export function Composer(props: ComposerProps) {
  const [menu, setMenu] = useState(false);
  const area = useRef<HTMLTextAreaElement>(null);
  const picker = useRef<HTMLInputElement>(null);
  const plus = useRef<HTMLButtonElement>(null);

  // The open "+" menu closes on Escape (the focus goes back to its button) and on a press elsewhere.
  useEffect(() => {
    if (!menu) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== 'Escape') return;
      e.preventDefault();
      setMenu(false);
      plus.current?.focus();
    };
    const onDown = (e: MouseEvent) => {
      if (!(e.target as Element | null)?.closest?.('.chat-mode-menu')) setMenu(false);
    };
    window.addEventListener('keydown', onKey);
    window.addEventListener('mousedown', onDown);
    return () => {
      window.removeEventListener('keydown', onKey);
      window.removeEventListener('mousedown', onDown);
    };
  }, [menu]);

  // Beside an open station the field can be too narrow for the full hint, which would wrap and
  // be cut off: it then gets the short one.
  const [narrow, setNarrow] = useState(false);
  useEffect(() => {
    const el = area.current;
    if (!el || typeof ResizeObserver === 'undefined') return;
    const observer = new ResizeObserver((entries) => {
      const width = entries[entries.length - 1]?.contentRect.width ?? 0;
      setNarrow(width > 0 && width < NARROW_FIELD_PX);
    });
    observer.observe(el);
    return () => observer.disconnect();
  }, []);

  useEffect(() => {
    const el = area.current;
    if (!el) return;
    el.style.height = 'auto';
    el.style.height = `${Math.min(MAX_HEIGHT, Math.max(MIN_HEIGHT, el.scrollHeight))}px`;
  }, [props.text]);

  const onKey = (e: KeyboardEvent) => {
    if (e.key === 'Enter' && !e.shiftKey && !e.isComposing) {
      e.preventDefault();
      if (props.canSend) props.onSend();
    } else if (e.key === 'Escape') {
      props.onStop();
    } else if ((e.ctrlKey || e.metaKey) && e.key.toLowerCase() === 'n') {
      e.preventDefault();
      props.onNewConversation();
    }
  };
  const placeholder = props.dragging
    ? translate('chat.drop_files')
    : narrow
      ? translate('chat.placeholder_short')
      : translate(props.mode === 'plan' ? 'chat.plan_placeholder' : props.mode === 'ask' ? 'chat.ask_placeholder' : 'chat.placeholder');

  return (
    <footer class={`chat-composer${props.dragging ? ' dragging' : ''}`}>
      {props.planReady && (
        <div class="chat-plan-ready">
          <span>{translate('chat.plan_ready')}</span>
          <button type="button" class="btn small" onClick={props.onConfirmPlan}>
            {translate('chat.plan_confirm')}
          </button>
        </div>
      )}
      {(props.attachments.length > 0 || props.forcedSkill || props.mode !== 'agent') && (
        <div class="chat-chips">
          {props.mode !== 'agent' && (
            <span class="chat-chip mode">
              {translate(props.mode === 'plan' ? 'chat.mode_plan' : 'chat.mode_ask')}
              <button type="button" title={translate('chat.mode_clear')} onClick={() => props.onMode('agent')}>
                ×
              </button>
            </span>
          )}
          {props.forcedSkill && (
            <span class="chat-chip skill">
              {translate('chat.skill_forced_line', props.forcedSkill.title)}
              <button type="button" title={translate('chat.skill_forced_clear')} onClick={props.onClearSkill}>
                ×
              </button>
            </span>
          )}
          {props.attachments.map((a) => (
            <span class="chat-chip file" title={a.path}>
              {a.name} <span class="muted">{attachment_size_text(a.size)}</span>
              <button type="button" title={translate('chat.remove_attach')} onClick={() => props.onRemoveAttachment(a.id)}>
                ×
              </button>
            </span>
          ))}
        </div>
      )}
      <div class="chat-input-row">
        <textarea
          ref={area}
          rows={1}
          value={props.text}
          placeholder={placeholder}
          onInput={(e) => props.onText((e.currentTarget as HTMLTextAreaElement).value)}
          onKeyDown={onKey}
        />
      </div>
      <div class="chat-tools">
        <div class="chat-mode-menu">
          <button
            ref={plus}
            type="button"
            class="icon-btn chat-plus"
            title={translate('chat.mode_menu')}
            aria-label={translate('chat.mode_menu')}
            aria-expanded={menu}
            onClick={() => setMenu(!menu)}
          >
            +
          </button>
          {menu && (
            <div class="chat-menu up" onMouseLeave={() => setMenu(false)}>
              <button type="button" title={translate('chat.mode_plan_hint')} onClick={() => (setMenu(false), props.onMode(props.mode === 'plan' ? 'agent' : 'plan'))}>
                {props.mode === 'plan' ? '✓ ' : ''}
                {translate('chat.mode_plan')}
              </button>
              <button type="button" title={translate('chat.mode_ask_hint')} onClick={() => (setMenu(false), props.onMode(props.mode === 'ask' ? 'agent' : 'ask'))}>
                {props.mode === 'ask' ? '✓ ' : ''}
                {translate('chat.mode_ask')}
              </button>
              <button type="button" class="chat-upload" title={translate('chat.attach_title')} onClick={() => (setMenu(false), picker.current?.click())}>
                {translate('chat.mode_upload')}
              </button>
            </div>
          )}
          <input
            ref={picker}
            type="file"
            multiple
            hidden
            class="chat-file-picker"
            onChange={(e) => {
              const input = e.currentTarget as HTMLInputElement;
              props.onPickFiles(Array.from(input.files ?? []));
              input.value = '';
            }}
          />
        </div>
        <label class="chat-thinking" title={translate('chat.thinking_mode')}>
          <input type="checkbox" checked={props.thinking} onChange={() => props.onReasoning(!props.thinking, props.effort)} />
          <span>{translate('chat.thinking_mode')}</span>
        </label>
        <select
          class="chat-effort"
          title={translate('chat.effort_hint')}
          value={props.effort}
          onChange={(e) => props.onReasoning(props.thinking, (e.currentTarget as HTMLSelectElement).value as UiEffort)}
        >
          {UI_EFFORTS.map((level) => (
            <option value={level}>{`${translate('chat.effort')}: ${translate(`chat.effort_${level}`)}`}</option>
          ))}
        </select>
        <span class="spacer" />
        <button type="button" class="btn chat-send" disabled={!props.canSend} onClick={props.onSend}>
          {translate('chat.send')}
        </button>
      </div>
    </footer>
  );
}

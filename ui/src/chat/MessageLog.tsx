import { useEffect, useRef, useState } from 'preact/hooks';
import { copyList, translate } from '../shell/copy';
import type { AuthLink } from './auth-links';
import { is_cancelled_message, type ChatMessage } from './history';
import { MessageText } from './MessageText';
import { split_reply } from './reply-split';

export const CAROUSEL_MS = 2400;
const TRACE_HEAD_CHARS = 42;

interface TraceProps {
  thinking: string;
  process: string[];
  thinkingOpen: boolean;
  processOpen: boolean;
  onToggle: (part: 'thinking' | 'process') => void;
  live?: boolean;
}

function firstLine(text: string): string {
  return (text.split('\n').find((l) => l.trim() !== '') ?? '').trim().slice(0, TRACE_HEAD_CHARS);
}

function Trace(props: TraceProps) {
  return (
    <div class={`chat-trace${props.live ? ' live' : ''}`}>
      {props.thinking !== '' && (
        <div class="chat-trace-part thinking">
          <button type="button" class="chat-trace-toggle" title={translate('chat.toggle_thinking')} onClick={() => props.onToggle('thinking')}>
            <span class="caret">{props.thinkingOpen ? '▾' : '▸'}</span>
            {translate('chat.thinking_process')}
            {!props.thinkingOpen && <span class="muted"> · {firstLine(props.thinking)}</span>}
          </button>
          {props.thinkingOpen && <div class="chat-trace-body">{props.thinking}</div>}
        </div>
      )}
      {props.process.length > 0 && (
        <div class="chat-trace-part process">
          <button type="button" class="chat-trace-toggle" title={translate('chat.toggle_process')} onClick={() => props.onToggle('process')}>
            <span class="caret">{props.processOpen ? '▾' : '▸'}</span>
            {translate('chat.execution_process')}
            {!props.processOpen && <span class="muted"> · {props.process[props.process.length - 1]}</span>}
          </button>
          {props.processOpen && (
            <ul class="chat-trace-body">
              {props.process.map((line) => (
                <li>{line}</li>
              ))}
            </ul>
          )}
        </div>
      )}
    </div>
  );
}

export interface MessageLogProps {
  conversationId: string;
  messages: ChatMessage[];
  upstream: number;
  answering: boolean;
  liveProcess: string[];
  liveThinking: string;
  queued: ChatMessage[];
  onLink: (link: AuthLink) => void;
  onFork: (index: number) => void;
}

type OpenState = Record<string, boolean>;

/** How close to the end (px) still counts as reading the end of the log. */
export const PIN_SLACK_PX = 24;

export function MessageLog(props: MessageLogProps) {
  const [open, setOpen] = useState<OpenState>({});
  const [liveOpen, setLiveOpen] = useState({ thinking: true, process: true });
  const [tick, setTick] = useState(0);
  const log = useRef<HTMLDivElement>(null);
  const end = useRef<HTMLDivElement>(null);
  // Whether the reader is at the end of the log: then everything drawn later (the live process
  // lines and thinking of a streaming answer too) stays in view; after scrolling up, nothing
  // moves under the reader until a new message comes.
  const pinned = useRef(true);

  useEffect(() => setOpen({}), [props.conversationId]);
  useEffect(() => {
    if (!props.answering) return;
    const timer = setInterval(() => setTick((t) => t + 1), CAROUSEL_MS);
    return () => clearInterval(timer);
  }, [props.answering]);
  useEffect(() => {
    pinned.current = true;
    end.current?.scrollIntoView?.({ block: 'end' });
  }, [props.messages.length, props.answering, props.queued.length, props.conversationId]);
  useEffect(() => {
    const el = log.current;
    if (el && pinned.current && el.scrollHeight - el.scrollTop - el.clientHeight > 1) el.scrollTop = el.scrollHeight;
  });
  const onScroll = () => {
    const el = log.current;
    if (el) pinned.current = el.scrollHeight - el.scrollTop - el.clientHeight <= PIN_SLACK_PX;
  };

  const toggle = (index: number, part: 'thinking' | 'process') => {
    const key = `${index}:${part}`;
    const current = open[key] ?? part === 'process';
    setOpen({ ...open, [key]: !current });
  };
  const carousel = copyList('chat.thinking_carousel');

  return (
    <div class="chat-log" ref={log} onScroll={onScroll} role="log">
      {props.upstream > 0 && <p class="chat-upstream">{translate('chat.canvas_upstream', props.upstream)}</p>}
      {props.messages.length === 0 && props.queued.length === 0 && !props.answering && (
        <div class="chat-empty">
          <div class="chat-empty-art" aria-hidden="true" />
          <p>{translate('chat.empty_hint')}</p>
        </div>
      )}
      {props.messages.map((m, index) => {
        if (m.role !== 'assistant') {
          return (
            <div class={`chat-msg user${m.error ? ' failed' : ''}`}>
              <div class="chat-bubble">
                <MessageText text={m.content} onLink={props.onLink} />
              </div>
            </div>
          );
        }
        const split = split_reply(m.content, m.thinking ?? '');
        const cancelled = is_cancelled_message(m);
        // A failure's own text shows once, in its bubble, not again as its process line.
        const process = (m.process ?? []).filter((line) => !m.error || line !== m.content);
        const kind = cancelled ? ' cancelled' : m.error ? ' failed' : '';
        return (
          <div class={`chat-msg assistant${kind}`}>
            {(split.thinking !== '' || process.length > 0) && (
              <Trace
                thinking={split.thinking}
                process={process}
                thinkingOpen={open[`${index}:thinking`] ?? false}
                processOpen={open[`${index}:process`] ?? true}
                onToggle={(part) => toggle(index, part)}
              />
            )}
            {split.visible !== '' && (
              <div class="chat-bubble">
                <MessageText text={split.visible} onLink={props.onLink} />
              </div>
            )}
            {!m.error && !props.answering && (
              <div class="chat-actions">
                <button type="button" class="btn ghost small chat-fork" onClick={() => props.onFork(index)}>
                  {translate('chat.canvas_fork')}
                </button>
              </div>
            )}
          </div>
        );
      })}
      {props.answering && (
        <div class="chat-msg assistant live">
          <Trace
            live
            thinking={props.liveThinking}
            process={props.liveProcess.length > 0 ? props.liveProcess : [translate('chat.process_live')]}
            thinkingOpen={liveOpen.thinking}
            processOpen={liveOpen.process}
            onToggle={(part) => setLiveOpen({ ...liveOpen, [part]: !liveOpen[part] })}
          />
          {carousel.length > 0 && <p class="chat-carousel muted small">{carousel[tick % carousel.length]}</p>}
        </div>
      )}
      {props.queued.map((m) => (
        <div class="chat-msg user queued">
          <div class="chat-bubble">
            <MessageText text={m.content} onLink={props.onLink} />
          </div>
          <span class="chat-queued-tag">{translate('chat.queued')}</span>
        </div>
      ))}
      <div ref={end} />
    </div>
  );
}

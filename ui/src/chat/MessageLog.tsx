import { useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';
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
/** The space between two messages (the rows' gap in chat.css). */
export const ROW_GAP_PX = 12;
/** How far beyond the visible part of the log messages are still drawn, above and below. */
export const OVERSCAN_PX = 900;
/** The height assumed for a message not drawn yet, until some have been measured. */
export const ROW_ESTIMATE_PX = 90;

/**
 * The messages to draw, [start, end), for the log scrolled to `top` with `height` in view: those
 * whose rows reach into the view widened by the overscan. `tops[i]` is where row i starts and
 * `tops[n]` where the last one ends (a gap after every row).
 */
export function visible_rows(tops: number[], top: number, height: number, overscan = OVERSCAN_PX): [number, number] {
  const n = tops.length - 1;
  const from = top - overscan;
  const to = top + height + overscan;
  // The first row that ends below `from`, and the first row that starts below `to`.
  let lo = 0;
  let hi = n;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (tops[mid + 1] > from) hi = mid;
    else lo = mid + 1;
  }
  const start = lo;
  hi = n;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (tops[mid] >= to) hi = mid;
    else lo = mid + 1;
  }
  return [start, Math.max(start, lo)];
}

interface RowProps {
  message: ChatMessage;
  index: number;
  open: OpenState;
  answering: boolean;
  onToggle: (index: number, part: 'thinking' | 'process') => void;
  onLink: (link: AuthLink) => void;
  onFork: (index: number) => void;
}

function MessageRow({ message: m, index, open, answering, onToggle, onLink, onFork }: RowProps) {
  if (m.role !== 'assistant') {
    return (
      <div class={`chat-msg user${m.error ? ' failed' : ''}`} data-row={index}>
        <div class="chat-bubble">
          <MessageText text={m.content} onLink={onLink} />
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
    <div class={`chat-msg assistant${kind}`} data-row={index}>
      {(split.thinking !== '' || process.length > 0) && (
        <Trace
          thinking={split.thinking}
          process={process}
          thinkingOpen={open[`${index}:thinking`] ?? false}
          processOpen={open[`${index}:process`] ?? true}
          onToggle={(part) => onToggle(index, part)}
        />
      )}
      {split.visible !== '' && (
        <div class="chat-bubble">
          <MessageText text={split.visible} onLink={onLink} />
        </div>
      )}
      {!m.error && !answering && (
        <div class="chat-actions">
          <button type="button" class="btn ghost small chat-fork" onClick={() => onFork(index)}>
            {translate('chat.canvas_fork')}
          </button>
        </div>
      )}
    </div>
  );
}

/**
 * The conversation's messages, of which only those in view (and a margin around it) are drawn: a
 * conversation of thousands of messages opens, scrolls and takes new ones as fast as a short one.
 * The rest of the log is kept as space of their measured (else estimated) heights, so the
 * scrollbar, scrolling and the keys that scroll behave as over the whole log.
 */
export function MessageLog(props: MessageLogProps) {
  const [open, setOpen] = useState<OpenState>({});
  const [liveOpen, setLiveOpen] = useState({ thinking: true, process: true });
  const [tick, setTick] = useState(0);
  const [view, setView] = useState({ top: 0, height: 0 });
  const log = useRef<HTMLDivElement>(null);
  const rows = useRef<HTMLDivElement>(null);
  const end = useRef<HTMLDivElement>(null);
  // Whether the reader is at the end of the log: then everything drawn later (the live process
  // lines and thinking of a streaming answer too) stays in view; after scrolling up, nothing
  // moves under the reader until a new message comes.
  const pinned = useRef(true);
  // Measured heights by message; a message not drawn yet counts with the measured average.
  const heights = useRef(new WeakMap<ChatMessage, number>());
  const measured = useRef({ sum: 0, count: 0 });
  // The first message in view and how far below the log's top it was when the reader scrolled:
  // it stays there while messages above it are drawn or measured anew.
  const anchor = useRef<{ index: number; offset: number } | null>(null);

  useEffect(() => setOpen({}), [props.conversationId]);
  useEffect(() => {
    if (!props.answering) return;
    const timer = setInterval(() => setTick((t) => t + 1), CAROUSEL_MS);
    return () => clearInterval(timer);
  }, [props.answering]);

  const messages = props.messages;
  // A new message, an answer starting or ending, a queued one or another conversation brings the
  // reader to the end: decided here, so that this very drawing is of the end.
  const pinKey = `${props.conversationId}\n${messages.length}\n${props.answering}\n${props.queued.length}`;
  const lastPinKey = useRef('');
  // The height assumed for messages not measured yet: the measured average, taken anew only here,
  // so that scrolling into messages not drawn before does not move all the others at every step.
  const estimate = useRef(ROW_ESTIMATE_PX);
  if (lastPinKey.current !== pinKey) {
    lastPinKey.current = pinKey;
    pinned.current = true;
    anchor.current = null;
    if (measured.current.count > 0) estimate.current = measured.current.sum / measured.current.count;
  }
  const tops = new Array<number>(messages.length + 1);
  tops[0] = 0;
  for (let i = 0; i < messages.length; i++) tops[i + 1] = tops[i] + (heights.current.get(messages[i]) ?? estimate.current) + ROW_GAP_PX;
  const total = tops[messages.length];
  const viewHeight = view.height > 0 ? view.height : typeof window !== 'undefined' && window.innerHeight > 0 ? window.innerHeight : 800;
  const [start, stop] = visible_rows(tops, pinned.current ? total - viewHeight : view.top, viewHeight);

  useEffect(() => {
    end.current?.scrollIntoView?.({ block: 'end' });
  }, [pinKey]);

  useLayoutEffect(() => {
    const el = log.current;
    const box = rows.current;
    if (!el || !box) return;
    let changed = false;
    for (const row of Array.from(box.children) as HTMLElement[]) {
      const index = Number(row.dataset.row);
      const m = messages[index];
      const h = row.offsetHeight;
      if (!m || h <= 0) continue;
      const was = heights.current.get(m);
      if (was === h) continue;
      if (was === undefined) {
        measured.current.sum += h;
        measured.current.count++;
      } else measured.current.sum += h - was;
      heights.current.set(m, h);
      changed = true;
    }
    if (pinned.current) {
      if (el.scrollHeight - el.scrollTop - el.clientHeight > 1) el.scrollTop = el.scrollHeight;
    } else if (anchor.current) {
      const row = box.querySelector<HTMLElement>(`[data-row="${anchor.current.index}"]`);
      if (row) {
        const drift = row.getBoundingClientRect().top - el.getBoundingClientRect().top - anchor.current.offset;
        if (Math.abs(drift) >= 1) el.scrollTop += drift;
      }
    }
    // Rows measured anew move the space kept for the others: draw that once more.
    if (changed) setView({ top: el.scrollTop, height: el.clientHeight });
  });

  const onScroll = () => {
    const el = log.current;
    if (!el) return;
    pinned.current = el.scrollHeight - el.scrollTop - el.clientHeight <= PIN_SLACK_PX;
    const box = rows.current;
    anchor.current = null;
    if (box && !pinned.current) {
      const logTop = el.getBoundingClientRect().top;
      for (const row of Array.from(box.children) as HTMLElement[]) {
        const rect = row.getBoundingClientRect();
        if (rect.bottom > logTop) {
          anchor.current = { index: Number(row.dataset.row), offset: rect.top - logTop };
          break;
        }
      }
    }
    if (view.top !== el.scrollTop || view.height !== el.clientHeight) setView({ top: el.scrollTop, height: el.clientHeight });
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
      {messages.length === 0 && props.queued.length === 0 && !props.answering && (
        <div class="chat-empty">
          <div class="chat-empty-art" aria-hidden="true" />
          <p>{translate('chat.empty_hint')}</p>
        </div>
      )}
      {messages.length > 0 && (
        <div class="chat-log-rows" ref={rows} style={{ paddingTop: `${tops[start]}px`, paddingBottom: `${total - tops[stop]}px` }}>
          {messages.slice(start, stop).map((m, i) => (
            <MessageRow
              key={start + i}
              message={m}
              index={start + i}
              open={open}
              answering={props.answering}
              onToggle={toggle}
              onLink={props.onLink}
              onFork={props.onFork}
            />
          ))}
        </div>
      )}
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

// The two roads of one chat request: relayed to an agent's gateway (streamed when the caller wants
// live updates) or straight to the provider. Both return a ChatResult and never lose a failure.
import { callCommand, listenEvent, type Unsubscribe } from '../shell/bridge';
import { resetMasterStartBackoff } from '../shell/health-loop';
import { translate } from '../shell/copy';
import { asList, asObject, asText, type JsonObject } from '../shell/values';
import { split_reply, split_think_tags } from './reply-split';

export interface ChatTurn {
  role: string;
  content: string;
}

export interface ChatResult {
  ok: boolean;
  content: string;
  thinking: string;
  error?: string;
  status?: number;
  process: string[];
  /**
   * The answer was cut short (the connection broke, or the stream ended before the gateway said
   * it was complete): `content`, `thinking` and `process` hold what arrived, `error` the text
   * that marks it.
   */
  interrupted?: boolean;
}

export interface ChatHandlers {
  onDelta?: (visible: string) => void;
  onThinking?: (thinking: string) => void;
  onProcess?: (lines: string[]) => void;
}

export const UI_EFFORTS = ['low', 'medium', 'high', 'xhigh'] as const;
export type UiEffort = (typeof UI_EFFORTS)[number];

export function normalize_ui_effort(v: unknown): UiEffort {
  const t = asText(v).trim().toLowerCase();
  if (t === 'low' || t === 'high') return t;
  if (t === 'xhigh' || t === 'max' || t === 'ultra') return 'xhigh';
  return 'medium';
}

export function chat_reasoning_effort(thinking: boolean, effort: string): string {
  return thinking ? effort : 'none';
}

export function chat_model_options(thinking: boolean, effort: string): JsonObject {
  return thinking
    ? { reasoning: { enabled: true, effort }, reasoning_effort: effort }
    : { reasoning: { enabled: false }, reasoning_effort: 'none' };
}

export async function load_chat_reasoning(): Promise<{ thinking: boolean; effort: UiEffort }> {
  try {
    const reply = asObject(await callCommand('get_chat_reasoning'));
    return { thinking: reply.thinking !== false, effort: normalize_ui_effort(reply.effort) };
  } catch {
    return { thinking: true, effort: 'medium' };
  }
}

export async function save_chat_reasoning(thinking: boolean, effort: string): Promise<void> {
  await callCommand('set_chat_reasoning', { thinking, effort });
}

// ---- text extraction ----

const TEXT_MEMBERS = ['content', 'text', 'reasoning_content', 'reasoning', 'delta', 'thinking'];
const REASONING_MEMBERS = ['reasoning_content', 'reasoning', 'thinking', 'thought', 'reasoning_details'];

function has(o: JsonObject, name: string): boolean {
  return o[name] !== undefined && o[name] !== null;
}

export function text_of(value: unknown, depth = 0): string {
  if (depth > 6 || value === null || value === undefined) return '';
  if (typeof value === 'string') return value;
  if (typeof value === 'number' || typeof value === 'boolean') return String(value);
  if (Array.isArray(value)) return value.map((v) => text_of(v, depth + 1)).join('');
  if (typeof value === 'object') {
    const o = value as JsonObject;
    const name = TEXT_MEMBERS.find((n) => has(o, n));
    return name ? text_of(o[name], depth + 1) : '';
  }
  return '';
}

export function reasoning_of(value: unknown): string {
  const o = asObject(value);
  const name = REASONING_MEMBERS.find((n) => has(o, n));
  return name ? text_of(o[name]) : '';
}

export function error_text_of(value: unknown): string {
  const o = asObject(value);
  const error = o.error;
  if (error !== null && typeof error === 'object' && !Array.isArray(error)) {
    const e = error as JsonObject;
    return asText(e.message ?? e.msg ?? e.error);
  }
  if (typeof error === 'string' && error.trim() !== '') return error.trim();
  const hermes = asObject(o.hermes);
  return asText(hermes.error ?? hermes.message);
}

const AUTH_FAILURE =
  /wincred:|llm_auth|no usable credentials|provider authentication failed|authentication fails|invalid api key|invalid_api_key|incorrect api key|error code:\s*401|api key: \*+|unauthorized/i;

export function friendly_error(text: string, fallback = ''): string {
  const t = asText(text).replace(/\s+/g, ' ').trim();
  if (t === '') return fallback;
  if (AUTH_FAILURE.test(t)) return translate('chat.llm_auth_failed');
  return t.length > 280 ? `${t.slice(0, 280)}…` : t;
}

function squeeze(v: unknown, limit: number): string {
  const t = text_of(v).replace(/\s+/g, ' ').trim();
  return t.length > limit ? `${t.slice(0, limit)}…` : t;
}

function firstPresent(o: JsonObject, names: string[]): unknown {
  const name = names.find((n) => has(o, n));
  return name === undefined ? undefined : o[name];
}

export function tool_progress_line(value: unknown): string {
  const o = asObject(value);
  const fn = asObject(o.function);
  const name = asText(o.tool) || asText(o.name) || asText(fn.name);
  const label = has(o, 'label') ? asText(o.label) : name;
  let previewSource = firstPresent(o, ['preview', 'command', 'code', 'input', 'args', 'arguments']);
  if (previewSource === undefined) previewSource = fn.arguments;
  const preview = squeeze(previewSource, 220);
  const detail = squeeze(firstPresent(o, ['detail', 'message', 'error', 'output']), 160);
  let head: string;
  if (o.status === 'completed') head = name ? `✓ ${name}` : '✓';
  else if (o.status === 'failed') head = label || name ? `✗ ${label || name}` : '✗';
  else head = [asText(o.emoji) || '⚙', label || name].filter((p) => p !== '').join(' ');
  const tail = [preview, detail].filter((p) => p !== '').join(' · ');
  return tail ? `${head}: ${tail}` : head;
}

// ---- stream events ----

function isReasoningEvent(name: string): boolean {
  const n = name.toLowerCase();
  return n !== '' && !n.includes('tool') && (n.includes('reason') || n.includes('think'));
}

function isToolProgressEvent(name: string): boolean {
  return name === 'hermes.tool.progress' || name.endsWith('tool.progress') || name.startsWith('hermes.tool');
}

/** What one streamed relay call has gathered so far, and whom it tells. */
export class StreamState {
  event = '';
  content = '';
  reasoning = '';
  error = '';
  /** Why reading the answer failed (the final event's error): the answer was cut short. */
  readError = '';
  process: string[] = [];
  private lastVisible: string | undefined;
  private lastThinking: string | undefined;

  constructor(private handlers: ChatHandlers) {}

  /** One event payload of `hermes-chat-<requestId>`. */
  payload(value: unknown): void {
    const p = asObject(value);
    const error = asText(p.error);
    if (p.done) {
      if (error !== '') this.readError = error;
      return;
    }
    if (error !== '') this.error = error;
    const data = p.data;
    if (typeof data !== 'string' || data === '') return;
    if (typeof p.event === 'string') this.event = p.event;
    try {
      this.data(data);
    } catch {
      // A malformed item is dropped; the stream goes on.
    }
  }

  private addProcess(line: string): void {
    if (this.process[this.process.length - 1] === line) return;
    this.process = [...this.process, line];
  }

  private data(data: string): void {
    if (data === '[DONE]') return;
    const parsed: unknown = JSON.parse(data);
    if (typeof parsed === 'string') {
      if (this.event.toLowerCase() === 'error') {
        if (this.error === '') this.error = parsed;
      } else if (isReasoningEvent(this.event)) {
        this.reasoning += parsed;
        this.report();
      }
      return;
    }
    const o = asObject(parsed);
    if (parsed === null || typeof parsed !== 'object') return;
    if (this.error === '') this.error = error_text_of(o);
    const choice = asObject(asList(o.choices)[0]);
    const delta = asObject(choice.delta);
    const message = asObject(choice.message);
    const content = text_of(has(delta, 'content') ? delta.content : o.content);
    const reasoning = reasoning_of(delta) || reasoning_of(o) || reasoning_of(message) || text_of(delta.reasoning_details);
    if (content === '' && reasoning === '') {
      if (isToolProgressEvent(this.event)) {
        this.addProcess(tool_progress_line(o));
        this.handlers.onProcess?.(this.process);
        return;
      }
      if (isReasoningEvent(this.event) || asText(o.type).toLowerCase().includes('reason')) {
        this.reasoning += reasoning_of(o) || text_of(o.delta) || text_of(o);
        this.report();
        return;
      }
    }
    const call = asObject(asList(delta.tool_calls)[0]);
    const fn = asObject(call.function);
    const toolName = asText(fn.name) || asText(call.name);
    if (toolName !== '') {
      this.addProcess(tool_progress_line({ ...call, ...fn, tool: toolName }));
      this.handlers.onProcess?.(this.process);
    }
    this.reasoning += reasoning;
    this.content += content;
    if (content !== '' || reasoning !== '') this.report();
  }

  report(): void {
    const tags = split_think_tags(this.content, false);
    const thinking = [this.reasoning, tags.thinking].filter((t) => t.trim() !== '').join('\n\n');
    if (tags.visible !== this.lastVisible) {
      this.lastVisible = tags.visible;
      this.handlers.onDelta?.(tags.visible);
    }
    if (thinking !== this.lastThinking) {
      this.lastThinking = thinking;
      this.handlers.onThinking?.(thinking);
    }
  }
}

// ---- the clients ----

function requestId(prefix: string): string {
  const c = globalThis.crypto as Crypto | undefined;
  if (c && typeof c.randomUUID === 'function') return c.randomUUID();
  return `${prefix}-${Date.now()}-${Math.random().toString(16).slice(2, 10)}`;
}

function cancelledResult(process: string[]): ChatResult {
  return { ok: false, content: '', thinking: '', error: 'cancelled', status: 0, process };
}

function statusOf(v: unknown): number | undefined {
  const n = Number(v);
  return Number.isFinite(n) && n !== 0 ? n : undefined;
}

function hookAbort(signal: AbortSignal | undefined, id: string): () => void {
  if (!signal) return () => {};
  const onAbort = () => {
    callCommand('llm_cancel_plain_chat', { requestId: id }).catch(() => {});
  };
  signal.addEventListener('abort', onAbort);
  return () => signal.removeEventListener('abort', onAbort);
}

function relayTurns(turns: ChatTurn[]): ChatTurn[] {
  return turns.map((t) => (t.role === 'system' ? { role: 'user', content: `[系統]\n${t.content}` } : { role: t.role, content: t.content }));
}

function longer(a: string, b: string): string {
  return b.length > a.length ? b : a;
}

async function relay(
  turns: ChatTurn[],
  signal: AbortSignal | undefined,
  handlers: ChatHandlers | undefined,
  agentId: string | undefined,
  modelOptions: JsonObject | undefined,
  id: string,
  process: string[],
): Promise<ChatResult> {
  if (signal?.aborted) return cancelledResult(process);
  const streaming = handlers !== undefined;
  const state = new StreamState(handlers ?? {});
  let off: Unsubscribe = () => {};
  let unhook = () => {};
  try {
    off = await listenEvent(`hermes-chat-${id}`, (payload) => state.payload(payload));
    unhook = hookAbort(signal, id);
    const args: JsonObject = { agentId: agentId || 'hermes', messages: relayTurns(turns), stream: streaming, requestId: id };
    if (modelOptions !== undefined) args.modelOptions = modelOptions;
    const reply = asObject(await callCommand('hermes_chat_completions', args));
    if (signal?.aborted || reply.error === 'cancelled') return cancelledResult(state.process.length ? state.process : process);
    const status = statusOf(reply.status);
    const replyError = reply.ok !== true ? asText(reply.error) || asText(reply.detail) : '';
    const cantConnect = translate('chat.cant_connect');
    if (!streaming) {
      const body = asObject(reply.body);
      const message = asObject(asObject(asList(body.choices)[0]).message);
      const content = has(message, 'content') ? text_of(message.content) : text_of(body.content);
      const split = split_reply(content, reasoning_of(message));
      const error = error_text_of(body) || replyError;
      const base = { content: split.visible, thinking: split.thinking, status, process };
      if (reply.error === 'gateway' || (error !== '' && split.visible === '' && split.thinking === '')) {
        return { ...base, ok: false, error: reply.error === 'gateway' ? cantConnect : friendly_error(error, cantConnect) };
      }
      const ok = split.visible !== '' || split.thinking !== '';
      return ok ? { ...base, ok } : { ...base, ok, error: friendly_error(error) || translate('chat.http_empty') };
    }
    state.content = longer(state.content, asText(reply.content));
    state.reasoning = longer(state.reasoning, asText(reply.thinking));
    state.report();
    const split = split_reply(state.content, state.reasoning);
    const lines = state.process;
    const output = split.visible !== '' || split.thinking !== '' || lines.length > 0;
    const base = { content: split.visible, thinking: split.thinking, status, process: lines };
    // A stream whose reading failed (its final event says why; the reply then has a status but
    // no `stream` mark): what arrived is kept, marked as interrupted, in the gateway's own words
    // when it said what went wrong.
    const readFailed = reply.stream !== true && status !== undefined && reply.error !== 'gateway';
    const cut = state.readError || (readFailed ? replyError : '');
    if (cut !== '') {
      const error = state.error !== '' ? friendly_error(state.error, translate('chat.failed')) : translate('chat.connection_error', cut);
      return output ? { ...base, ok: false, error, interrupted: true } : { ...base, ok: false, error };
    }
    const error = state.error || replyError;
    if (error === 'gateway' || reply.error === 'gateway' || (!output && error !== '')) {
      return {
        ...base,
        ok: false,
        error: error === 'gateway' || reply.error === 'gateway' ? cantConnect : friendly_error(error, cantConnect),
      };
    }
    if (state.error !== '') return { ...base, ok: false, error: friendly_error(state.error, translate('chat.failed')) };
    return output ? { ...base, ok: true } : { ...base, ok: false, error: translate('chat.http_empty') };
  } finally {
    off();
    unhook();
  }
}

/** Relays turns to the agent's gateway; streams when any handler is given. Never throws. */
export async function send_agent_chat(
  turns: ChatTurn[],
  signal?: AbortSignal,
  handlers?: ChatHandlers | ((visible: string) => void),
  agentId?: string,
  modelOptions?: JsonObject,
): Promise<ChatResult> {
  const h = typeof handlers === 'function' ? { onDelta: handlers } : handlers;
  const process: string[] = [];
  // The relay starts a master that is down: the health loop need not hold its next start back.
  resetMasterStartBackoff();
  try {
    return await relay(turns, signal, h, agentId, modelOptions, requestId('hermes'), process);
  } catch {
    if (signal?.aborted) return cancelledResult(process);
    return { ok: false, content: '', thinking: '', error: translate('chat.cant_connect'), status: 0, process };
  }
}

/** Sends turns straight to the agent's provider. A rejected command call propagates. */
export async function plain_chat_request(
  turns: ChatTurn[],
  signal?: AbortSignal,
  processLine?: string,
  agentId?: string,
  reasoningEffort?: string,
): Promise<ChatResult> {
  const process = processLine ? [processLine] : [];
  if (signal?.aborted) return cancelledResult(process);
  const id = requestId('plain');
  const unhook = hookAbort(signal, id);
  try {
    const args: JsonObject = {
      agentId: agentId || 'hermes',
      messages: turns.map((t) => ({ role: t.role, content: t.content })),
      requestId: id,
    };
    if (reasoningEffort) args.reasoningEffort = reasoningEffort;
    const reply = asObject(await callCommand('llm_plain_chat', args));
    if (signal?.aborted || reply.error === 'cancelled') return cancelledResult(process);
    let error = asText(reply.error);
    if (error === 'no_llm') error = translate('chat.no_llm');
    else if (error === 'no_api_key') error = translate('chat.no_api_key');
    const result: ChatResult = {
      ok: reply.ok === true && error === '',
      content: asText(reply.content),
      thinking: asText(reply.thinking),
      status: statusOf(reply.status),
      process,
    };
    if (error !== '') result.error = error;
    return result;
  } finally {
    unhook();
  }
}

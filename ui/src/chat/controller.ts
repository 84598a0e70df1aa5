// The chat view's state and its operations: the queue that sends one request at a time, the
// building of each request, both roads, answers and failures as messages, plan confirmation,
// forks from an answer, attachments and the authorisation job. The view subscribes and draws.
import { chatFacts, reportAchievementFacts } from '../cloud/player';
import { openExternal, errorText } from '../shell/bridge';
import { translate } from '../shell/copy';
import { saveSettingsPatch } from '../shell/settings-doc';
import { asObject, asText, type JsonObject } from '../shell/values';
import { onSaveReport, saveFailure } from '../shell/save-report';
import { callCommand } from '../shell/bridge';
import {
  MAX_ATTACHMENT_BYTES,
  file_base64,
  path_name,
  random36,
  same_path_key,
  stage_attachment,
  type Attachment,
} from './attachments';
import { detect_auth_link, type AuthLink } from './auth-links';
import { activate_conversation_node, ensure_conversation_node, fork_conversation, node_for_conversation } from './canvas';
import {
  chat_model_options,
  chat_reasoning_effort,
  plain_chat_request,
  save_chat_reasoning,
  send_agent_chat,
  type ChatResult,
  type UiEffort,
} from './client';
import { CompactionMemory, compact_context, context_messages } from './context';
import {
  active_pair,
  conversation_agent,
  now_iso,
  prepare_message_texts,
  save_chat_document,
  type Channel,
  type ChatDocument,
  type ChatMessage,
  type Conversation,
} from './history';
import { split_reply } from './reply-split';
import { load_skill_display, match_skill_shortcut, note_work_conversation, user_skill_ids } from './skills';
import { take_chat_start_reads } from './start-reads';

export type ChatMode = 'agent' | 'plan' | 'ask';
export const THINKING_INTERVAL_MS = 180;
export const SKILL_BODY_LIMIT = 24_000;

export interface ForcedSkill {
  id: string;
  title: string;
}

export interface QueuedChatRequest {
  id: string;
  sessionId: string;
  extraSystem: string;
  modeAtSend: ChatMode;
  confirming: boolean;
  text: string;
  user: ChatMessage;
  skillAgent: string;
  reasoningEffort: string;
  modelOptions: Record<string, unknown>;
}

export interface AuthJob extends AuthLink {
  phase: 'ready' | 'opened' | 'done' | 'error';
  connected: boolean;
  error: string;
}

export interface ChatViewState {
  doc: ChatDocument | null;
  composer: string;
  attachments: Attachment[];
  mode: ChatMode;
  thinking: boolean;
  effort: UiEffort;
  busy: boolean;
  answering: string | null;
  queue: QueuedChatRequest[];
  liveProcess: string[];
  liveThinking: string;
  pendingPlan: { conversationId: string; request: string; plan: string } | null;
  status: string;
  /** A document save that failed and has not succeeded since: said until it does. */
  saveError: string;
  /** Said until the next message is sent: the stored history was kept aside before a save. */
  notice: string;
  railPx: number | null;
  canvasPx: number | null;
  authJob: AuthJob | null;
}

export interface ChatHost {
  /** The agent chosen in the agent rail, the fallback of every conversation. */
  railAgent(): string;
  forcedSkill(): ForcedSkill | null;
  clearForcedSkill(): void;
  restoreForcedSkill(skill: ForcedSkill): void;
}

export function parse_mode(v: unknown): ChatMode {
  return v === 'plan' || v === 'ask' ? v : 'agent';
}

function queueId(): string {
  return `q_${Date.now().toString(36)}_${random36(6)}`;
}

function findConversation(doc: ChatDocument, id: string): { channel: Channel; conversation: Conversation } | undefined {
  for (const channel of doc.channels) {
    const conversation = channel.sessions.find((s) => s.id === id);
    if (conversation) return { channel, conversation };
  }
  return undefined;
}

/**
 * An answer as a message: its visible text (else its thinking), the thinking beside a visible
 * text, and its process lines followed by the line that says how it ended (the completion line,
 * or for an answer cut short the interruption; such a message is a failed one).
 */
function answer_message(result: ChatResult, last: string, cut: boolean): ChatMessage {
  const split = split_reply(result.content, result.thinking);
  const lines = result.process.filter((l) => l.trim() !== '' && l !== 'stream' && l !== 'complete');
  const message: ChatMessage = { role: 'assistant', content: split.visible || split.thinking || (cut ? '' : last), ts: now_iso(), process: [...lines, last] };
  if (cut) message.error = true;
  if (split.visible && split.thinking) message.thinking = split.thinking;
  return message;
}

export class ChatController {
  state: ChatViewState = {
    doc: null,
    composer: '',
    attachments: [],
    mode: 'agent',
    thinking: true,
    effort: 'medium',
    busy: false,
    answering: null,
    queue: [],
    liveProcess: [],
    liveThinking: '',
    pendingPlan: null,
    status: '',
    saveError: '',
    notice: '',
    railPx: null,
    canvasPx: null,
    authJob: null,
  };
  private listeners = new Set<() => void>();
  private saving: Promise<void> = Promise.resolve();
  private pumping = false;
  private pendingSends = 0;
  private abort: AbortController | null = null;
  private thinkingTimer: ReturnType<typeof setTimeout> | null = null;
  private thinkingShownAt = 0;
  private staging = new Set<string>();
  private authDoneSent = false;
  private forking = false;
  // The skill shortcuts as last loaded: a message is matched against them at once, and they are
  // loaded again beside it for the next one.
  private skillDisplay: JsonObject | null = null;
  private skillDisplayLoad: Promise<JsonObject> | null = null;
  private compaction = new CompactionMemory();
  // Stored entries the load could not read whole: the first save keeps the stored document
  // aside, and the status line says so then.
  private unreadOnLoad = 0;
  private offSaveReport: (() => void) | null = null;
  // Every change counts up; a save that finds the count it last wrote has nothing to write.
  private changes = 0;
  private written = -1;

  constructor(private host: ChatHost) {}

  subscribe(fn: () => void): () => void {
    this.listeners.add(fn);
    return () => this.listeners.delete(fn);
  }

  private set(patch: Partial<ChatViewState>): void {
    this.state = { ...this.state, ...patch };
    this.listeners.forEach((fn) => fn());
  }

  async start(): Promise<void> {
    const showSaves = () => this.set({ saveError: saveFailure('chat_history') || saveFailure('settings') });
    this.offSaveReport ??= onSaveReport(showSaves);
    showSaves();
    const reads = take_chat_start_reads();
    void this.loadSkillDisplay(reads.skills);
    const [loaded, settings, reasoning] = await Promise.all([reads.history, reads.settings, reads.reasoning]);
    const rail = Number(settings.chatRailPx);
    const canvas = Number(settings.chatCanvasPx);
    this.unreadOnLoad = loaded.unread;
    void prepare_message_texts(loaded.doc);
    this.set({
      doc: loaded.doc,
      mode: parse_mode(settings.chatChatMode),
      thinking: reasoning.thinking,
      effort: reasoning.effort,
      railPx: Number.isFinite(rail) && rail >= 120 && rail <= 420 ? rail : null,
      canvasPx: Number.isFinite(canvas) && canvas >= 180 && canvas <= 720 ? canvas : null,
    });
  }

  /** Ends the panel's subscriptions. */
  detach(): void {
    this.offSaveReport?.();
    this.offSaveReport = null;
  }

  /**
   * Saves one after another; each save writes the document as it is when that save runs, unless
   * a save before it already wrote that (a long history is written once per change, not once per
   * save asked for).
   */
  private save(): Promise<void> {
    this.saving = this.saving.then(async () => {
      if (!this.state.doc || this.written === this.changes) return;
      const changes = this.changes;
      const saved = await save_chat_document(this.state.doc);
      if (saved) this.written = changes;
      if (saved && this.unreadOnLoad > 0) {
        this.unreadOnLoad = 0;
        this.set({ notice: translate('chat.history_kept_aside') });
      }
    });
    return this.saving;
  }

  /**
   * Loads the skill shortcuts again unless a load is under way (or takes the answer of one asked
   * for ahead); the load's answer is kept.
   */
  private loadSkillDisplay(asked?: Promise<JsonObject>): Promise<JsonObject> {
    this.skillDisplayLoad ??= (asked ?? load_skill_display()).then((display) => {
      this.skillDisplay = display;
      this.skillDisplayLoad = null;
      return display;
    });
    return this.skillDisplayLoad;
  }

  /** The shortcuts the view holds; only before the first load has answered is it waited for. */
  private currentSkillDisplay(): JsonObject | Promise<JsonObject> {
    const held = this.skillDisplay;
    const load = this.loadSkillDisplay();
    return held ?? load;
  }

  /** Runs one change of the document, redraws and chains a save. */
  change(fn: (doc: ChatDocument) => void): Promise<void> {
    const doc = this.state.doc;
    if (!doc) return Promise.resolve();
    fn(doc);
    this.changes++;
    this.set({ doc: { ...doc } });
    return this.save();
  }

  /** Waits for every save chained so far. */
  settled(): Promise<void> {
    return this.saving;
  }

  setStatus(status: string): void {
    this.set({ status });
  }

  setComposer(text: string): void {
    this.set({ composer: text });
  }

  shownAgent(): string {
    const doc = this.state.doc;
    if (!doc) return this.host.railAgent();
    const { channel, conversation } = active_pair(doc);
    return conversation_agent(conversation, channel, this.host.railAgent());
  }

  // ---- modes and reasoning ----

  async setMode(mode: ChatMode): Promise<void> {
    this.set({ mode, pendingPlan: mode === 'plan' ? this.state.pendingPlan : null });
    await saveSettingsPatch({ chatChatMode: mode });
  }

  async setReasoning(thinking: boolean, effort: UiEffort): Promise<void> {
    this.set({ thinking, effort });
    await save_chat_reasoning(thinking, effort).catch(() => {});
  }

  setWidth(kind: 'rail' | 'canvas', px: number, store: boolean): void {
    this.set(kind === 'rail' ? { railPx: px } : { canvasPx: px });
    if (store) saveSettingsPatch(kind === 'rail' ? { chatRailPx: px } : { chatCanvasPx: px });
  }

  // ---- attachments ----

  private addAttachment(a: Attachment): void {
    if (this.state.attachments.some((x) => x.path === a.path)) return;
    this.set({ attachments: [...this.state.attachments, a] });
  }

  async stagePaths(paths: string[]): Promise<void> {
    for (const raw of paths) {
      const path = raw.trim();
      const key = same_path_key(path);
      if (path === '' || this.staging.has(key)) continue;
      this.staging.add(key);
      try {
        const r = await stage_attachment(path_name(path), path, null);
        if (r.attachment) this.addAttachment(r.attachment);
        else if (r.error) this.setStatus(r.error);
      } finally {
        this.staging.delete(key);
      }
    }
  }

  async stageFiles(files: File[]): Promise<void> {
    for (const file of files) {
      if (file.size > MAX_ATTACHMENT_BYTES) {
        this.setStatus(translate('chat.attach_too_large'));
        continue;
      }
      let data: string;
      try {
        data = await file_base64(file);
      } catch (e) {
        this.setStatus(translate('chat.attach_failed', errorText(e)));
        continue;
      }
      const r = await stage_attachment(file.name, null, data);
      if (r.attachment) this.addAttachment(r.attachment);
      else if (r.error) this.setStatus(r.error);
    }
  }

  removeAttachment(id: string): void {
    this.set({ attachments: this.state.attachments.filter((a) => a.id !== id) });
  }

  // ---- sending ----

  canSend(): boolean {
    return this.state.composer.trim() !== '' || this.state.attachments.length > 0 || this.host.forcedSkill() !== null;
  }

  async send_from_composer(kind: 'normal' | 'confirm' = 'normal'): Promise<void> {
    if (this.state.notice) this.set({ notice: '' });
    this.pendingSends++;
    try {
      const request = await this.prepare_request(kind);
      if (request) {
        this.set({ queue: [...this.state.queue, request], busy: true });
        void this.pump_queue();
      }
    } finally {
      this.pendingSends--;
      this.finish();
    }
  }

  async prepare_request(kind: 'normal' | 'confirm'): Promise<QueuedChatRequest | undefined> {
    const doc = this.state.doc;
    if (!doc) return undefined;
    const { channel, conversation } = active_pair(doc);
    const agent = conversation_agent(conversation, channel, this.host.railAgent());
    const common = {
      id: queueId(),
      sessionId: conversation.id,
      modeAtSend: this.state.mode,
      skillAgent: agent,
      reasoningEffort: chat_reasoning_effort(this.state.thinking, this.state.effort),
      modelOptions: chat_model_options(this.state.thinking, this.state.effort),
    };
    if (kind === 'confirm') {
      const plan = this.state.pendingPlan;
      if (!plan || plan.conversationId !== conversation.id) return undefined;
      this.set({ pendingPlan: null });
      const content = translate('chat.plan_execute_user');
      return {
        ...common,
        confirming: true,
        extraSystem: translate('chat.plan_execute_system'),
        text: content,
        user: { role: 'user', content, ts: now_iso() },
      };
    }
    const composer = this.state.composer;
    const attachments = this.state.attachments;
    const forced = this.host.forcedSkill();
    this.set({ composer: '', attachments: [] });
    const putBack = () => {
      this.set({ composer, attachments });
      if (forced) this.host.restoreForcedSkill(forced);
    };
    let text = composer.trim();
    if (attachments.length > 0) {
      const block = [translate('chat.attach_block'), ...attachments.map((a) => `- ${a.path}`)].join('\n');
      text = text === '' ? block : `${text}\n\n${block}`;
    }
    if (text.trim() === '' && !forced) {
      putBack();
      return undefined;
    }
    try {
      const display = await this.currentSkillDisplay();
      let skill: ForcedSkill | null = forced;
      let shortcut = '';
      if (!forced && text.trim() !== '') {
        const match = match_skill_shortcut(text, display);
        if (match) {
          skill = { id: match.id, title: match.title };
          shortcut = match.shortcut;
          text = match.rest;
        }
      }
      let extraSystem = '';
      let userContent = text;
      let requestText = text;
      if (skill) {
        const body = text.trim() === '' && shortcut !== '' ? translate('chat.skill_shortcut_fired', shortcut) : text;
        const skillText = body.trim() === '' ? translate('chat.skill_forced_empty', skill.title) : body;
        userContent = `${translate('chat.skill_forced_line', skill.title)}\n\n${skillText}`;
        const read = asObject(await callCommand('read_skill_markdown', { skillId: skill.id, agentId: agent }));
        const name = asText(read.name) || skill.title;
        let instructions = asText(read.body).trim();
        if (instructions.length > SKILL_BODY_LIMIT) instructions = `${instructions.slice(0, SKILL_BODY_LIMIT)}…`;
        extraSystem =
          instructions !== ''
            ? translate('chat.skill_forced_system', name, skill.id, instructions)
            : translate('chat.skill_forced_system_named', name, skill.id);
        requestText = `${translate('chat.skill_forced_line', name)}\n\n${skillText}`;
        if (forced) this.host.clearForcedSkill();
      }
      const modeText = this.state.mode === 'plan' ? translate('chat.plan_system') : this.state.mode === 'ask' ? translate('chat.ask_system') : '';
      if (modeText) extraSystem = extraSystem ? `${modeText}\n\n${extraSystem}` : modeText;
      return {
        ...common,
        confirming: false,
        extraSystem,
        text: requestText,
        user: { role: 'user', content: userContent, ts: now_iso() },
      };
    } catch (e) {
      putBack();
      this.setStatus(`${translate('chat.failed')} ${errorText(e)}`);
      return undefined;
    }
  }

  async pump_queue(): Promise<void> {
    if (this.pumping) return;
    this.pumping = true;
    try {
      while (this.state.queue.length > 0) {
        const [next, ...rest] = this.state.queue;
        this.set({ queue: rest });
        try {
          await this.deliver_request(next);
        } catch {
          // A failed delivery never stops the queue.
        }
      }
    } finally {
      this.pumping = false;
    }
    if (this.state.queue.length > 0) return this.pump_queue();
    this.finish();
  }

  private finish(): void {
    if (this.pumping || this.state.queue.length > 0 || this.pendingSends > 0) return;
    if (!this.state.busy && this.state.answering === null) return;
    this.set({ busy: false, answering: null, liveProcess: [], liveThinking: '' });
  }

  async deliver_request(request: QueuedChatRequest): Promise<void> {
    this.set({ answering: request.sessionId, busy: true });
    const doc = this.state.doc;
    if (!doc) return;
    const found = findConversation(doc, request.sessionId);
    if (!found) return;
    // The save runs beside the request, not before it: the message shows and goes out at once.
    void this.change(() => {
      found.conversation.messages.push(request.user);
      found.conversation.updated_at = now_iso();
      if (found.channel.canvas?.enabled !== false) {
        const shown = active_pair(doc).conversation.id === found.conversation.id;
        if (shown) activate_conversation_node(found.channel, found.conversation);
        else ensure_conversation_node(found.channel, found.conversation);
      }
    });
    const again = this.state.doc ? findConversation(this.state.doc, request.sessionId) : undefined;
    if (again) await this.run_request(request, again.channel, again.conversation);
  }

  private showThinking(text: string): void {
    const wait = this.thinkingShownAt + THINKING_INTERVAL_MS - Date.now();
    if (this.thinkingTimer) clearTimeout(this.thinkingTimer);
    this.thinkingTimer = null;
    if (wait <= 0) {
      this.thinkingShownAt = Date.now();
      this.set({ liveThinking: text });
      return;
    }
    this.thinkingTimer = setTimeout(() => {
      this.thinkingTimer = null;
      this.thinkingShownAt = Date.now();
      if (this.abort) this.set({ liveThinking: text });
    }, wait);
  }

  private exists(id: string): { channel: Channel; conversation: Conversation } | undefined {
    return this.state.doc ? findConversation(this.state.doc, id) : undefined;
  }

  /** Adds a message; its save runs beside whatever comes next (the next queued request). */
  private append(sessionId: string, message: ChatMessage): void {
    void this.change((doc) => {
      findConversation(doc, sessionId)?.conversation.messages.push(message);
    });
  }

  /**
   * A failed request as a message. Its text shows once, in the log; the status line just says
   * the request failed.
   */
  private failure(sessionId: string, content: string, process: string): void {
    this.setStatus(translate('chat.failed'));
    this.append(sessionId, { role: 'assistant', content, ts: now_iso(), error: true, process: [process] });
  }

  /**
   * An answer cut short: what arrived is kept and shown, marked with the interruption's text
   * where a finished answer has its completion line.
   */
  private interrupted(sessionId: string, result: ChatResult): void {
    this.setStatus(translate('chat.failed'));
    this.append(sessionId, answer_message(result, result.error || translate('chat.failed'), true));
  }

  async run_request(request: QueuedChatRequest, channel: Channel, conversation: Conversation): Promise<void> {
    const started = Date.now();
    const controller = new AbortController();
    this.abort = controller;
    this.set({ busy: true, status: translate('chat.request_sent'), liveProcess: [], liveThinking: '' });
    const sessionId = conversation.id;
    const cancelledMessage = () => {
      const text = translate('chat.cancelled');
      this.setStatus(text);
      this.append(sessionId, { role: 'assistant', content: text, ts: now_iso(), error: true, process: [text] });
    };
    try {
      const context = context_messages(channel, sessionId, conversation.messages);
      const compacted = await compact_context(context, controller.signal, request.skillAgent, { store: this.compaction, key: sessionId });
      if (!this.exists(sessionId)) return;
      if (controller.signal.aborted) return cancelledMessage();
      if (compacted.compacted) {
        if (channel.canvas?.enabled === false) {
          void this.change((doc) => {
            const c = findConversation(doc, sessionId);
            if (c) c.conversation.messages = compacted.messages;
          });
        }
        this.setStatus(translate('chat.compacting'));
      }
      const system = [
        translate('chat.reply_language'),
        request.reasoningEffort === 'none' ? translate('chat.thinking_off') : translate('chat.thinking_on'),
        request.extraSystem,
      ]
        .filter((t) => t !== '')
        .join('\n\n');
      const turns = [{ role: 'system', content: system }, ...compacted.messages.map((m) => ({ role: m.role, content: m.content }))];
      const workChannel = channel.id === 'work';
      const skillsBefore = workChannel ? await user_skill_ids(request.skillAgent) : undefined;
      let result: ChatResult;
      if ((request.modeAtSend === 'ask' || request.modeAtSend === 'plan') && !request.confirming) {
        const line = translate(request.modeAtSend === 'ask' ? 'chat.ask_no_tools' : 'chat.plan_no_tools');
        this.set({ liveProcess: [line] });
        result = await plain_chat_request(turns, controller.signal, line, request.skillAgent, request.reasoningEffort);
      } else {
        result = await send_agent_chat(
          turns,
          controller.signal,
          {
            onProcess: (lines) => this.set({ liveProcess: [...lines] }),
            onThinking: (text) => this.showThinking(text),
          },
          request.skillAgent,
          request.modelOptions,
        );
      }
      if (!this.exists(sessionId)) return;
      if (result.ok) {
        const done = translate('chat.hermes_done', ((Date.now() - started) / 1000).toFixed(1));
        const message = answer_message(result, done, false);
        // The panel is offered with the answer, never a render behind its sign-in button.
        this.offer_auth_link([result.content, ...result.process].join('\n'));
        this.append(sessionId, message);
        this.setStatus(done);
        // Sent only for a signed-in user; a failed report never touches the chat.
        reportAchievementFacts(chatFacts(result.process)).catch(() => {});
        if (request.modeAtSend === 'plan' && !request.confirming) {
          this.set({ pendingPlan: { conversationId: sessionId, request: request.text, plan: message.content } });
        }
        if (skillsBefore) {
          const after = await user_skill_ids(request.skillAgent);
          const found = this.exists(sessionId);
          if (found) note_work_conversation(sessionId, [...after].some((id) => !skillsBefore.has(id)), found.conversation);
        }
      } else if (result.error === 'cancelled') {
        cancelledMessage();
      } else if (result.interrupted) {
        this.interrupted(sessionId, result);
      } else {
        const text = result.error || translate('chat.failed');
        this.failure(sessionId, text, text);
      }
    } catch (e) {
      const message = errorText(e);
      if (message !== 'cancelled' && this.exists(sessionId)) {
        this.failure(sessionId, message || translate('chat.failed'), translate('chat.failed'));
      }
    } finally {
      if (this.thinkingTimer) clearTimeout(this.thinkingTimer);
      this.thinkingTimer = null;
      this.abort = null;
      void this.save();
    }
  }

  /** Stops the running request; queued requests still run after it. */
  stop(): void {
    this.abort?.abort();
  }

  queuedFor(sessionId: string): QueuedChatRequest[] {
    return this.state.queue.filter((q) => q.sessionId === sessionId);
  }

  // ---- forks ----

  async fork_from_answer(index: number): Promise<void> {
    const doc = this.state.doc;
    if (!doc || this.forking) return;
    this.forking = true;
    try {
      const { channel, conversation } = active_pair(doc);
      const node = node_for_conversation(channel, conversation.id) ?? activate_conversation_node(channel, conversation);
      if (!node) return;
      const count = conversation.messages.length;
      const end = Math.min(index + 1, count);
      await this.change((d) => {
        fork_conversation(d, channel.id, node.id, end < count ? { parentMessageEnd: end } : {});
      });
    } finally {
      this.forking = false;
    }
  }

  // ---- the authorisation job ----

  offer_auth_link(text: string): void {
    const link = detect_auth_link(text)[0];
    if (!link || this.state.authJob?.url === link.url) return;
    this.authDoneSent = false;
    this.set({ authJob: { ...link, phase: 'ready', connected: false, error: '' } });
  }

  async press_auth_link(link: AuthLink): Promise<void> {
    this.authDoneSent = false;
    this.set({ authJob: { ...link, phase: 'ready', connected: false, error: '' } });
    await this.open_auth_link(link);
  }

  async open_auth_link(link: AuthLink): Promise<void> {
    const current = this.state.authJob;
    const base = { ...link, connected: current?.url === link.url ? current.connected : false };
    try {
      await openExternal(link.url);
      this.set({ authJob: { ...base, phase: 'opened', error: '' }, status: translate('chat.auth_status_opened') });
    } catch (e) {
      this.set({ authJob: { ...base, phase: 'error', error: errorText(e) } });
    }
  }

  auth_callback(): void {
    const job = this.state.authJob;
    if (job) this.set({ authJob: { ...job, connected: true, error: '' } });
  }

  async finish_auth(): Promise<void> {
    const job = this.state.authJob;
    if (!job || this.authDoneSent) return;
    this.authDoneSent = true;
    this.set({ authJob: { ...job, phase: 'done' }, composer: translate('chat.auth_done_prompt'), attachments: [] });
    await this.send_from_composer('normal');
  }

  close_auth(): void {
    this.authDoneSent = false;
    this.set({ authJob: null });
  }
}

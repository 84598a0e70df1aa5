// The chat history document: channels ("rooms"), their conversations and canvases, as the
// interface keeps them in chat_history.json. Loading repairs what it can, part by part.
import { callCommand } from '../shell/bridge';
import { reportSave } from '../shell/save-report';
import { baseCopyTable, translate } from '../shell/copy';
import { asList, asObject, asText, lookupPath, type JsonObject } from '../shell/values';
import { activate_conversation_node } from './canvas';

/** A message is never changed once it is in a conversation (a save reuses the text it wrote of it). */
export interface ChatMessage {
  role: string;
  content: string;
  ts: string;
  error?: boolean;
  thinking?: string;
  process?: string[];
}

export interface Conversation {
  id: string;
  title: string;
  kind: 'chat';
  created_at: string;
  updated_at: string;
  messages: ChatMessage[];
  agent_id: string;
}

export interface CanvasNode {
  id: string;
  parentId: string | null;
  sessionId?: string;
  title: string;
  position: { x: number; y: number };
  created_at: string;
  updated_at: string;
  parentMessageEndExclusive?: number;
}

export interface CanvasEdge {
  id: string;
  source: string;
  target: string;
}

export interface Canvas {
  enabled: boolean;
  activeNodeId: string | null;
  nodes: CanvasNode[];
  edges: CanvasEdge[];
}

export interface Channel {
  id: string;
  title: string;
  protected: boolean;
  agent_id: string;
  sessions: Conversation[];
  canvas: Canvas;
}

export interface ChatDocument {
  schema_version: 2;
  channels: Channel[];
  active_channel_id: string;
  active_session_id: string;
  owner_agent_id: string;
}

export const MASTER_AGENT = 'Hermes';

export function now_iso(): string {
  return new Date().toISOString();
}

export function new_record_id(prefix: string): string {
  let tail = '';
  while (tail.length < 8) tail += Math.floor(Math.random() * 36).toString(36);
  return `${prefix}_${tail}`;
}

export function empty_canvas(): Canvas {
  return { enabled: true, activeNodeId: null, nodes: [], edges: [] };
}

export function new_conversation_record(title: string, agentId: string): Conversation {
  const t = now_iso();
  return { id: new_record_id('s'), title, kind: 'chat', created_at: t, updated_at: t, messages: [], agent_id: agentId };
}

export function new_channel_record(title: string, agentId = MASTER_AGENT): Channel {
  return {
    id: new_record_id('c'),
    title,
    protected: false,
    agent_id: agentId || MASTER_AGENT,
    sessions: [new_conversation_record(title, agentId || MASTER_AGENT)],
    canvas: empty_canvas(),
  };
}

export function default_chat_document(): ChatDocument {
  const general: Channel = {
    id: 'general',
    title: translate('chat.channel_general'),
    protected: true,
    agent_id: MASTER_AGENT,
    sessions: [new_conversation_record(translate('chat.free_chat'), MASTER_AGENT)],
    canvas: empty_canvas(),
  };
  const work: Channel = {
    id: 'work',
    title: translate('chat.channel_work'),
    protected: true,
    agent_id: MASTER_AGENT,
    sessions: [new_conversation_record(translate('chat.channel_work'), MASTER_AGENT)],
    canvas: empty_canvas(),
  };
  return {
    schema_version: 2,
    channels: [general, work],
    active_channel_id: 'general',
    active_session_id: general.sessions[0].id,
    owner_agent_id: MASTER_AGENT,
  };
}

export function active_pair(doc: ChatDocument): { channel: Channel; conversation: Conversation } {
  const channel = doc.channels.find((c) => c.id === doc.active_channel_id) ?? doc.channels[0];
  const conversation = channel.sessions.find((s) => s.id === doc.active_session_id) ?? channel.sessions[0];
  return { channel, conversation };
}

export function conversation_agent(conversation: Conversation | undefined, channel: Channel | undefined, fallback = ''): string {
  return conversation?.agent_id || channel?.agent_id || fallback || MASTER_AGENT;
}

export function channel_display_title(channel: Channel): string {
  if (channel.id === 'work') return translate('chat.channel_work');
  if (channel.id === 'general') return translate('chat.channel_general');
  return channel.title.trim() || translate('chat.channel_untitled');
}

export function conversation_display_title(conversation: Conversation, channel?: Channel): string {
  return display_title(conversation.title, channel);
}

/** A canvas node's title, shown as its conversation's would be. */
export function node_display_title(node: CanvasNode, channel?: Channel): string {
  return display_title(node.title, channel);
}

function display_title(title: string, channel?: Channel): string {
  const t = title.trim();
  const lower = t.toLowerCase();
  // Each default title is known in both languages, so a conversation (or its canvas node) made
  // before the language changed shows in the new one.
  if (t === '' || lower === 'free chat' || t === '自由對話') return translate('chat.free_chat');
  if (channel?.id === 'work' && (lower === 'work' || t === '工作')) return translate('chat.channel_work');
  if (lower === 'new conversation' || t === '新對話') return translate('chat.new_session');
  return title;
}

/**
 * Whether a stored message is the one a stop leaves (the cancelled text of either language, as
 * it was written): shown as a note, not as a failure.
 */
export function is_cancelled_message(m: ChatMessage): boolean {
  if (m.role !== 'assistant' || !m.error) return false;
  const text = m.content.trim();
  return (['en', 'zh-TW'] as const).some((l) => lookupPath(baseCopyTable(l), 'chat.cancelled') === text);
}

// ---- repair on load ----

function finite(v: unknown): v is number {
  return typeof v === 'number' && Number.isFinite(v);
}

function timeText(v: unknown, fallback: string): string {
  return typeof v === 'string' ? v : fallback;
}

/** Entries of a stored document that loading could not read whole (left out, or read in part). */
export interface Unread {
  count: number;
}

/** A member that is absent or null holds nothing; any other value that is no list is unread. */
function listOf(v: unknown, unread: Unread): unknown[] {
  if (v !== undefined && v !== null && !Array.isArray(v)) unread.count++;
  return asList(v);
}

/** A stored id: a non-blank text as it is, a number as its text (other tools write numbers). */
function idText(v: unknown): string | undefined {
  if (typeof v === 'number' && Number.isFinite(v)) return String(v);
  return typeof v === 'string' && v.trim() !== '' ? v : undefined;
}

function isTextPart(part: unknown): boolean {
  if (typeof part === 'string') return true;
  const p = asObject(part);
  return typeof p.text === 'string' && (p.type === undefined || p.type === 'text');
}

/**
 * A message's text: a text as it is; a list of parts (the form other tools and older versions
 * write, [{type: "text", text}]) as its text parts joined; none for anything else.
 */
function contentText(v: unknown, unread: Unread): string | undefined {
  if (typeof v === 'string') return v;
  if (!Array.isArray(v)) return undefined;
  if (!v.every(isTextPart)) unread.count++;
  return v
    .filter(isTextPart)
    .map((part) => (typeof part === 'string' ? part : (asObject(part).text as string)))
    .join('');
}

function repairMessage(raw: unknown, unread: Unread): ChatMessage | undefined {
  const m = asObject(raw);
  const content = typeof m.role === 'string' ? contentText(m.content, unread) : undefined;
  if (typeof m.role !== 'string' || content === undefined) {
    unread.count++;
    return undefined;
  }
  const out: ChatMessage = { role: m.role, content, ts: timeText(m.ts, '') };
  if (m.error === true) out.error = true;
  if (typeof m.thinking === 'string') out.thinking = m.thinking;
  if (Array.isArray(m.process)) out.process = m.process.filter((p): p is string => typeof p === 'string');
  return out;
}

function repairConversation(raw: unknown, agentId: string, stamp: string, unread: Unread): Conversation | undefined {
  const s = asObject(raw);
  const id = idText(s.id);
  if (id === undefined) {
    unread.count++;
    return undefined;
  }
  const messages = listOf(s.messages, unread)
    .map((m) => repairMessage(m, unread))
    .filter((m): m is ChatMessage => m !== undefined);
  return {
    ...(s as object),
    id,
    title: typeof s.title === 'string' ? s.title : '',
    kind: 'chat',
    created_at: timeText(s.created_at, stamp),
    updated_at: timeText(s.updated_at, timeText(s.created_at, stamp)),
    messages,
    agent_id: typeof s.agent_id === 'string' && s.agent_id !== '' ? s.agent_id : agentId,
  } as Conversation;
}

export function repair_canvas(raw: unknown, stamp = now_iso()): Canvas {
  if (raw === undefined || raw === null) return empty_canvas();
  const c = asObject(raw);
  const nodes: CanvasNode[] = [];
  for (const entry of asList(c.nodes)) {
    if (entry === null || typeof entry !== 'object' || Array.isArray(entry)) continue;
    const n = entry as JsonObject;
    if (typeof n.id !== 'string' || n.id.trim() === '') continue;
    const position = asObject(n.position);
    const node: CanvasNode = {
      id: n.id,
      parentId: typeof n.parentId === 'string' ? n.parentId : null,
      title: asText(typeof n.title === 'string' ? n.title : '').trim() || translate('chat.new_session'),
      position: { x: finite(position.x) ? position.x : 80, y: finite(position.y) ? position.y : 80 },
      created_at: timeText(n.created_at, stamp),
      updated_at: timeText(n.updated_at, stamp),
    };
    if (typeof n.sessionId === 'string') node.sessionId = n.sessionId;
    if (finite(n.parentMessageEndExclusive) && n.parentMessageEndExclusive >= 0) {
      node.parentMessageEndExclusive = Math.trunc(n.parentMessageEndExclusive);
    }
    nodes.push(node);
  }
  const ids = new Set(nodes.map((n) => n.id));
  const edges: CanvasEdge[] = [];
  for (const entry of asList(c.edges)) {
    const e = asObject(entry);
    const source = asText(e.source);
    const target = asText(e.target);
    if (!ids.has(source) || !ids.has(target)) continue;
    edges.push({ id: typeof e.id === 'string' && e.id !== '' ? e.id : `e_${source}_${target}`, source, target });
  }
  for (const n of nodes) {
    if (n.parentId !== null && ids.has(n.parentId) && !edges.some((e) => e.source === n.parentId && e.target === n.id)) {
      edges.push({ id: `e_${n.parentId}_${n.id}`, source: n.parentId, target: n.id });
    }
  }
  const active = typeof c.activeNodeId === 'string' && ids.has(c.activeNodeId) ? c.activeNodeId : null;
  return { enabled: c.enabled !== false, activeNodeId: active, nodes, edges };
}

function repairChannel(raw: unknown, owner: string, stamp: string, unread: Unread): Channel | undefined {
  const c = asObject(raw);
  const id = idText(c.id);
  if (id === undefined) {
    unread.count++;
    return undefined;
  }
  const agent = typeof c.agent_id === 'string' && c.agent_id !== '' ? c.agent_id : owner;
  const sessions = listOf(c.sessions, unread)
    .map((s) => repairConversation(s, agent, stamp, unread))
    .filter((s): s is Conversation => s !== undefined);
  const title = typeof c.title === 'string' ? c.title : '';
  if (sessions.length === 0) sessions.push(new_conversation_record(translate('chat.new_session'), agent));
  return {
    ...(c as object),
    id,
    title,
    protected: id === 'general' || id === 'work' ? true : c.protected === true,
    agent_id: agent,
    sessions,
    canvas: repair_canvas(c.canvas, stamp),
  } as Channel;
}

/**
 * Repairs a stored document part by part: a malformed channel, conversation, message or node is
 * left out and everything else is kept. The default document stands in only when no channel at
 * all can be read, so one bad entry never costs the user the rest of the history. `unread`
 * counts the channels, conversations and messages that were not read whole; the native save
 * keeps such a document aside before the repaired one replaces it (the same rules, tested on the
 * same cases: history-readable-cases.json).
 */
export function repair_chat_document(raw: unknown, unread: Unread = { count: 0 }): ChatDocument {
  if (raw !== null && (typeof raw !== 'object' || Array.isArray(raw))) unread.count++;
  const stored = asObject(raw);
  const owner = typeof stored.owner_agent_id === 'string' && stored.owner_agent_id !== '' ? stored.owner_agent_id : MASTER_AGENT;
  const stamp = now_iso();
  const channels = listOf(stored.channels, unread)
    .map((c) => repairChannel(c, owner, stamp, unread))
    .filter((c): c is Channel => c !== undefined);
  const doc: ChatDocument =
    channels.length === 0
      ? default_chat_document()
      : ({
          ...(stored as object),
          schema_version: 2,
          channels,
          active_channel_id: asText(stored.active_channel_id),
          active_session_id: asText(stored.active_session_id),
          owner_agent_id: owner,
        } as ChatDocument);
  const { channel, conversation } = active_pair(doc);
  doc.active_channel_id = channel.id;
  doc.active_session_id = conversation.id;
  if (channel.canvas.enabled) activate_conversation_node(channel, conversation);
  return doc;
}

/** The repaired document and how many of its stored entries could not be read whole. */
export async function load_chat_document_checked(): Promise<{ doc: ChatDocument; unread: number }> {
  const unread: Unread = { count: 0 };
  try {
    return { doc: repair_chat_document(await callCommand('load_chat_history'), unread), unread: unread.count };
  } catch {
    return { doc: default_chat_document(), unread: 0 };
  }
}

export async function load_chat_document(): Promise<ChatDocument> {
  return (await load_chat_document_checked()).doc;
}

// Each message's JSON text as a save first wrote it: messages never change once stored, so a save
// of a long history writes only the messages it has not written before.
const messageTexts = new WeakMap<ChatMessage, string>();

function messageText(m: ChatMessage): string {
  let text = messageTexts.get(m);
  if (text === undefined) {
    text = JSON.stringify(m);
    messageTexts.set(m, text);
  }
  return text;
}

/**
 * Writes the text of every message not written yet, a slice at a time between the window's
 * drawings, so the first save after a long history loads does not write them all at once.
 */
export function prepare_message_texts(doc: ChatDocument, slice = 500): Promise<void> {
  const pending = doc.channels.flatMap((c) => c.sessions.flatMap((s) => s.messages)).filter((m) => !messageTexts.has(m));
  return new Promise((resolve) => {
    let at = 0;
    const step = () => {
      const end = Math.min(pending.length, at + slice);
      for (; at < end; at++) messageText(pending[at]);
      if (at < pending.length) setTimeout(step, 0);
      else resolve();
    };
    step();
  });
}

/**
 * The document's JSON text, exactly as JSON.stringify writes it, from the texts kept of its
 * messages: each conversation's list of messages stands in the rest of the text as a mark of its
 * own (a new random one each time, so no stored text can look like it) until the lists are put in.
 */
export function chat_document_text(doc: ChatDocument): string {
  const mark = `\u0001qv-messages-${Math.random().toString(36).slice(2)}-${Date.now().toString(36)}\u0001`;
  const lists: ChatMessage[][] = [];
  const rest = JSON.stringify(doc, function (this: unknown, key: string, value: unknown) {
    if (key === 'messages' && Array.isArray(value) && this !== null && typeof this === 'object' && 'kind' in this) {
      lists.push(value as ChatMessage[]);
      return mark;
    }
    return value;
  });
  const pieces = rest.split(JSON.stringify(mark));
  if (pieces.length !== lists.length + 1) return JSON.stringify(doc);
  let out = pieces[0];
  for (let i = 0; i < lists.length; i++) out += `[${lists[i].map(messageText).join(',')}]${pieces[i + 1]}`;
  return out;
}

/** The most characters of the history's text one call hands over. */
export const SAVE_PART_CHARS = 256 * 1024;

/**
 * The text cut into parts of at most `size` characters, never between the two halves of a
 * character outside the basic plane (each part must be text of its own).
 */
export function text_parts(text: string, size = SAVE_PART_CHARS): string[] {
  const parts: string[] = [];
  let at = 0;
  while (at < text.length) {
    let end = Math.min(text.length, at + size);
    const last = text.charCodeAt(end - 1);
    if (end < text.length && end - at > 1 && last >= 0xd800 && last <= 0xdbff) end--;
    parts.push(text.slice(at, end));
    at = end;
  }
  return parts.length > 0 ? parts : [''];
}

/** Hands the text over, a long one in parts one call after another. */
async function sendHistoryText(text: string): Promise<void> {
  const parts = text_parts(text);
  if (parts.length === 1) {
    await callCommand('save_chat_history', { history: text });
    return;
  }
  for (let i = 0; i < parts.length; i++) {
    await callCommand('save_chat_history', { history: parts[i], part: i, more: i < parts.length - 1 });
  }
}

/**
 * Sends the whole document; true when it was written. A failure is reported (once, until a save
 * succeeds again) and the next save sends everything again. The document goes as its JSON text,
 * written here once: a text crosses to the native side as it stands, where the document itself
 * would be converted again on its way through the window (seconds for a long history); a long
 * text goes in parts, so the window draws between them.
 */
export function save_chat_document(doc: ChatDocument): Promise<boolean> {
  return reportSave('chat_history', sendHistoryText(chat_document_text(doc)));
}

// Every change the interface makes to the chat history document: conversations, channels and
// each channel's canvas of forks and merges. The operations change the document in place.
import { translate } from '../shell/copy';
import {
  empty_canvas,
  new_channel_record,
  new_conversation_record,
  new_record_id,
  now_iso,
  type Canvas,
  type CanvasEdge,
  type CanvasNode,
  type Channel,
  type ChatDocument,
  type ChatMessage,
  type Conversation,
} from './history';

export const ROOT_X = 80;
export const ROOT_Y = 120;
export const ROOT_STEP = 140;
export const FORK_DX = 260;
export const FORK_DY = 120;

function channelOf(doc: ChatDocument, id: string): Channel | undefined {
  return doc.channels.find((c) => c.id === id);
}

// ---- canvas ----

export function ensure_canvas(channel: Channel): Canvas {
  if (!channel.canvas || typeof channel.canvas !== 'object') channel.canvas = empty_canvas();
  const c = channel.canvas;
  if (typeof c.enabled !== 'boolean') c.enabled = true;
  if (!Array.isArray(c.nodes)) c.nodes = [];
  if (!Array.isArray(c.edges)) c.edges = [];
  if (c.activeNodeId === undefined) c.activeNodeId = null;
  return c;
}

export function set_canvas_enabled(channel: Channel, flag: boolean): void {
  ensure_canvas(channel).enabled = flag;
}

export function clear_canvas(channel: Channel): void {
  const c = ensure_canvas(channel);
  c.nodes = [];
  c.edges = [];
  c.activeNodeId = null;
}

function nextRootPosition(canvas: Canvas): { x: number; y: number } {
  const roots = canvas.nodes.filter((n) => n.parentId === null);
  if (roots.length === 0) return { x: ROOT_X, y: ROOT_Y };
  return { x: ROOT_X, y: Math.max(...roots.map((n) => n.position.y)) + ROOT_STEP };
}

function forkPosition(canvas: Canvas, parent: CanvasNode | undefined): { x: number; y: number } {
  if (!parent) return nextRootPosition(canvas);
  const children = canvas.nodes.filter((n) => n.parentId === parent.id).length;
  return { x: parent.position.x + FORK_DX, y: parent.position.y + FORK_DY * children };
}

function mergePosition(sources: CanvasNode[]): { x: number; y: number } {
  if (sources.length === 0) return { x: ROOT_X, y: ROOT_Y };
  const meanY = sources.reduce((sum, n) => sum + n.position.y, 0) / sources.length;
  return { x: Math.max(...sources.map((n) => n.position.x)) + FORK_DX, y: Math.floor(meanY + 0.5) };
}

function newNode(
  parentId: string | null,
  sessionId: string,
  title: string,
  position: { x: number; y: number },
  end?: number,
): CanvasNode {
  const t = now_iso();
  const node: CanvasNode = { id: new_record_id('n'), parentId, sessionId, title, position, created_at: t, updated_at: t };
  if (end !== undefined) node.parentMessageEndExclusive = end;
  return node;
}

function addNode(channel: Channel, conversation: Conversation): CanvasNode {
  const canvas = ensure_canvas(channel);
  const node = newNode(null, conversation.id, conversation.title || translate('chat.new_session'), nextRootPosition(canvas));
  canvas.nodes.push(node);
  return node;
}

export function activate_conversation_node(channel: Channel, conversation: Conversation): CanvasNode | undefined {
  const canvas = ensure_canvas(channel);
  if (!canvas.enabled) return undefined;
  let node = canvas.nodes.find((n) => n.sessionId === conversation.id);
  if (node) {
    if (conversation.title) node.title = conversation.title;
    node.updated_at = now_iso();
  } else node = addNode(channel, conversation);
  canvas.activeNodeId = node.id;
  return node;
}

export function ensure_conversation_node(channel: Channel, conversation: Conversation): CanvasNode | undefined {
  const canvas = ensure_canvas(channel);
  if (!canvas.enabled) return undefined;
  return canvas.nodes.find((n) => n.sessionId === conversation.id) ?? addNode(channel, conversation);
}

export function node_for_conversation(channel: Channel, conversationId: string): CanvasNode | undefined {
  const canvas = ensure_canvas(channel);
  const active = canvas.nodes.find((n) => n.id === canvas.activeNodeId);
  if (active && active.sessionId === conversationId) return active;
  return canvas.nodes.find((n) => n.sessionId === conversationId);
}

export function repair_links(canvas: Canvas): void {
  const ids = new Set(canvas.nodes.map((n) => n.id));
  canvas.edges = canvas.edges.filter((e) => ids.has(e.source) && ids.has(e.target));
  for (const n of canvas.nodes) {
    if (n.parentId !== null && !ids.has(n.parentId)) n.parentId = null;
    if (n.parentId !== null && !canvas.edges.some((e) => e.source === n.parentId && e.target === n.id)) {
      canvas.edges.push({ id: `e_${n.parentId}_${n.id}`, source: n.parentId, target: n.id });
    }
  }
}

export function select_node(doc: ChatDocument, channelId: string, nodeId: string): void {
  const channel = channelOf(doc, channelId);
  if (!channel) return;
  const canvas = ensure_canvas(channel);
  const node = canvas.nodes.find((n) => n.id === nodeId);
  if (!node) return;
  canvas.activeNodeId = node.id;
  doc.active_channel_id = channel.id;
  if (node.sessionId && channel.sessions.some((s) => s.id === node.sessionId)) doc.active_session_id = node.sessionId;
}

export function move_node(channel: Channel, nodeId: string, position: { x: number; y: number }): void {
  const node = ensure_canvas(channel).nodes.find((n) => n.id === nodeId);
  if (!node) return;
  node.position = { x: position.x, y: position.y };
  node.updated_at = now_iso();
}

export function retitle_node(channel: Channel, nodeId: string, title: string): boolean {
  const t = title.trim();
  const node = ensure_canvas(channel).nodes.find((n) => n.id === nodeId);
  if (!node || t === '') return false;
  const stamp = now_iso();
  node.title = t;
  node.updated_at = stamp;
  const conversation = channel.sessions.find((s) => s.id === node.sessionId);
  if (conversation) {
    conversation.title = t;
    conversation.updated_at = stamp;
  }
  return true;
}

export function retitle_conversation_node(channel: Channel, conversationId: string, title: string): void {
  const node = ensure_canvas(channel).nodes.find((n) => n.sessionId === conversationId);
  if (!node) return;
  node.title = title;
  node.updated_at = now_iso();
}

export function fork_conversation(
  doc: ChatDocument,
  channelId: string,
  nodeId: string,
  options: { title?: string; parentMessageEnd?: number } = {},
): { document: ChatDocument; node: CanvasNode; conversation: Conversation } {
  const channel = channelOf(doc, channelId);
  if (!channel) throw new Error('channel not found');
  const canvas = ensure_canvas(channel);
  const parent = canvas.nodes.find((n) => n.id === nodeId);
  const title = (options.title ?? '').trim() || translate('chat.canvas_fork_title');
  const parentConversation = channel.sessions.find((s) => s.id === parent?.sessionId);
  const conversation = new_conversation_record(title, parentConversation?.agent_id || channel.agent_id);
  channel.sessions.unshift(conversation);
  const end = options.parentMessageEnd;
  const node = newNode(
    parent ? parent.id : null,
    conversation.id,
    title,
    forkPosition(canvas, parent),
    end !== undefined && Number.isFinite(end) ? Math.max(0, Math.trunc(end)) : undefined,
  );
  canvas.nodes.push(node);
  repair_links(canvas);
  canvas.activeNodeId = node.id;
  canvas.enabled = true;
  doc.active_channel_id = channel.id;
  doc.active_session_id = conversation.id;
  return { document: doc, node, conversation };
}

export function remove_conversation_nodes(channel: Channel, conversationId: string): void {
  const canvas = ensure_canvas(channel);
  const removed = canvas.nodes.filter((n) => n.sessionId === conversationId);
  if (removed.length === 0) return;
  const gone = new Set(removed.map((n) => n.id));
  const parentOf = (id: string | null): string | null => {
    // A chain of removed nodes hands its children to the first kept ancestor.
    const seen = new Set<string>();
    while (id !== null && gone.has(id) && !seen.has(id)) {
      seen.add(id);
      id = canvas.nodes.find((n) => n.id === id)?.parentId ?? null;
    }
    return id;
  };
  for (const n of canvas.nodes) if (!gone.has(n.id) && n.parentId !== null && gone.has(n.parentId)) n.parentId = parentOf(n.parentId);
  canvas.nodes = canvas.nodes.filter((n) => !gone.has(n.id));
  canvas.edges = canvas.edges.filter((e) => !gone.has(e.source) && !gone.has(e.target));
  repair_links(canvas);
  if (canvas.activeNodeId !== null && gone.has(canvas.activeNodeId)) canvas.activeNodeId = canvas.nodes[0]?.id ?? null;
}

export function delete_node(doc: ChatDocument, channelId: string, nodeId: string): void {
  const channel = channelOf(doc, channelId);
  if (!channel) return;
  const canvas = ensure_canvas(channel);
  const node = canvas.nodes.find((n) => n.id === nodeId);
  if (!node) return;
  for (const n of canvas.nodes) if (n.parentId === node.id) n.parentId = node.parentId;
  canvas.nodes = canvas.nodes.filter((n) => n.id !== node.id);
  repair_links(canvas);
  const wasActiveNode = canvas.activeNodeId === node.id;
  const wasActiveConversation = node.sessionId !== undefined && doc.active_session_id === node.sessionId;
  if (node.sessionId !== undefined && channel.sessions.some((s) => s.id === node.sessionId)) {
    if (channel.sessions.length === 1) channel.sessions = [new_conversation_record(translate('chat.new_session'), channel.agent_id)];
    else channel.sessions = channel.sessions.filter((s) => s.id !== node.sessionId);
  }
  if (channel.sessions.length === 0) channel.sessions = [new_conversation_record(translate('chat.new_session'), channel.agent_id)];
  const successor = canvas.nodes.find((n) => n.id === node.parentId) ?? canvas.nodes[0];
  const successorConversation = channel.sessions.find((s) => s.id === successor?.sessionId) ?? channel.sessions[0];
  if (wasActiveNode || wasActiveConversation) {
    canvas.activeNodeId = successor?.id ?? null;
    doc.active_session_id = successorConversation.id;
  }
  doc.active_channel_id = channel.id;
}

export function display_edges(canvas: Canvas): CanvasEdge[] {
  const ids = new Set(canvas.nodes.map((n) => n.id));
  const seen = new Set<string>();
  const out: CanvasEdge[] = [];
  const add = (e: CanvasEdge) => {
    const key = `${e.source}\u0000${e.target}`;
    if (e.source === e.target || !ids.has(e.source) || !ids.has(e.target) || seen.has(key)) return;
    seen.add(key);
    out.push(e);
  };
  canvas.edges.forEach(add);
  for (const n of canvas.nodes) if (n.parentId !== null) add({ id: `e_${n.parentId}_${n.id}`, source: n.parentId, target: n.id });
  return out;
}

function timeValue(t: string): number {
  const v = Date.parse(t);
  return Number.isFinite(v) ? v : 0;
}

export function node_order(a: CanvasNode, b: CanvasNode): number {
  return (
    timeValue(a.created_at) - timeValue(b.created_at) ||
    a.position.y - b.position.y ||
    a.position.x - b.position.x ||
    a.id.localeCompare(b.id)
  );
}

export function outline_numbers(nodes: CanvasNode[]): Map<string, string> {
  const ordered = [...nodes].sort(node_order);
  const ids = new Set(nodes.map((n) => n.id));
  const labels = new Map<string, string>();
  const label = (node: CanvasNode, text: string) => {
    if (labels.has(node.id)) return;
    labels.set(node.id, text);
    ordered.filter((c) => c.parentId === node.id).forEach((c, i) => label(c, `${text}.${i + 1}`));
  };
  ordered.filter((n) => n.parentId === null || !ids.has(n.parentId)).forEach((n, i) => label(n, String(i + 1)));
  return labels;
}

// ---- conversations and channels ----

export function select_conversation(doc: ChatDocument, channelId: string, conversationId: string): void {
  doc.active_channel_id = channelId;
  doc.active_session_id = conversationId;
  const channel = channelOf(doc, channelId);
  if (!channel) return;
  const canvas = ensure_canvas(channel);
  if (!canvas.enabled) return;
  const conversation = channel.sessions.find((s) => s.id === conversationId);
  if (conversation) activate_conversation_node(channel, conversation);
  else canvas.activeNodeId = canvas.nodes.find((n) => n.sessionId === conversationId)?.id ?? null;
}

export function new_conversation(
  doc: ChatDocument,
  channelId: string,
  options: { title?: string; agentId?: string; messages?: ChatMessage[] } = {},
): Conversation | undefined {
  const channel = channelOf(doc, channelId);
  if (!channel) return undefined;
  const title = (options.title ?? '').trim() || translate('chat.new_session');
  const conversation = new_conversation_record(title, options.agentId || channel.agent_id);
  if (options.messages && options.messages.length > 0) conversation.messages = options.messages;
  channel.sessions.unshift(conversation);
  if (ensure_canvas(channel).enabled) activate_conversation_node(channel, conversation);
  select_conversation(doc, channelId, conversation.id);
  return conversation;
}

export function create_channel(doc: ChatDocument, title: string, agentId: string): Channel {
  const channel = new_channel_record(title, agentId);
  activate_conversation_node(channel, channel.sessions[0]);
  doc.channels.push(channel);
  doc.active_channel_id = channel.id;
  doc.active_session_id = channel.sessions[0].id;
  return channel;
}

export function retitle_channel(doc: ChatDocument, channelId: string, title: string): void {
  const channel = channelOf(doc, channelId);
  if (channel && !channel.protected) channel.title = title;
}

export function remove_channel(doc: ChatDocument, channelId: string): void {
  const channel = channelOf(doc, channelId);
  if (!channel || channel.protected || doc.channels.length < 2) return;
  doc.channels = doc.channels.filter((c) => c.id !== channelId);
  doc.active_channel_id = doc.channels[0].id;
  doc.active_session_id = doc.channels[0].sessions[0].id;
}

export function retitle_conversation(channel: Channel, conversationId: string, title: string): void {
  const conversation = channel.sessions.find((s) => s.id === conversationId);
  if (!conversation) return;
  conversation.title = title;
  conversation.updated_at = now_iso();
  retitle_conversation_node(channel, conversationId, title);
}

export function delete_conversation(doc: ChatDocument, channel: Channel, conversationId: string, agentId: string): void {
  if (channel.sessions.length < 2) {
    const fresh = new_conversation_record(translate('chat.new_session'), agentId);
    channel.sessions = [fresh];
    clear_canvas(channel);
    if (ensure_canvas(channel).enabled) activate_conversation_node(channel, fresh);
    doc.active_channel_id = channel.id;
    doc.active_session_id = fresh.id;
    return;
  }
  const wasActive = doc.active_session_id === conversationId;
  channel.sessions = channel.sessions.filter((s) => s.id !== conversationId);
  remove_conversation_nodes(channel, conversationId);
  if (wasActive) select_conversation(doc, channel.id, channel.sessions[0].id);
}

export function merged_messages(conversations: Conversation[]): { messages: ChatMessage[]; title: string } {
  const ts = now_iso();
  const messages: ChatMessage[] = [];
  const titles: string[] = [];
  for (const c of conversations) {
    messages.push({ role: 'system', content: `${translate('chat.merge_source_prefix')} ${c.title || c.id} (id=${c.id})`, ts });
    for (const m of c.messages) {
      if (m.content.trim() !== '' && (m.role === 'system' || m.role === 'user' || m.role === 'assistant')) messages.push(m);
    }
    if (c.title) titles.push(c.title);
  }
  let joined = titles.length > 0 ? titles.join(', ') : ts.slice(0, 10);
  if (titles.length > 0 && joined.length > 36) joined = `${joined.slice(0, 36)}…`;
  return { messages, title: `${translate('chat.merged_prefix')} · ${joined}` };
}

export function add_merged_conversation(
  doc: ChatDocument,
  channelId: string,
  sourceIds: string[],
  options: { title?: string; agentId?: string; messages?: ChatMessage[] },
): Conversation | undefined {
  const channel = channelOf(doc, channelId);
  if (!channel) return undefined;
  const conversation = new_conversation_record(options.title || translate('chat.new_session'), options.agentId || channel.agent_id);
  conversation.messages = options.messages ?? [];
  channel.sessions.unshift(conversation);
  const canvas = ensure_canvas(channel);
  if (canvas.enabled) {
    const sources = sourceIds
      .map((id) => channel.sessions.find((s) => s.id === id))
      .filter((s): s is Conversation => s !== undefined)
      .map((s) => ensure_conversation_node(channel, s))
      .filter((n): n is CanvasNode => n !== undefined);
    const node = newNode(null, conversation.id, conversation.title, mergePosition(sources));
    canvas.nodes.push(node);
    for (const s of sources) canvas.edges.push({ id: `e_${s.id}_${node.id}`, source: s.id, target: node.id });
    canvas.activeNodeId = node.id;
  }
  select_conversation(doc, channelId, conversation.id);
  return conversation;
}

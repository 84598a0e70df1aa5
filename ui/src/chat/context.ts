// Which messages a chat request carries: a fork sees the part of its parent it was forked from,
// and a context grown too large is summarised before it is sent.
import { translate } from '../shell/copy';
import { ensure_canvas } from './canvas';
import { plain_chat_request, type ChatResult } from './client';
import { now_iso, type CanvasNode, type Channel, type ChatMessage } from './history';

export const COMPACT_THRESHOLD_TOKENS = 100_000;
export const COMPACT_KEEP_TURNS = 10;
export const COMPACT_FALLBACK_BUDGET = 2_400;
export const COMPACT_HEADER = '[Context compact 摘要]';

export function context_chain(channel: Channel, nodeId: string): ChatMessage[] {
  const canvas = ensure_canvas(channel);
  const path: CanvasNode[] = [];
  const seen = new Set<string>();
  let node = canvas.nodes.find((n) => n.id === nodeId);
  while (node && !seen.has(node.id)) {
    seen.add(node.id);
    path.unshift(node);
    const parentId = node.parentId;
    node = parentId === null ? undefined : canvas.nodes.find((n) => n.id === parentId);
  }
  const out: ChatMessage[] = [];
  path.forEach((n, i) => {
    const messages = channel.sessions.find((s) => s.id === n.sessionId)?.messages;
    if (!messages) return;
    const next = path[i + 1];
    let k = messages.length;
    const end = next?.parentMessageEndExclusive;
    if (next && typeof end === 'number' && Number.isFinite(end)) k = Math.min(messages.length, Math.max(0, Math.trunc(end)));
    out.push(...messages.slice(0, k));
  });
  return out;
}

export function context_messages(channel: Channel, conversationId: string, messages: ChatMessage[]): ChatMessage[] {
  const canvas = channel.canvas;
  if (!canvas || canvas.enabled === false) return messages;
  const node = (canvas.nodes ?? []).find((n) => n.sessionId === conversationId);
  return node ? context_chain(channel, node.id) : messages;
}

export function upstream_count(channel: Channel, nodeId: string): number {
  const node = ensure_canvas(channel).nodes.find((n) => n.id === nodeId);
  if (!node || node.parentId === null) return 0;
  const own = channel.sessions.find((s) => s.id === node.sessionId)?.messages.length ?? 0;
  return Math.max(0, context_chain(channel, nodeId).length - own);
}

function isTurn(m: ChatMessage): boolean {
  return m.content.trim() !== '' && (m.role === 'system' || m.role === 'user' || m.role === 'assistant');
}

export function estimate_tokens(messages: ChatMessage[]): number {
  const chars = messages.reduce((sum, m) => sum + (m.content ?? '').length + (m.role ?? '').length + 8, 0);
  return Math.ceil(Math.max(1, chars) / 4);
}

const written = (m: ChatMessage) => `[${m.role}]\n${m.content}`;

function truncatedTurns(old: ChatMessage[]): string {
  const taken: string[] = [];
  let budget = COMPACT_FALLBACK_BUDGET;
  for (let i = old.length - 1; i >= 0 && budget > 0; i--) {
    const text = written(old[i]).slice(0, budget);
    budget -= text.length;
    taken.unshift(text);
  }
  return taken.join('\n\n');
}

/**
 * The summaries made for each conversation, kept for its later requests: a context whose older
 * part is unchanged sends the summary in its place instead of asking for a new one over the
 * whole older conversation every time (the stored messages are replaced only while the canvas is
 * off, since a fork's context runs through other conversations). Messages are compared as the
 * same objects, so any change to the covered part (a parent conversation that grew, an edit, a
 * reload) asks again.
 */
export class CompactionMemory {
  private kept = new Map<string, { covered: ChatMessage[]; summary: ChatMessage }>();

  /** The messages with a kept summary in place of the part it covers, when that is unchanged. */
  apply(key: string, messages: ChatMessage[]): ChatMessage[] {
    const kept = this.kept.get(key);
    if (!kept || kept.covered.length > messages.length) return messages;
    if (kept.covered.some((m, i) => messages[i] !== m)) return messages;
    return [kept.summary, ...messages.slice(kept.covered.length)];
  }

  remember(key: string, covered: ChatMessage[], summary: ChatMessage): void {
    this.kept.set(key, { covered, summary });
  }
}

export async function compact_context(
  messages: ChatMessage[],
  signal?: AbortSignal,
  agentId?: string,
  memory?: { store: CompactionMemory; key: string },
): Promise<{ messages: ChatMessage[]; compacted: boolean }> {
  const unchanged = { messages, compacted: false };
  const context = memory ? memory.store.apply(memory.key, messages) : messages;
  const reused = context !== messages;
  if (estimate_tokens(context) <= COMPACT_THRESHOLD_TOKENS) return reused ? { messages: context, compacted: true } : unchanged;
  const turns = context.filter(isTurn);
  const keep = Math.max(2, COMPACT_KEEP_TURNS);
  if (turns.length <= keep) return reused ? { messages: context, compacted: true } : unchanged;
  const old = turns.slice(0, turns.length - keep);
  const recent = turns.slice(turns.length - keep);
  const prompt = translate('chat.compact_prompt') + old.map(written).join('\n\n');
  let result: ChatResult | undefined;
  try {
    result = await plain_chat_request([{ role: 'user', content: prompt }], signal, undefined, agentId);
  } catch {
    // A provider that cannot be reached costs the summary, never the request: the truncated
    // summary below stands in, as for any other failed summary.
  }
  if (signal?.aborted || result?.error === 'cancelled') return unchanged;
  const summarised = result?.ok === true ? result.content : undefined;
  const summary = summarised ?? `${translate('chat.compact_truncated_note')}\n${truncatedTurns(old)}`;
  const head: ChatMessage = { role: 'system', content: `${COMPACT_HEADER}\n${summary}`, ts: now_iso() };
  // Only a real summary is kept: after a failed one the next request asks again.
  const start = messages.indexOf(recent[0]);
  if (memory && summarised !== undefined && start >= 0) memory.store.remember(memory.key, messages.slice(0, start), head);
  return { messages: [head, ...recent], compacted: true };
}

// The rooms rail's search and its grouping of conversations by day.
import { channel_display_title, conversation_display_title, type ChatDocument, type Conversation, type Channel } from './history';

export interface SearchHit {
  channel: Channel;
  conversation: Conversation;
  title: string;
  channelTitle: string;
  snippet: string;
}

export function search_snippet(text: string, term: string): string {
  const flat = text.replace(/\s+/g, ' ').trim();
  const at = flat.toLowerCase().indexOf(term);
  if (at < 0) return flat.slice(0, 72);
  const start = Math.max(0, at - 16);
  const end = Math.min(flat.length, at + term.length + 40);
  return `${start > 0 ? '…' : ''}${flat.slice(start, end)}${end < flat.length ? '…' : ''}`;
}

export function search_conversations(doc: ChatDocument, search: string): SearchHit[] {
  const term = search.trim().toLowerCase();
  if (term === '') return [];
  const hits: SearchHit[] = [];
  for (const channel of doc.channels) {
    for (const conversation of channel.sessions) {
      const title = conversation_display_title(conversation, channel);
      const texts = [title];
      for (const m of conversation.messages) texts.push(m.content, m.thinking ?? '', (m.process ?? []).join('\n'));
      if (!texts.join('\n').toLowerCase().includes(term)) continue;
      const source = texts.find((t) => t.toLowerCase().includes(term)) ?? title;
      hits.push({ channel, conversation, title, channelTitle: channel_display_title(channel), snippet: search_snippet(source, term) });
    }
  }
  return hits;
}

export type DayGroup = 'today' | 'yesterday' | 'earlier';

function dayKey(d: Date): string {
  return `${d.getFullYear()}-${d.getMonth()}-${d.getDate()}`;
}

export function day_group(updatedAt: string, now = new Date()): DayGroup {
  const t = new Date(updatedAt);
  if (Number.isNaN(t.getTime())) return 'earlier';
  if (dayKey(t) === dayKey(now)) return 'today';
  const yesterday = new Date(now.getFullYear(), now.getMonth(), now.getDate() - 1);
  return dayKey(t) === dayKey(yesterday) ? 'yesterday' : 'earlier';
}

/** Bubble colours of the canvas nodes, by agent. */
export const BUBBLE_COLOURS = ['#2563eb', '#d97706', '#059669', '#7c3aed', '#dc2626', '#0891b2', '#db2777', '#4f46e5'];

export function bubble_colour(agentId: string, agentIds: string[]): string | undefined {
  if (agentIds.length <= 1) return undefined;
  const id = agentId.trim().toLowerCase();
  if (id === '') return BUBBLE_COLOURS[0];
  const at = agentIds.findIndex((a) => a.trim().toLowerCase() === id);
  if (at >= 0) return BUBBLE_COLOURS[at % 8];
  let h = 0;
  for (const ch of id) h = (h * 31 + (ch.codePointAt(0) ?? 0)) % 4294967296;
  return BUBBLE_COLOURS[h % 8];
}

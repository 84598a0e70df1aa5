// Training quests: finished work in the chat's "work" channel that the user may turn into skills,
// with their short summaries and the "converted" list kept in the task skill meta document.
import type { ChatDocument, ChatMessage, Conversation } from '../chat/history';
import { asList, asObject, asText } from '../shell/values';

export interface TrainingQuest {
  id: string;
  summary: string;
  trainingInput: string;
  updatedAt: string;
  /** The text a summary is written from: the first user message, else the short title. */
  seed: string;
  hasStoredSummary: boolean;
}

export interface TaskSkillMeta {
  converted: string[];
  summaries: Record<string, string>;
}

export const QUEST_LIMIT = 12;
export const SUMMARY_LIMIT = 36;
const RESULT_LIMIT = 800;
const SEED_LIMIT = 200;

/** At most `limit` characters; a cut text ends in "…". */
export function cutText(text: string, limit: number): string {
  const chars = [...text];
  return chars.length <= limit ? text : `${chars.slice(0, limit - 1).join('')}…`;
}

export function readTaskSkillMeta(raw: unknown): TaskSkillMeta {
  const r = asObject(raw);
  const summaries: Record<string, string> = {};
  for (const [id, text] of Object.entries(asObject(r.summaries))) if (typeof text === 'string') summaries[id] = text;
  return { converted: asList(r.converted).map((v) => asText(v)).filter((v) => v !== ''), summaries };
}

const blank = (m: ChatMessage) => m.content.trim() === '';
const firstUser = (s: Conversation) => s.messages.find((m) => m.role === 'user' && !blank(m));
const lastGoodReply = (s: Conversation) =>
  [...s.messages].reverse().find((m) => m.role === 'assistant' && !blank(m) && m.error !== true);

/** A session is finished work when it holds a user message and an answer that is not an error. */
export function qualifies(session: Conversation): boolean {
  return firstUser(session) !== undefined && lastGoodReply(session) !== undefined;
}

export function shortTitle(session: Conversation): string {
  const source = firstUser(session)?.content.trim().split('\n')[0] ?? session.title;
  return cutText(source.replace(/\s+/g, ' ').trim(), SUMMARY_LIMIT);
}

/** The text a summary is written from: the first user message, else the short title, cut to 200. */
export function seedOf(session: Conversation): string {
  return [...(firstUser(session)?.content ?? shortTitle(session))].slice(0, SEED_LIMIT).join('');
}

export function trainingInput(session: Conversation): string {
  const lines = ['請把下列「已完成任務」整理成可重用的 Skill：'];
  if (session.title.trim()) lines.push(`任務標題：${session.title}`);
  const user = firstUser(session);
  lines.push(user ? `任務內容：\n${user.content}` : '任務內容：（無詳細 prompt，請依標題推斷）');
  const reply = lastGoodReply(session);
  if (reply) lines.push(`完成結果（節錄）：\n${cutText(reply.content, RESULT_LIMIT)}`);
  lines.push('要求：寫成清楚步驟，讓 Agent 之後能重複執行類似工作。');
  return lines.join('\n');
}

/** The newest twelve finished work sessions not yet converted, as quests. */
export function questsFrom(doc: ChatDocument, meta: TaskSkillMeta): TrainingQuest[] {
  const converted = new Set(meta.converted);
  const sessions = doc.channels
    .filter((c) => c.id === 'work')
    .flatMap((c) => c.sessions)
    .filter((s) => !converted.has(s.id) && qualifies(s))
    .sort((a, b) => (a.updated_at < b.updated_at ? 1 : a.updated_at > b.updated_at ? -1 : 0))
    .slice(0, QUEST_LIMIT);
  return sessions.map((s) => {
    const stored = meta.summaries[s.id];
    const title = shortTitle(s);
    return {
      id: s.id,
      summary: stored ?? title,
      trainingInput: trainingInput(s),
      updatedAt: s.updated_at,
      seed: seedOf(s),
      hasStoredSummary: stored !== undefined,
    };
  });
}

/** The one request that asks the master agent for short skill descriptions of the given quests. */
export function summaryRequest(items: { id: string; seed: string }[], locale: string): string {
  const head =
    locale === 'en'
      ? [
          `You write labels. For each completed task below, output one short skill description (max ${SUMMARY_LIMIT} characters, like a skill name).`,
          'Rules: JSON array only; do not write files; do not call tools; no explanation.',
          'Format: [{"id":"...","summary":"..."}]',
        ]
      : [
          `你是文案助手。為下列已完成工作各寫一句簡短技能描述（繁體中文，最多 ${SUMMARY_LIMIT} 字，像技能名稱）。`,
          '規則：只輸出 JSON 陣列；不要寫檔；不要呼叫工具；不要解釋。',
          '格式：[{"id":"...","summary":"..."}]',
        ];
  const body = items.map((item, i) => `${i + 1}. id=${item.id}\n${item.seed}`).join('\n\n');
  return `${head.join('\n')}\n\n${body}`;
}

/** Summaries from the reply's JSON array (inside a fenced block when there is one). */
export function parseSummaryReply(content: string): Map<string, string> {
  const found = new Map<string, string>();
  const fenced = /```(?:json)?\s*([\s\S]*?)```/i.exec(content)?.[1] ?? content;
  const start = fenced.indexOf('[');
  const end = fenced.lastIndexOf(']');
  if (start < 0 || end <= start) return found;
  try {
    for (const raw of asList(JSON.parse(fenced.slice(start, end + 1)))) {
      const item = asObject(raw);
      const id = asText(item.id).trim();
      const summary = asText(item.summary).trim();
      if (id && summary) found.set(id, cutText(summary, SUMMARY_LIMIT));
    }
  } catch {
    // Not an array: every quest keeps its short title.
  }
  return found;
}

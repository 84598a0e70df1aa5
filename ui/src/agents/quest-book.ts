// Loading, summarising, converting and dismissing training quests through the native documents,
// and the chat's hook that keeps the quest notes up to date as work conversations finish.
import { send_agent_chat } from '../chat/client';
import { load_chat_document, MASTER_AGENT, type Conversation } from '../chat/history';
import { set_work_conversation_hook } from '../chat/skills';
import { callCommand } from '../shell/bridge';
import { currentLocale } from '../shell/copy';
import {
  parseSummaryReply,
  qualifies,
  questsFrom,
  readTaskSkillMeta,
  seedOf,
  shortTitle,
  summaryRequest,
  type TaskSkillMeta,
  type TrainingQuest,
} from './quests';

export type AskAgent = (prompt: string) => Promise<{ ok: boolean; content: string }>;

/** One user message to the master agent. */
export const askMaster: AskAgent = async (prompt) => {
  const reply = await send_agent_chat([{ role: 'user', content: prompt }], undefined, undefined, MASTER_AGENT);
  return { ok: reply.ok, content: reply.content };
};

// Sessions whose summary is being written, so that each is summarised once at a time.
const summarising = new Set<string>();

async function loadMeta(): Promise<TaskSkillMeta> {
  try {
    return readTaskSkillMeta(await callCommand('load_task_skill_meta'));
  } catch {
    return { converted: [], summaries: {} };
  }
}

/** Re-reads the document and applies one change, so changes made meanwhile are kept. */
async function updateMeta(change: (meta: TaskSkillMeta) => void): Promise<void> {
  const meta = await loadMeta();
  change(meta);
  await callCommand('save_task_skill_meta', { meta: { ...meta } });
}

export async function loadTrainingQuests(): Promise<TrainingQuest[]> {
  const [doc, meta] = await Promise.all([load_chat_document(), loadMeta()]);
  return questsFrom(doc, meta);
}

/** Asks for the summaries the quests lack; returns the quests with every summary found. */
export async function summariseQuests(quests: TrainingQuest[], ask: AskAgent = askMaster): Promise<TrainingQuest[]> {
  const wanted = quests.filter((q) => !q.hasStoredSummary && !summarising.has(q.id));
  if (wanted.length === 0) return quests;
  wanted.forEach((q) => summarising.add(q.id));
  try {
    const reply = await ask(summaryRequest(wanted, currentLocale())).catch(() => ({ ok: false, content: '' }));
    const found = reply.ok ? parseSummaryReply(reply.content) : new Map<string, string>();
    const written = new Map(wanted.map((q) => [q.id, found.get(q.id) ?? q.summary]));
    await updateMeta((meta) => written.forEach((text, id) => (meta.summaries[id] = text))).catch(() => {});
    return quests.map((q) => (written.has(q.id) ? { ...q, summary: written.get(q.id)!, hasStoredSummary: true } : q));
  } finally {
    wanted.forEach((q) => summarising.delete(q.id));
  }
}

/** Puts a session on the converted list: a quest turned into a skill, or one the user hid. */
export function markQuestConverted(id: string): Promise<void> {
  return updateMeta((meta) => {
    if (!meta.converted.includes(id)) meta.converted.push(id);
  });
}

/** What the chat tells the quest book when a work conversation gets an answer. */
export async function noteFinishedWork(id: string, newSkill: boolean, session: Conversation, ask: AskAgent = askMaster) {
  if (newSkill) return markQuestConverted(id);
  if (!qualifies(session)) return;
  const meta = await loadMeta();
  if (meta.converted.includes(id) || meta.summaries[id] !== undefined) return;
  const quest: TrainingQuest = {
    id,
    summary: shortTitle(session),
    trainingInput: '',
    updatedAt: session.updated_at,
    seed: seedOf(session),
    hasStoredSummary: false,
  };
  await summariseQuests([quest], ask);
}

export function installQuestHook(): void {
  set_work_conversation_hook((id, newSkill, session) => {
    noteFinishedWork(id, newSkill, session).catch(() => {});
  });
}

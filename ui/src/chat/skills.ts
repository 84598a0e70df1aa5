// What the chat needs of the agent's skills: the display settings, shortcut matching and the ids
// of the agent's own skills. The skills panel may add its training hook for the "work" channel.
import { cleanSkillList, loadCardFile, readSkillItems } from '../agents/skill-cards';
import { callCommand } from '../shell/bridge';
import { currentLocale } from '../shell/copy';
import { asObject, asText, type JsonObject } from '../shell/values';
import type { Conversation } from './history';

export interface SkillMatch {
  id: string;
  title: string;
  rest: string;
  shortcut: string;
}

export async function load_skill_display(): Promise<JsonObject> {
  try {
    const reply = asObject(await callCommand('load_skill_display'));
    return Object.keys(reply).length > 0 ? reply : { version: 1, skills: {} };
  } catch {
    return { version: 1, skills: {} };
  }
}

/** A skill's title in the current language (else zh-TW, else English), else its own title. */
export function skill_display_title(id: string, entry: JsonObject): string {
  const byLocale = asObject(entry.by_locale);
  for (const locale of [currentLocale(), 'zh-TW', 'en']) {
    const title = asText(asObject(byLocale[locale]).title).trim();
    if (title) return title;
  }
  return asText(entry.title).trim() || id;
}

export function match_skill_shortcut(text: string, display: JsonObject): SkillMatch | undefined {
  const lines = text.replace(/\r\n?/g, '\n').trim().split('\n');
  const first = lines[0] ?? '';
  const word = first.trim().split(/\s+/)[0] ?? '';
  if (word.length < 2) return undefined;
  for (const [id, raw] of Object.entries(asObject(display.skills))) {
    const entry = asObject(raw);
    const shortcut = asText(entry.shortcut).trim();
    if (shortcut === '' || shortcut.toLowerCase() !== word.toLowerCase()) continue;
    const restOfLine = first.trim().slice(word.length).trim();
    const following = lines.slice(1).join('\n').trim();
    const rest = [restOfLine, following].filter((part) => part !== '').join('\n');
    return { id, title: skill_display_title(id, entry), rest, shortcut };
  }
  return undefined;
}

/**
 * The ids of the agent's own skills, without the copies of the runtime's skills that the skills
 * station hides too; an empty set when they cannot be listed.
 */
export async function user_skill_ids(agentId: string): Promise<Set<string>> {
  try {
    const items = readSkillItems(await callCommand('list_all_skills', { agentId }));
    const cleaned = cleanSkillList(items, await loadCardFile());
    return new Set(cleaned.filter((s) => s.section === 'user').map((s) => s.id));
  } catch {
    return new Set();
  }
}

export type WorkConversationHook = (conversationId: string, newSkill: boolean, conversation: Conversation) => void;

let workHook: WorkConversationHook | undefined;

/** The skills panel's training hook, called after each answer in the "work" channel. */
export function set_work_conversation_hook(hook: WorkConversationHook | undefined): void {
  workHook = hook;
}

export function note_work_conversation(conversationId: string, newSkill: boolean, conversation: Conversation): void {
  try {
    workHook?.(conversationId, newSkill, conversation);
  } catch {
    // Training notes never disturb the chat.
  }
}

// Skill cards: the agent's skills list cleaned of copies of the runtime's own skills, the card each
// skill shows in the interface's language, and the cards the agent's model writes for the user's
// own skills that have none yet.
import { asList, asObject, asText, type JsonObject } from '../shell/values';

export interface SkillItem {
  id: string;
  cardId: string;
  title: string;
  description: string;
  section: 'hermes' | 'user';
}

export interface SkillCard {
  title: string;
  content: string;
}

export type CardFile = Record<string, SkillCard>;

export const TITLE_LIMIT = 32;
export const CONTENT_LIMIT = 96;
export const BATCH_SIZE = 6;

/** Reads a `list_all_skills` reply; items without an id are dropped. */
export function readSkillItems(reply: unknown): SkillItem[] {
  const items: SkillItem[] = [];
  for (const raw of asList(asObject(reply).items)) {
    const s = asObject(raw);
    const id = asText(s.id);
    if (!id) continue;
    items.push({
      id,
      cardId: asText(s.card_id) || id,
      title: asText(s.title) || id,
      description: asText(s.description),
      section: s.section === 'hermes' ? 'hermes' : 'user',
    });
  }
  return items;
}

const flatten = (t: string, limit: number): string =>
  Array.from(t.replace(/[\r\n]+/g, ' ').replace(/\s+/g, ' ').trim())
    .slice(0, limit)
    .join('');

/** A card from two texts, each on one line and cut to its limit; two empty texts make none. */
export function makeCard(title: unknown, content: unknown): SkillCard | undefined {
  const card = { title: flatten(asText(title), TITLE_LIMIT), content: flatten(asText(content), CONTENT_LIMIT) };
  return card.title === '' && card.content === '' ? undefined : card;
}

export const isEnglishMode = (locale: string): boolean => locale.startsWith('en');
const CJK_OR_KANA = /[\u3400-\u9fff\uf900-\ufaff\u3040-\u30ff]/;

/** A card suits English mode when it holds no CJK or kana, the Chinese mode when it holds some. */
export function suitsMode(card: SkillCard | undefined, english: boolean): card is SkillCard {
  if (!card) return false;
  const cjk = CJK_OR_KANA.test(`${card.title}${card.content}`);
  return english ? !cjk : cjk;
}

export function readCardFile(doc: unknown): CardFile {
  const out: CardFile = {};
  for (const [id, raw] of Object.entries(asObject(asObject(doc).skills))) {
    const card = makeCard(asObject(raw).title, asObject(raw).content);
    if (card) out[id] = card;
  }
  return out;
}

let cardFilePromise: Promise<CardFile> | undefined;

/** The shipped cards of the runtime's own skills, read once per run; unreadable counts as empty. */
export function loadCardFile(): Promise<CardFile> {
  cardFilePromise ??= fetch('/data/hermes_bundled_skill_cards.json')
    .then(async (r) => (r.ok ? readCardFile(await r.json()) : {}))
    .catch(() => ({}));
  return cardFilePromise;
}

const lastSegment = (id: string): string => {
  const parts = id.replace(/\\/g, '/').split('/');
  return (parts[parts.length - 1] ?? '').toLowerCase();
};

/** The card-file key that covers a skill: exact, then ignoring case, then a unique last segment. */
export function matchCardFile(id: string, cardId: string, cardFile: CardFile): string | undefined {
  const keys = Object.keys(cardFile);
  for (const candidate of [cardId, id].map((x) => x.replace(/\\/g, '/'))) {
    if (candidate in cardFile) return candidate;
    const lower = candidate.toLowerCase();
    const folded = keys.find((k) => k.toLowerCase() === lower);
    if (folded) return folded;
  }
  for (const candidate of [cardId, id]) {
    const seg = lastSegment(candidate);
    const same = keys.filter((k) => lastSegment(k) === seg);
    if (same.length === 1) return same[0];
  }
  return undefined;
}

/** Keeps every runtime skill; drops user skills that are copies of a runtime skill. */
export function cleanSkillList(items: SkillItem[], cardFile: CardFile): SkillItem[] {
  const runtimeSegments = new Set(items.filter((s) => s.section === 'hermes').map((s) => lastSegment(s.id)));
  return items.filter(
    (s) =>
      s.section === 'hermes' ||
      (matchCardFile(s.id, s.cardId, cardFile) === undefined && !runtimeSegments.has(lastSegment(s.id))),
  );
}

/** An entry's card for a locale, with the English and Chinese fallbacks. */
export function localeCard(entry: unknown, locale: string): SkillCard | undefined {
  const byLocale = asObject(asObject(entry).by_locale);
  const cardOf = (key: string) => makeCard(asObject(byLocale[key]).title, asObject(byLocale[key]).content);
  if (byLocale[locale] !== undefined) return cardOf(locale);
  if (isEnglishMode(locale)) {
    const en = Object.keys(byLocale).find((k) => k.startsWith('en'));
    if (en) return cardOf(en);
  }
  const zh = ['zh-TW', 'zh', 'zh-CN', 'zh-HK'].find((k) => byLocale[k] !== undefined);
  return zh ? cardOf(zh) : undefined;
}

/** The first card of two entries that suits the mode. */
export function chooseCard(a: unknown, b: unknown, english: boolean): SkillCard | undefined {
  const locale = english ? 'en' : 'zh-TW';
  const topLevel = (e: unknown) => (e ? makeCard(asObject(e).title, asObject(e).content) : undefined);
  const candidates = [a ? localeCard(a, locale) : undefined, b ? localeCard(b, locale) : undefined];
  if (!english) candidates.push(topLevel(a), topLevel(b));
  return candidates.find((c): c is SkillCard => suitsMode(c, english));
}

export function displayEntry(skill: SkillItem, display: JsonObject, cardFile: CardFile): JsonObject | undefined {
  const skills = asObject(display.skills);
  const matched = matchCardFile(skill.id, skill.cardId, cardFile);
  for (const key of [skill.id, skill.cardId, matched]) {
    if (key && skills[key] !== undefined) return asObject(skills[key]);
  }
  return undefined;
}

function fallbackCard(skill: SkillItem): SkillCard {
  const title = skill.title.trim() || skill.id.replace(/\\/g, '/').split('/').pop() || skill.id;
  const content = skill.description.replace(/[\r\n]+/g, ' ').trim() || title;
  return makeCard(title, content) ?? { title, content };
}

/** The card a skill shows: stored or shipped cards that suit the mode, else one from its own texts. */
export function shownCard(skill: SkillItem, display: JsonObject, cardFile: CardFile, english: boolean): SkillCard {
  const entry = displayEntry(skill, display, cardFile);
  const key = matchCardFile(skill.id, skill.cardId, cardFile);
  if (skill.section === 'hermes' || key !== undefined) {
    const shipped = key !== undefined ? cardFile[key] : undefined;
    // Shipped cards have no locales: as an entry they offer only their top-level card.
    const found = chooseCard(entry, shipped, english) ?? chooseCard(shipped, entry, english);
    if (found) return found;
  } else if (entry) {
    const own = chooseCard(entry, undefined, english);
    if (own) return own;
  }
  return fallbackCard(skill);
}

/** User skills with no stored card for the mode, not covered by the card file and not in writing. */
export function pendingSkills(
  items: SkillItem[],
  display: JsonObject,
  cardFile: CardFile,
  english: boolean,
  writing: ReadonlySet<string>,
): SkillItem[] {
  return items.filter(
    (s) =>
      s.section === 'user' &&
      !writing.has(s.id) &&
      matchCardFile(s.id, s.cardId, cardFile) === undefined &&
      !chooseCard(displayEntry(s, display, cardFile), undefined, english),
  );
}

const FORMAT = '[{"id":"...","title":"...","content":"..."}]';

/** The request that asks the model for the cards of some skills. */
export function cardRequest(skills: SkillItem[], english: boolean): string {
  const items = skills
    .map((s, i) => `${i + 1}. id=${s.id}\nname=${s.title}\ndescription=${s.description || s.id}`)
    .join('\n\n');
  const rules = english
    ? [
        'You write skill cards in English only.',
        'The names/descriptions below may be Chinese; translate the meaning, do not copy Chinese.',
        'Rules: JSON array only; do not write files; do not call tools; no explanation.',
        'title and content MUST be English. No Chinese, Japanese, or Korean characters.',
        'Do not use the skill id as the title or description.',
        'Keep each "id" exactly as given.',
        `title max ${TITLE_LIMIT} chars, content max ${CONTENT_LIMIT} chars, one sentence on what the skill does.`,
        `Format: ${FORMAT}`,
      ]
    : [
        '你是文案助手。為下列技能各寫一張技能卡片（繁體中文）。',
        '規則：只輸出 JSON 陣列；不要寫檔；不要呼叫工具；不要解釋。',
        `title 最多 ${TITLE_LIMIT} 字，content 最多 ${CONTENT_LIMIT} 字，一句話說這技能能做什麼。`,
        'id 必須與輸入的 id 完全相同。',
        `格式：${FORMAT}`,
      ];
  return `${rules.join('\n')}\n\n${items}`;
}

/** The cards in a model's answer that belong to requested skills and suit the mode. */
export function readCardAnswer(answer: string, requested: SkillItem[], english: boolean): Map<string, SkillCard> {
  const out = new Map<string, SkillCard>();
  let text = answer.replace(/<think>[\s\S]*?<\/think>/gi, '').replace(/<thinking>[\s\S]*?<\/thinking>/gi, '');
  const fence = /```(?:json)?\s*([\s\S]*?)```/i.exec(text);
  if (fence) text = fence[1];
  const start = text.indexOf('[');
  const end = text.lastIndexOf(']');
  if (start < 0 || end <= start) return out;
  let parsed: unknown;
  try {
    parsed = JSON.parse(text.slice(start, end + 1));
  } catch {
    return out;
  }
  const norm = (id: string) => id.replace(/\\/g, '/').toLowerCase();
  for (const raw of asList(parsed)) {
    const e = asObject(raw);
    const id = asText(e.id).trim();
    if (!id) continue;
    const skill =
      requested.find((s) => norm(s.id) === norm(id)) ?? requested.find((s) => lastSegment(s.id) === lastSegment(id));
    const card = makeCard(e.title, e.content);
    if (skill && suitsMode(card, english)) out.set(skill.id, card);
  }
  return out;
}

/** Splits the pending skills into the model's batches, in list order. */
export function batchesOf<T>(list: T[], size = BATCH_SIZE): T[][] {
  const out: T[][] = [];
  for (let i = 0; i < list.length; i += size) out.push(list.slice(i, i + size));
  return out;
}

/**
 * Asks for the cards of the pending skills: in batches, then one by one for any skill a batch left
 * without a card. `ask` returns the model's answer text; a failed request counts as no answer.
 */
export async function writeCards(
  pending: SkillItem[],
  english: boolean,
  ask: (request: string) => Promise<string>,
): Promise<Map<string, SkillCard>> {
  const cards = new Map<string, SkillCard>();
  const request = async (skills: SkillItem[]) => {
    let answer = '';
    try {
      answer = await ask(cardRequest(skills, english));
    } catch {
      answer = '';
    }
    for (const [id, card] of readCardAnswer(answer, skills, english)) cards.set(id, card);
  };
  for (const batch of batchesOf(pending)) await request(batch);
  for (const skill of pending) if (!cards.has(skill.id)) await request([skill]);
  return cards;
}

// Splitting an answer into what the user reads and the thinking that led to it: think tags, and
// the narrated working steps some agents write before their result.

export interface ReplySplit {
  visible: string;
  thinking: string;
}

const TAG_PAIRS: readonly [string, string][] = [
  ['<think>', '</think>'],
  ['<thinking>', '</thinking>'],
  ['◁think▷', '◁/think▷'],
];
const ALL_TAGS = TAG_PAIRS.flat();

const PROCESS_TALK =
  /搵唔到|再確認|等陣|我先|睇下|先睇|再睇|Bridge script|legacy|webhook|openclaw|wecom_bridge|先總結|再核對|讓我|等我|先查|我來|正在呼叫|I need to|let me /i;
const REPORT_HEADING =
  /(?:^|\n)[ \t]*(?:#{1,3}[ \t]+|\*{0,2})?(?:檢查完成|檢查完畢|Inspection complete|最終報告|完整報告|最終結論|結論[：:]|以下是結果|以下係結果|【[^】]{1,20}】)/;
const NUMBERED_LIST = /(?:^|\n)(?=\d+\.\s)/;
const REPORT_KEYWORDS = /【[^】]{1,20}】|基本面|估值|後市|目標價|投資建議|風險提示|最新業績|不能上線|檢查完成/;
const AFFIRMATION =
  /[✅✓]|已接通|已連接|已連線|已接好|已完成|目前[係是]|帳戶|你想|嗎[？?]|connected|active|here(?:'s| is) (?:the |what )/i;
const CONCLUSION_HEADING = /(?:^|\n)[ \t]*(?:\*\*)?結論(?:\*\*)?[：:]/;
const FINISHED_NOTICE = /已完成這次回覆|finished this reply|Hermes finished/i;

/** Cuts a tag that has only begun to arrive at the end of a streamed text. */
function cutPartialTag(text: string): string {
  const tail = text.slice(-16);
  const at = Math.max(tail.lastIndexOf('<'), tail.lastIndexOf('◁'));
  if (at < 0) return text;
  const rest = tail.slice(at);
  const partial = ALL_TAGS.some((tag) => tag.startsWith(rest) && tag !== rest);
  return partial ? text.slice(0, text.length - tail.length + at) : text;
}

export function split_think_tags(text: string, final = true): ReplySplit {
  let rest = final ? text : cutPartialTag(text);
  let visible = '';
  const pieces: string[] = [];
  for (;;) {
    let best = -1;
    let pair: [string, string] | undefined;
    for (const p of TAG_PAIRS) {
      const at = rest.indexOf(p[0]);
      if (at >= 0 && (best < 0 || at < best)) {
        best = at;
        pair = p;
      }
    }
    if (!pair) {
      visible += rest;
      break;
    }
    visible += rest.slice(0, best);
    const after = rest.slice(best + pair[0].length);
    const close = after.indexOf(pair[1]);
    if (close < 0) {
      pieces.push(after.trim());
      break;
    }
    pieces.push(after.slice(0, close).trim());
    rest = after.slice(close + pair[1].length);
  }
  return { visible, thinking: pieces.filter((p) => p !== '').join('\n\n') };
}

export function looks_like_report(text: string): boolean {
  const t = text.trim();
  if (t.length < 40) return false;
  if (AFFIRMATION.test(t)) return true;
  const tags = (t.match(/【[^】]{1,20}】/g) ?? []).length;
  const headings = (t.match(/^#{1,3}\s\S/gm) ?? []).length;
  if (tags + headings >= 2) return true;
  return REPORT_KEYWORDS.test(t) && t.length > 120;
}

export function looks_like_process_talk(text: string): boolean {
  const head = text.slice(0, 900).trim();
  if (head === '') return false;
  if (looks_like_report(head) && !PROCESS_TALK.test(head.slice(0, 200))) return false;
  return PROCESS_TALK.test(head);
}

export function is_finished_notice(text: string): boolean {
  const t = text.trim();
  return t !== '' && t.length <= 120 && FINISHED_NOTICE.test(t);
}

export function merge_texts(...texts: string[]): string {
  let merged = '';
  for (const raw of texts) {
    const next = raw.trim();
    if (next === '') continue;
    if (merged === '') merged = next;
    else if (merged.includes(next) || next.includes(merged)) merged = next.length > merged.length ? next : merged;
    else merged = `${merged}\n\n${next}`;
  }
  return merged;
}

export function split_lead_paragraph(text: string): ReplySplit | undefined {
  const paragraphs = text
    .split(/\n[ \t\r\f\v]*\n/)
    .map((p) => p.trim())
    .filter((p) => p !== '');
  if (paragraphs.length < 2) return undefined;
  const [first, ...others] = paragraphs;
  if (first.length > 160 || !PROCESS_TALK.test(first)) return undefined;
  const rest = others.join('\n\n');
  if (rest.length < 20) return undefined;
  if (looks_like_report(rest) || AFFIRMATION.test(rest) || !looks_like_process_talk(rest.slice(0, 200))) {
    return { thinking: first, visible: rest };
  }
  return undefined;
}

/** Where a pattern's match starts, past the line break it may begin with. */
function matchStart(pattern: RegExp, text: string): number {
  const m = pattern.exec(text);
  if (!m) return -1;
  return m[0].startsWith('\n') ? m.index + 1 : m.index;
}

function splitAt(text: string, at: number): ReplySplit {
  return { thinking: text.slice(0, at).trim(), visible: text.slice(at).trim() };
}

export function classify_reply(raw: string, preferThinking = false): ReplySplit {
  const text = raw.trim();
  if (text === '' || is_finished_notice(text)) return { visible: '', thinking: '' };
  const lead = split_lead_paragraph(text);
  if (lead) return lead;
  const conclusion = matchStart(CONCLUSION_HEADING, text);
  if (conclusion > 32) return splitAt(text, conclusion);
  const heading = matchStart(REPORT_HEADING, text);
  if (heading > 48 && looks_like_process_talk(text.slice(0, heading))) return splitAt(text, heading);
  const list = matchStart(NUMBERED_LIST, text);
  if (list > 80 && looks_like_process_talk(text.slice(0, list)) && text.slice(list).length > 40) {
    return splitAt(text, list);
  }
  if (looks_like_report(text) && (AFFIRMATION.test(text) || !looks_like_process_talk(text.slice(0, 240)))) {
    return { visible: text, thinking: '' };
  }
  return preferThinking ? { visible: '', thinking: text } : { visible: text, thinking: '' };
}

export function split_reply(content: string, reasoning = ''): ReplySplit {
  const tags = split_think_tags(content ?? '');
  const classified = classify_reply(tags.visible);
  let visible = classified.visible.trim();
  let thinking = merge_texts(tags.thinking, classified.thinking);
  if (is_finished_notice(visible)) visible = '';
  if (visible === '' && tags.visible.trim() !== '' && classified.thinking === '' && !is_finished_notice(tags.visible)) {
    visible = tags.visible.trim();
  }
  const why = (reasoning ?? '').trim();
  if (why !== '') {
    const r = classify_reply(why, true);
    if (r.visible !== '' && (visible === '' || is_finished_notice(visible))) visible = r.visible;
    if (r.thinking !== '') thinking = merge_texts(thinking, r.thinking);
    if (r.visible === '' && r.thinking === '') thinking = merge_texts(thinking, why);
  }
  if (
    thinking !== '' &&
    visible !== '' &&
    (thinking === visible || thinking.includes(visible) || visible.includes(thinking)) &&
    looks_like_report(thinking) &&
    !looks_like_process_talk(thinking.slice(0, 240))
  ) {
    thinking = '';
  }
  if (visible === '' && thinking !== '') {
    const again = classify_reply(thinking, true);
    if (again.visible !== '') {
      visible = again.visible;
      thinking = again.thinking;
    } else if (looks_like_report(thinking) || AFFIRMATION.test(thinking)) {
      visible = thinking;
      thinking = '';
    }
  }
  if (thinking !== '' && visible.includes(thinking)) thinking = '';
  return { visible, thinking };
}

import { describe, expect, it } from 'vitest';
import { repair_chat_document, type Conversation } from '../chat/history';
import { cutText, parseSummaryReply, questsFrom, shortTitle, summaryRequest, trainingInput } from './quests';

const msg = (role: string, content: string, error = false) => ({ role, content, ts: '', ...(error ? { error } : {}) });
const session = (id: string, updated: string, messages: unknown[], title = 'Task'): Conversation =>
  ({ id, title, kind: 'chat', created_at: updated, updated_at: updated, messages, agent_id: 'Hermes' }) as Conversation;
const doc = (work: Conversation[], general: Conversation[] = []) =>
  repair_chat_document({
    channels: [
      { id: 'general', sessions: general },
      { id: 'work', sessions: work },
    ],
  });
const done = (id: string, updated: string, user = `do ${id}`) =>
  session(id, updated, [msg('user', user), msg('assistant', `did ${id}`)]);

describe('which sessions are quests', () => {
  it.each([
    ['user and assistant', [msg('user', 'a'), msg('assistant', 'b')], true],
    ['only user messages', [msg('user', 'a'), msg('user', 'b')], false],
    ['a blank user message', [msg('user', '  '), msg('assistant', 'b')], false],
    ['an error answer only', [msg('user', 'a'), msg('assistant', 'oops', true)], false],
    ['a system and a tool message', [msg('system', 'a'), msg('tool', 'b')], false],
  ])('%s: %s', (_name, messages, shown) => {
    expect(questsFrom(doc([session('s', '2026-01-01', messages)]), { converted: [], summaries: {} }).length).toBe(shown ? 1 : 0);
  });

  it('keeps the 12 newest work sessions not converted, newest first', () => {
    const work = Array.from({ length: 14 }, (_, i) => done(`w${i}`, `2026-01-${String(i + 10).padStart(2, '0')}`));
    const quests = questsFrom(doc(work, [done('g', '2027-01-01')]), { converted: ['w3', 'w2'], summaries: {} });
    expect(quests.map((q) => q.id)).toEqual(['w13', 'w12', 'w11', 'w10', 'w9', 'w8', 'w7', 'w6', 'w5', 'w4', 'w1', 'w0']);
  });

  it('a stored summary wins over the short title', () => {
    const [q] = questsFrom(doc([done('a', '1')]), { converted: [], summaries: { a: 'Stored' } });
    expect([q.summary, q.hasStoredSummary]).toEqual(['Stored', true]);
  });
});

describe('texts of a quest', () => {
  it.each([
    ['short', 'short'],
    ['  first   line\tof it \nsecond', 'first line of it'],
    ['x'.repeat(36), 'x'.repeat(36)],
    ['y'.repeat(37), `${'y'.repeat(35)}…`],
    ['一二三四五六七八九十一二三四五六七八九十一二三四五六七八九十一二三四五六七', '一二三四五六七八九十一二三四五六七八九十一二三四五六七八九十一二三四五…'],
  ])('short title of %j', (user, title) => {
    expect(shortTitle(session('s', '1', [msg('user', user), msg('assistant', 'ok')]))).toBe(title);
  });

  it('the short title falls back to the session title', () => {
    expect(shortTitle(session('s', '1', [msg('assistant', 'ok')], 'Weekly report'))).toBe('Weekly report');
  });

  it('the training input names the task, the request and the last good answer', () => {
    const s = session('s', '1', [msg('user', 'Make the report'), msg('assistant', 'r'.repeat(900)), msg('assistant', 'bad', true)], 'Report');
    expect(trainingInput(s).split('\n')).toEqual([
      '請把下列「已完成任務」整理成可重用的 Skill：',
      '任務標題：Report',
      '任務內容：',
      'Make the report',
      '完成結果（節錄）：',
      `${'r'.repeat(799)}…`,
      '要求：寫成清楚步驟，讓 Agent 之後能重複執行類似工作。',
    ]);
  });

  it('without a title or a request the input says so', () => {
    expect(trainingInput(session('s', '1', [], '')).split('\n')).toEqual([
      '請把下列「已完成任務」整理成可重用的 Skill：',
      '任務內容：（無詳細 prompt，請依標題推斷）',
      '要求：寫成清楚步驟，讓 Agent 之後能重複執行類似工作。',
    ]);
  });
});

describe('summaries', () => {
  it('asks in one request with numbered items separated by blank lines', () => {
    const text = summaryRequest([{ id: 'a', seed: 'Do A' }, { id: 'b', seed: 'Do B' }], 'en');
    expect(text).toBe(
      'You write labels. For each completed task below, output one short skill description (max 36 characters, like a skill name).\n' +
        'Rules: JSON array only; do not write files; do not call tools; no explanation.\n' +
        'Format: [{"id":"...","summary":"..."}]\n\n1. id=a\nDo A\n\n2. id=b\nDo B',
    );
    expect(summaryRequest([{ id: 'a', seed: 'x' }], 'zh-TW').split('\n')[0]).toBe(
      '你是文案助手。為下列已完成工作各寫一句簡短技能描述（繁體中文，最多 36 字，像技能名稱）。',
    );
  });

  it.each([
    ['a bare array', '[{"id":"a","summary":"Report"}]', [['a', 'Report']]],
    ['a fenced array with chatter', 'Here:\n```json\n[{"id":"a","summary":"Report"},{"id":"b"}]\n```\nbye [x]', [['a', 'Report']]],
    ['a long summary', `[{"id":"a","summary":"${'z'.repeat(50)}"}]`, [['a', `${'z'.repeat(35)}…`]]],
    ['not JSON', 'I cannot', []],
  ])('%s', (_name, reply, found) => expect([...parseSummaryReply(reply)]).toEqual(found));

  it('cutText counts characters, not code units', () => expect(cutText('😀😀😀', 2)).toBe('😀…'));
});

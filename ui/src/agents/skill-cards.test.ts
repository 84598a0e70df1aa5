import { describe, expect, it } from 'vitest';
import {
  batchesOf,
  cardRequest,
  cleanSkillList,
  makeCard,
  matchCardFile,
  pendingSkills,
  readCardAnswer,
  readSkillItems,
  shownCard,
  suitsMode,
  writeCards,
  type CardFile,
  type SkillItem,
} from './skill-cards';

const cardFile: CardFile = {
  'productivity/notion': { title: 'Notion 筆記', content: '管理 Notion 頁面與資料庫' },
  'apple/apple-notes': { title: '蘋果備忘錄管理', content: '用 memo CLI 建立、搜尋、編輯備忘錄' },
  'research/arxiv': { title: '論文搜尋', content: '搜尋 arXiv 論文' },
};

const item = (id: string, section: 'hermes' | 'user' = 'user', extra: Partial<SkillItem> = {}): SkillItem => ({
  id,
  cardId: id,
  title: id,
  description: '',
  section,
  ...extra,
});

describe('list reading and cleaning', () => {
  it('drops items without an id and fills the defaults', () => {
    expect(readSkillItems({ items: [{ id: '' }, { id: 'a', section: 'hermes' }, { id: 'b', card_id: 'c', title: 'B' }] })).toEqual([
      { id: 'a', cardId: 'a', title: 'a', description: '', section: 'hermes' },
      { id: 'b', cardId: 'c', title: 'B', description: '', section: 'user' },
    ]);
  });

  it.each([
    ['productivity/notion', 'productivity/notion'],
    ['Productivity\\Notion', 'productivity/notion'],
    ['my-copies/notion', 'productivity/notion'],
    ['NOTION', 'productivity/notion'],
    ['my-own/report', undefined],
  ])('%j matches the card file key %j', (id, key) => expect(matchCardFile(id, id, cardFile)).toBe(key));

  it('keeps runtime skills and hides user copies of them', () => {
    const list = [
      item('productivity/notion', 'hermes'),
      item('my/notion'),
      item('devops/deploy', 'hermes'),
      item('mine/DEPLOY'),
      item('mine/weekly-report'),
    ];
    expect(cleanSkillList(list, cardFile).map((s) => s.id)).toEqual(['productivity/notion', 'devops/deploy', 'mine/weekly-report']);
  });
});

describe('cards', () => {
  it.each([
    [' a\nb ', 'c\r\n  d', { title: 'a b', content: 'c d' }],
    ['x'.repeat(40), '', { title: 'x'.repeat(32), content: '' }],
    ['', '', undefined],
  ])('card of %j and %j', (title, content, card) => expect(makeCard(title, content)).toEqual(card));

  it.each([
    [{ title: 'Notes', content: 'Keeps notes' }, true, true],
    [{ title: 'Notes', content: '筆記' }, true, false],
    [{ title: 'ノート', content: '' }, true, false],
    [{ title: 'ノート', content: '' }, false, true],
    [{ title: 'Notes', content: 'Keeps notes' }, false, false],
  ])('%j suits English=%s: %s', (card, english, suits) => expect(suitsMode(card, english)).toBe(suits));

  const display = {
    skills: {
      'apple/apple-notes': { by_locale: { en: { title: 'Apple Notes', content: 'Manage notes with memo' } } },
      'mine/report': {
        title: '週報',
        content: '整理每週報告',
        by_locale: { 'en-US': { title: 'Weekly report', content: 'Builds the weekly report' } },
      },
    },
  };

  it.each([
    // a runtime skill: the stored English card in English mode, the shipped card in Chinese mode
    [item('apple/apple-notes', 'hermes'), true, 'Apple Notes'],
    [item('apple/apple-notes', 'hermes'), false, '蘋果備忘錄管理'],
    // only the shipped Chinese card: in English mode its own title and description
    [item('research/arxiv', 'hermes', { title: 'arXiv', description: 'Search papers' }), true, 'arXiv'],
    [item('mine/report'), true, 'Weekly report'],
    [item('mine/report'), false, '週報'],
    [item('mine/other', 'user', { title: ' ', description: 'line\nnext' }), true, 'other'],
  ])('%j in English=%s shows %j', (skill, english, title) =>
    expect(shownCard(skill, display, cardFile, english).title).toBe(title),
  );

  it('a card without a title falls back to the description, then the title', () => {
    expect(shownCard(item('x/y', 'user', { title: 'Y', description: ' a\nb ' }), {}, {}, true)).toEqual({ title: 'Y', content: 'a b' });
  });

  it('pending skills: own skills without a card for the mode, none covered or in writing', () => {
    const list = [item('mine/report'), item('mine/new'), item('mine/busy'), item('my/notion'), item('x', 'hermes')];
    const ids = (english: boolean) => pendingSkills(list, display, cardFile, english, new Set(['mine/busy'])).map((s) => s.id);
    expect(ids(true)).toEqual(['mine/new']);
    expect(ids(false)).toEqual(['mine/new']);
  });
});

describe('card writing', () => {
  const requested = [item('mine/ocr', 'user', { title: 'OCR' }), item('mine/report')];

  it.each([
    ['a plain array', '[{"id":"mine/ocr","title":"Scan text","content":"Reads text from images."}]', ['mine/ocr']],
    [
      'a fenced json block after a thinking block',
      '<THINK>[{"id":"mine/report","title":"no"}]</think>\nHere:\n```json\n[{"id":"MINE\\\\OCR","title":"Scan","content":"Reads."},{"id":"report","title":"Report","content":"Builds it."}]\n```',
      ['mine/ocr', 'mine/report'],
    ],
    ['a Chinese card in English mode', '[{"id":"mine/ocr","title":"掃描","content":"讀取文字"}]', []],
    ['an unknown id', '[{"id":"other","title":"A","content":"B"}]', []],
    ['no array', 'Sorry, I cannot.', []],
    ['broken JSON', '[{"id":]', []],
  ])('reads %s', (_name, answer, ids) => expect([...readCardAnswer(answer, requested, true).keys()]).toEqual(ids));

  it('asks 13 pending skills as 6, 6 and 1, then one by one for those left without a card', async () => {
    const pending = Array.from({ length: 13 }, (_, i) => item(`mine/s${i}`));
    const sizes: number[] = [];
    const cards = await writeCards(pending, true, async (request) => {
      const ids = [...request.matchAll(/id=(\S+)/g)].map((m) => m[1]);
      sizes.push(ids.length);
      // The batches forget s3; asked alone it gets its card. s7 never gets one.
      const answered = ids.length === 1 ? ids.filter((id) => id !== 'mine/s7') : ids.filter((id) => id !== 'mine/s3' && id !== 'mine/s7');
      if (ids.length === 1 && ids[0] === 'mine/s12') throw new Error('offline');
      return JSON.stringify(answered.map((id) => ({ id, title: `T ${id}`, content: 'Does it.' })));
    });
    expect(sizes).toEqual([6, 6, 1, 1, 1, 1]);
    expect(cards.size).toBe(11);
    expect(cards.has('mine/s3')).toBe(true);
    expect(cards.has('mine/s7')).toBe(false);
  });

  it('the request numbers the items and carries the rules of its mode', () => {
    const text = cardRequest([item('a', 'user', { title: 'A', description: 'does a' }), item('b')], true);
    expect(text).toContain('You write skill cards in English only.\n');
    expect(text).toContain('title max 32 chars, content max 96 chars, one sentence on what the skill does.');
    expect(text.endsWith('\n\n1. id=a\nname=A\ndescription=does a\n\n2. id=b\nname=b\ndescription=b')).toBe(true);
    expect(cardRequest([item('a')], false).startsWith('你是文案助手。')).toBe(true);
    expect(batchesOf([1, 2, 3], 2)).toEqual([[1, 2], [3]]);
  });
});

import { beforeEach, describe, expect, it } from 'vitest';
import { setLocale } from '../shell/copy';
import { default_chat_document } from './history';
import { bubble_colour, BUBBLE_COLOURS, day_group, search_conversations, search_snippet } from './search';

beforeEach(() => setLocale('en'));

describe('rail search', () => {
  it('finds a word that only occurs in an answer\'s thinking, with the snippet from there', () => {
    const doc = default_chat_document();
    doc.channels[1].sessions[0].messages = [
      { role: 'user', content: 'hello', ts: '' },
      { role: 'assistant', content: 'hi', thinking: `${'a'.repeat(30)} the   Zebra  question ${'b'.repeat(60)}`, ts: '' },
    ];
    const hits = search_conversations(doc, '  zebra ');
    expect(hits.map((h) => [h.channel.id, h.snippet])).toEqual([['work', `…${'a'.repeat(11)} the Zebra question ${'b'.repeat(30)}…`]]);
    expect(search_conversations(doc, 'nothing like it')).toEqual([]);
  });

  it.each([
    ['short text', 'text', 'short text'],
    ['x'.repeat(100), 'absent', 'x'.repeat(72)],
  ])('snippet of %j for %j', (text, term, snippet) => {
    expect(search_snippet(text, term)).toBe(snippet);
  });
});

describe('day groups and bubble colours', () => {
  const now = new Date(2026, 5, 10, 9, 0, 0);
  it.each([
    [new Date(2026, 5, 10, 0, 1).toISOString(), 'today'],
    [new Date(2026, 5, 9, 23, 59).toISOString(), 'yesterday'],
    [new Date(2026, 5, 8, 12, 0).toISOString(), 'earlier'],
    ['not a time', 'earlier'],
  ])('%s is %s', (t, group) => {
    expect(day_group(t, now)).toBe(group);
  });

  it('colours nodes by agent position, by a hash otherwise, and not at all for one agent', () => {
    const ids = ['Hermes', 'writer'];
    expect([bubble_colour('hermes', ids), bubble_colour(' Writer ', ids), bubble_colour('', ids)]).toEqual([
      BUBBLE_COLOURS[0],
      BUBBLE_COLOURS[1],
      BUBBLE_COLOURS[0],
    ]);
    expect(bubble_colour('a', ids)).toBe(BUBBLE_COLOURS[97 % 8]);
    expect(bubble_colour('writer', ['Hermes'])).toBeUndefined();
  });
});

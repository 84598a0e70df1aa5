import { describe, expect, it } from 'vitest';
import { split_reply, split_think_tags } from './reply-split';

const REPORT = '✅ Gmail 已連接，帳戶是 someone@example.com，現在可以開始處理郵件了。';

describe('think tags', () => {
  it.each([
    ['A<think>B</think>C', true, 'AC', 'B'],
    ['A<think>never closed', true, 'A', 'never closed'],
    ['<thinking> x </thinking>y◁think▷z◁/think▷', true, 'y', 'x\n\nz'],
    ['partial <thi', false, 'partial ', ''],
    ['a < b', false, 'a < b', ''],
    ['tail ◁/thi', false, 'tail ', ''],
    ['partial <thi', true, 'partial <thi', ''],
  ])('%j (final %s)', (text, final, visible, thinking) => {
    expect(split_think_tags(text, final)).toEqual({ visible, thinking });
  });
});

describe('reply split', () => {
  it.each([
    ['a narrated first paragraph goes to thinking', `讓我先查一下連線狀態。\n\n${REPORT}`, '', REPORT, '讓我先查一下連線狀態。'],
    ['the finished notice alone shows nothing', 'Hermes finished this reply in 2.0 seconds.', '', '', ''],
    ['content and reasoning holding the same report', REPORT, REPORT, REPORT, ''],
    ['a report that only came as reasoning shows', '', REPORT, REPORT, ''],
    ['tags and plain text', 'Hi<think>plan</think> there', '', 'Hi there', 'plan'],
    ['plain short answer', 'Hello from the stand-in gateway.', '', 'Hello from the stand-in gateway.', ''],
    ['reasoning that is not a report stays thinking', 'Answer', 'I considered things', 'Answer', 'I considered things'],
  ])('%s', (_name, content, reasoning, visible, thinking) => {
    expect(split_reply(content, reasoning)).toEqual({ visible, thinking });
  });
});

import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { Conversation } from '../chat/history';
import { setLocale } from '../shell/copy';
import { installShell, removeShell, type FakeShell } from '../test-support/fake-shell';
import { noteFinishedWork } from './quest-book';

let shell: FakeShell;
const saved = () => shell.argsOf('save_task_skill_meta').map((a) => a.meta);
const work = (messages: [string, string][]): Conversation =>
  ({
    id: 's1', title: 'Task', kind: 'chat', created_at: '1', updated_at: '1', agent_id: 'Hermes',
    messages: messages.map(([role, content]) => ({ role, content, ts: '' })),
  }) as Conversation;

beforeEach(() => {
  setLocale('en');
  shell = installShell({ load_task_skill_meta: { converted: ['old'], summaries: {} }, save_task_skill_meta: null });
});
afterEach(() => removeShell());

describe('finished work the chat reports', () => {
  it('a session that made a skill is converted at once', async () => {
    const ask = vi.fn();
    await noteFinishedWork('s1', true, work([['user', 'a']]), ask);
    expect(ask).not.toHaveBeenCalled();
    expect(saved()).toEqual([{ converted: ['old', 's1'], summaries: {} }]);
  });

  it('a finished session gets its summary from the master', async () => {
    const ask = vi.fn(async (_prompt: string) => ({ ok: true, content: '[{"id":"s1","summary":"Weekly report"}]' }));
    await noteFinishedWork('s1', false, work([['user', 'Write the weekly report'], ['assistant', 'Done']]), ask);
    expect(ask.mock.calls[0][0]).toContain('1. id=s1\nWrite the weekly report');
    expect(saved()).toEqual([{ converted: ['old'], summaries: { s1: 'Weekly report' } }]);
  });

  it('a failed request keeps the short title', async () => {
    await noteFinishedWork('s1', false, work([['user', 'Sort   the inbox'], ['assistant', 'Done']]), async () => ({ ok: false, content: '' }));
    expect(saved()).toEqual([{ converted: ['old'], summaries: { s1: 'Sort the inbox' } }]);
  });

  it.each([
    ['an unfinished session', 's1', work([['user', 'a']])],
    ['a session already converted', 'old', work([['user', 'a'], ['assistant', 'b']])],
  ])('%s is left alone', async (_name, id, session) => {
    const ask = vi.fn();
    await noteFinishedWork(id, false, session, ask);
    expect([ask.mock.calls.length, saved()]).toEqual([0, []]);
  });
});

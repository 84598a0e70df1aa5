import { beforeEach, describe, expect, it, vi } from 'vitest';
import type { ChatResult } from '../chat/client';
import { setLocale, translate } from '../shell/copy';
import { StationRunner, type StationRunDeps, type StationRunView } from './station-run';
import { applyStationsTree, stationTemplate } from './templates';

const ok = (content: string): ChatResult => ({ ok: true, content, thinking: '', process: [] });

function harness(over: Partial<StationRunDeps> = {}) {
  const views: Partial<StationRunView>[] = [];
  const prompts: string[] = [];
  const deps: StationRunDeps = {
    locale: () => 'en',
    chat: async (prompt) => {
      prompts.push(prompt);
      return ok('done');
    },
    readMemory: async () => 'm'.repeat(300),
    award: async () => ({ ok: false, skipped: true }),
    reportFacts: vi.fn(async () => {}),
    studyTemperature: async () => 'temp message',
    questConverted: vi.fn(async () => {}),
    skillCount: () => 4,
    onProgress: vi.fn(),
    ...over,
  };
  const runner = new StationRunner(deps, (v) => views.push(v));
  const last = () => Object.assign({}, ...views) as StationRunView;
  return { runner, views, prompts, deps, last };
}

beforeEach(() => {
  setLocale('en');
  applyStationsTree({});
});

describe('running a station', () => {
  it('gate_memory with an empty text does nothing', async () => {
    const h = harness();
    await h.runner.run('gate_memory', '   ');
    expect([h.prompts, h.views]).toEqual([[], []]);
  });

  it('home_sleep with an empty text sends its fixed prompt', async () => {
    const h = harness();
    await h.runner.run('home_sleep', '');
    expect(h.prompts).toEqual([stationTemplate('home_sleep', 'en')!.fixed]);
  });

  it('shows the first 800 characters of a long reply and clears the text box', async () => {
    const h = harness({ chat: async () => ok('a'.repeat(2000)) });
    await h.runner.run('admin', ' rule ');
    expect(h.views[0]).toEqual({ busy: true, status: translate('chat.running'), clearPrompt: false });
    expect(h.last()).toEqual({ busy: false, status: 'a'.repeat(800), clearPrompt: true });
  });

  it('an award quotes the first 120 characters with the amount and the total', async () => {
    const award = vi.fn(async () => ({ ok: true, delta: 2, total_exp: 14 }));
    const h = harness({ chat: async () => ok('b'.repeat(2000)), award });
    await h.runner.run('admin', 'rule');
    expect(h.last().status).toBe(translate('runtime.exp_awarded', 'b'.repeat(120), 2, '14'));
    expect(h.deps.onProgress).toHaveBeenCalledTimes(1);
    expect(h.deps.reportFacts).toHaveBeenCalledWith('admin', { memoryReduced: false, memoryLeft: 0, skillCount: 4 });
  });

  it('a meditation that earned nothing tells how much it tidied', async () => {
    const award = vi.fn(async (_id: string, before: string) => ({ ok: true, delta: 0, sleep_exp: 0, reduced_chars: 12, before }));
    const h = harness({ award });
    await h.runner.run('home_sleep', '');
    expect(award).toHaveBeenCalledWith('home_sleep', 'm'.repeat(300));
    expect(h.last().status).toBe(translate('runtime.exp_none', 'done', 12));
  });

  it('a failed chat shows its error and awards nothing', async () => {
    const award = vi.fn();
    const h = harness({ chat: async () => ({ ok: false, content: '', thinking: '', process: [], error: 'boom' }), award });
    await h.runner.run('admin', 'x');
    expect(h.last()).toMatchObject({ busy: false, status: 'boom', clearPrompt: false });
    expect(award).not.toHaveBeenCalled();
  });

  it('study settles the temperature before it asks the agent', async () => {
    const order: string[] = [];
    const h = harness({
      studyTemperature: async () => (order.push('temperature'), 'temp message'),
      chat: async () => (order.push('chat'), ok('soul')),
    });
    await h.runner.run('home_study', 'Be kind');
    expect(order).toEqual(['temperature', 'chat']);
    expect(h.views.map((v) => v.status)).toContain('temp message');
  });

  it('a successful quest run marks the quest converted', async () => {
    const h = harness();
    await h.runner.run('hr_training', 'learn', 'quest-1');
    expect(h.deps.questConverted).toHaveBeenCalledWith('quest-1');
  });

  it('a stop voids the run: cancelled status, the late reply dropped', async () => {
    let release!: (r: ChatResult) => void;
    let signal!: AbortSignal;
    const h = harness({
      chat: (_p, s) => {
        signal = s;
        return new Promise((r) => (release = r));
      },
    });
    const running = h.runner.run('admin', 'x');
    await vi.waitFor(() => expect(release).toBeDefined());
    h.runner.stop('admin');
    expect(signal.aborted).toBe(true);
    release(ok('late'));
    await running;
    expect(h.last()).toEqual({ busy: false, status: translate('chat.cancelled'), clearPrompt: false });
    h.runner.stop('home_sleep');
    expect(h.last().status).toBe(translate('runtime.stopped_meditation'));
  });
});

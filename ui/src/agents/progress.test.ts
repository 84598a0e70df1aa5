import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeShell, removeFakeShell } from '../cloud/test-support';
import {
  agentProgress,
  applyLevelConfig,
  levelValueText,
  levelView,
  progressSnapshot,
  resetProgressForTests,
  selectProgressAgent,
  storeAgentProgress,
} from './progress';
import { installProgressSave } from './progress-save';

beforeEach(() => resetProgressForTests());

const curve = (levels: number, step = 10) =>
  Array.from({ length: levels }, (_, i) => ({ level: i + 1, exp_to_reach: i * step }));

describe('levelView', () => {
  it.each([
    [0, 1, '0 / 5', 2],
    [5, 2, '0 / 8', 3],
    [541, 19, '51 / 52', 20],
    [542, 20, 'MAX', 20],
    [9000, 20, 'MAX', 20],
  ])('%d EXP is level %d showing %s', (exp, level, text, next) => {
    const view = levelView({ total_exp: exp });
    expect([view.level, levelValueText(view), view.nextLevel]).toEqual([level, text, next]);
  });

  it('at the cap the level spans its last step and is full', () => {
    expect(levelView({ total_exp: 600 })).toMatchObject({ levelExp: 52, levelNeed: 52, ratio: 1, atCap: true, maxLevel: 20 });
  });

  it('reads `exp` when there is no total and ignores a stored level', () => {
    expect(levelView({ exp: 13, level: 9 }).level).toBe(3);
  });

  it('a configuration curve listing only 19 levels is ignored', () => {
    applyLevelConfig({ levels: curve(19) });
    expect(levelView({ total_exp: 541 }).level).toBe(19);
  });

  it('a full curve of the current series replaces the default', () => {
    applyLevelConfig({ levels_by_series: { male: curve(20), female: curve(20, 1) } });
    expect(levelView({ total_exp: 25 })).toMatchObject({ level: 3, levelExp: 5, levelNeed: 10 });
    storeAgentProgress('hermes', { ok: true, total_exp: 1, series_id: 'female' });
    expect(levelView({ total_exp: 25 }).level).toBe(20);
  });
});

describe('the progress cache', () => {
  afterEach(() => {
    vi.useRealTimers();
    removeFakeShell();
  });

  it('keeps cached fields a reply leaves out and drops the loadout', () => {
    storeAgentProgress(' Scout ', { total_exp: 9, series_id: 'female', agent_uuid: 'u1', level: 'x' });
    storeAgentProgress('scout', { ok: true, loadout: { hat: 1 }, extra: 2 });
    expect(agentProgress('SCOUT')).toEqual({
      ok: true, agent_id: 'scout', total_exp: 9, series_id: 'female', agent_uuid: 'u1', level: 1, extra: 2,
    });
  });

  it('selecting an agent without progress gives zero EXP in the default series', () => {
    expect(selectProgressAgent('Nova')).toEqual({ ok: true, agent_id: 'nova', total_exp: 0, series_id: 'male' });
  });

  it('is written once, 400 ms after the last change, through the settings patch', async () => {
    vi.useFakeTimers();
    const shell = installFakeShell({ load_settings: () => ({ theme: 'x' }), save_settings: () => null });
    installProgressSave();
    storeAgentProgress('a', { total_exp: 1 });
    await vi.advanceTimersByTimeAsync(300);
    storeAgentProgress('b', { total_exp: 2 });
    await vi.advanceTimersByTimeAsync(399);
    expect(shell.argsOf('save_settings')).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(shell.argsOf('save_settings')).toEqual([{ settings: { theme: 'x', progressByAgent: progressSnapshot() } }]);
    expect(Object.keys(progressSnapshot())).toEqual(['a', 'b']);
  });

  it('a settings document that could not be read is not written over', async () => {
    vi.useFakeTimers();
    const shell = installFakeShell({ load_settings: () => { throw new Error('unreadable'); } });
    installProgressSave();
    storeAgentProgress('a', { total_exp: 1 });
    await vi.advanceTimersByTimeAsync(400);
    expect(shell.argsOf('save_settings')).toEqual([]);
  });
});

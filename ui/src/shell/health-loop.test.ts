import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { AgentHealth } from '../gateways/health';
import { masterStartBackoffMs, probeAhead, resetMasterStartBackoff, startHealthLoop } from './health-loop';

const offline = (id: string): AgentHealth => ({
  online: false, gateway_online: false, configured: true, url: 'http://127.0.0.1:8642',
  agent_id: id, provider: '', model: '', has_key: false, error: 'gateway',
});

let calls: string[];
let masterStart: { resolve: () => void } | null;

beforeEach(() => {
  vi.useFakeTimers();
  resetMasterStartBackoff();
  calls = [];
  masterStart = null;
  window.__QV__ = {
    invoke: async (cmd: string) => {
      calls.push(cmd);
      if (cmd === 'probe_local_health') return { ok: false };
      if (cmd === 'start_master_gateway') return new Promise<void>((resolve) => (masterStart = { resolve }));
      return { ok: true };
    },
    listen: async () => 0,
    unlisten: async () => {},
  };
});

afterEach(async () => {
  masterStart?.resolve();
  await vi.advanceTimersByTimeAsync(0);
  vi.useRealTimers();
  delete window.__QV__;
});

describe('health loop', () => {
  it('probes once for the same agent in two spellings and keeps the bridge up every round', async () => {
    const probe = vi.fn(async (id: string) => offline(id));
    const stop = startHealthLoop({ shownId: 'Hermes', chatId: 'hermes', stationBusy: () => false, probe, onResults: () => {} });
    await vi.advanceTimersByTimeAsync(0);
    await vi.advanceTimersByTimeAsync(4000);
    stop();
    expect(probe).toHaveBeenCalledTimes(2);
    expect(calls.filter((c) => c === 'start_quorvinelda_bridge')).toHaveLength(2);
  });

  it('never has two master starts in flight, and none while a station is busy', async () => {
    const probe = async (id: string) => offline(id);
    let busy = false;
    const stop = startHealthLoop({ shownId: 'a', chatId: 'b', stationBusy: () => busy, probe, onResults: () => {} });
    await vi.advanceTimersByTimeAsync(12000);
    expect(calls.filter((c) => c === 'start_master_gateway')).toHaveLength(1);
    busy = true;
    masterStart!.resolve();
    await vi.advanceTimersByTimeAsync(8000);
    expect(calls.filter((c) => c === 'start_master_gateway')).toHaveLength(1);
    stop();
  });

  it("takes a probe asked for ahead in its first round for that agent, and probes on its own after", async () => {
    const early = vi.fn(async (id: string) => ({ ...offline(id), online: true, gateway_online: true }));
    probeAhead('Hermes', early);
    const probe = vi.fn(async (id: string) => offline(id));
    const onResults = vi.fn();
    const stop = startHealthLoop({ shownId: 'hermes', chatId: 'Hermes', stationBusy: () => false, probe, onResults });
    await vi.advanceTimersByTimeAsync(0);
    expect(early).toHaveBeenCalledTimes(1);
    expect(probe).not.toHaveBeenCalled();
    expect(onResults.mock.calls[0].map((r: AgentHealth) => r.online)).toEqual([true, true]);
    await vi.advanceTimersByTimeAsync(4000);
    stop();
    expect(probe).toHaveBeenCalledTimes(1);
    expect(onResults.mock.calls[1].map((r: AgentHealth) => r.online)).toEqual([false, false]);
  });

  it('a probe asked ahead for another agent is never used, not even by a later loop for that agent', async () => {
    probeAhead('Hermes', async (id) => ({ ...offline(id), online: true }));
    const probe = vi.fn(async (id: string) => offline(id));
    const stopWriter = startHealthLoop({ shownId: 'writer', chatId: 'writer', stationBusy: () => false, probe, onResults: () => {} });
    await vi.advanceTimersByTimeAsync(0);
    stopWriter();
    const onResults = vi.fn();
    const stop = startHealthLoop({ shownId: 'Hermes', chatId: 'Hermes', stationBusy: () => false, probe, onResults });
    await vi.advanceTimersByTimeAsync(0);
    stop();
    expect(probe.mock.calls.map((c) => c[0])).toEqual(['writer', 'Hermes']);
    expect(onResults.mock.calls[0][0].online).toBe(false);
  });

  it('drops the results of a round that ends after the loop stopped', async () => {
    let release!: () => void;
    const probe = (id: string) => new Promise<AgentHealth>((resolve) => (release = () => resolve(offline(id))));
    const onResults = vi.fn();
    const stop = startHealthLoop({ shownId: 'x', chatId: 'x', stationBusy: () => false, probe, onResults });
    stop();
    release();
    await vi.advanceTimersByTimeAsync(8000);
    expect(onResults).not.toHaveBeenCalled();
  });
});

describe('master starts after failures', () => {
  const online = (id: string): AgentHealth => ({ ...offline(id), online: true, gateway_online: true });

  function failingStarts(): void {
    window.__QV__!.invoke = async (cmd: string) => {
      calls.push(cmd);
      if (cmd === 'start_master_gateway') return { ok: false, error: 'gateway_timeout' };
      return { ok: true };
    };
  }
  const starts = () => calls.filter((c) => c === 'start_master_gateway').length;

  it('waits 4, 8, 16 ... up to 60 seconds between failed starts', () => {
    expect([0, 1, 2, 3, 4, 5, 6, 30].map(masterStartBackoffMs)).toEqual([0, 4000, 8000, 16000, 32000, 60000, 60000, 60000]);
  });

  it('starts less and less often while the master fails, and at once after the user starts it', async () => {
    failingStarts();
    let health = offline;
    const stop = startHealthLoop({ shownId: 'Hermes', chatId: 'Hermes', stationBusy: () => false, probe: async (id) => health(id), onResults: () => {} });
    await vi.advanceTimersByTimeAsync(0);
    expect(starts()).toBe(1);
    // Rounds every 4 s: starts at 0, 4, 12, 28 and 60 s, then one a minute.
    await vi.advanceTimersByTimeAsync(61000);
    expect(starts()).toBe(5);
    await vi.advanceTimersByTimeAsync(40000);
    expect(starts()).toBe(5);
    // The user finishes the wizard, saves the model or chats: the next round tries again.
    resetMasterStartBackoff();
    await vi.advanceTimersByTimeAsync(4000);
    expect(starts()).toBe(6);
    // An answering master clears the count: a later fall starts at once.
    health = online;
    await vi.advanceTimersByTimeAsync(4000);
    health = offline;
    await vi.advanceTimersByTimeAsync(4000);
    expect(starts()).toBe(7);
    stop();
  });
});

import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { AgentHealth } from '../gateways/health';
import { startHealthLoop } from './health-loop';

const offline = (id: string): AgentHealth => ({
  online: false, gateway_online: false, configured: true, url: 'http://127.0.0.1:8642',
  agent_id: id, provider: '', model: '', has_key: false, error: 'gateway',
});

let calls: string[];
let masterStart: { resolve: () => void } | null;

beforeEach(() => {
  vi.useFakeTimers();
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

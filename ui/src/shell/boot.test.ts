import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { boot, storedShare } from './boot';
import { currentLocale } from './copy';

let calls: string[];
let saved: unknown[];

function shell(settings: unknown, firstRun: 'yes' | 'no' | 'reject') {
  calls = [];
  saved = [];
  window.__QV__ = {
    invoke: async (cmd: string, payload: any) => {
      calls.push(cmd);
      if (cmd === 'load_settings') return settings;
      if (cmd === 'save_settings') return void saved.push(payload.settings);
      if (cmd === 'needs_first_run') {
        if (firstRun === 'reject') throw 'no state';
        return firstRun === 'yes';
      }
      if (cmd === 'list_agents') return { items: [{ id: 'Hermes', name: '', master: true }] };
      return {};
    },
    listen: async () => 0,
    unlisten: async () => {},
  };
}

beforeEach(() => {
  vi.stubGlobal('fetch', vi.fn(async () => new Response('missing', { status: 404 })));
});

afterEach(() => {
  vi.unstubAllGlobals();
  delete window.__QV__;
});

describe('boot', () => {
  it.each([
    ['EN', 'zh-TW', 'zh-Hant'],
    [undefined, 'zh-TW', 'zh-Hant'],
    ['en', 'en', 'en'],
  ])('locale %j starts in %s', async (stored, locale, lang) => {
    shell({ locale: stored }, 'no');
    const r = await boot();
    expect([r.locale, currentLocale(), document.documentElement.lang]).toEqual([locale, locale, lang]);
  });

  it('restores the rail and the split share, starts the local services and asks for the first probe and the chat\'s reads', async () => {
    shell({ railCollapsed: true, stationPct: '50', themeId: ' mist ', stageCharacterId: '' }, 'no');
    const r = await boot();
    expect(r).toMatchObject({ railCollapsed: true, stationShare: 50, firstRun: false, themeId: 'mist', stageCharacterId: 'zeltro_mascot' });
    expect(r.agents).toEqual([{ id: 'Hermes', name: 'Master', master: true }]);
    for (const cmd of ['start_master_gateway', 'start_quorvinelda_bridge', 'ensure_browser_use', 'ensure_install_id', 'probe_agent_health', 'load_chat_history']) {
      expect(calls).toContain(cmd);
    }
  });

  it('ends while a master start still waits on its gateway, even with commands run one at a time', async () => {
    shell({ locale: 'en' }, 'no');
    // The strictest order the native side could keep: every command one at a time, in arrival order.
    const answer = window.__QV__!.invoke;
    let queue: Promise<unknown> = Promise.resolve();
    window.__QV__!.invoke = (cmd: string, payload?: unknown) => {
      const next = queue.then(() => (cmd === 'start_master_gateway' ? new Promise(() => {}) : answer(cmd, payload)));
      queue = next.catch(() => {});
      return next;
    };
    const r = await boot();
    expect(r.firstRun).toBe(false);
    expect(r.agents).toEqual([{ id: 'Hermes', name: 'Master', master: true }]);
    expect(calls).not.toContain('start_quorvinelda_bridge');
  });

  it('treats a failing first-run test as a first run: no services, default theme saved', async () => {
    shell({ themeId: 'mist', locale: 'en' }, 'reject');
    const r = await boot();
    expect(r.firstRun).toBe(true);
    expect(r.themeId).toBe('default');
    expect(calls).not.toContain('start_master_gateway');
    expect(calls).not.toContain('start_quorvinelda_bridge');
    expect(calls).not.toContain('ensure_browser_use');
    expect(calls).not.toContain('probe_agent_health');
    expect(saved).toEqual([expect.objectContaining({ themeId: 'default', locale: 'en' })]);
  });

  it('boots outside the shell with every fallback', async () => {
    const r = await boot();
    expect(r).toMatchObject({ locale: 'zh-TW', firstRun: true, themeId: 'default', stationShare: 42 });
  });
});

describe('storedShare', () => {
  it.each([
    [27, undefined],
    [73, undefined],
    ['abc', undefined],
    ['50', 50],
    [28, 28],
    [72, 72],
    [null, undefined],
    [true, undefined],
  ])('%j -> %j', (v, expected) => expect(storedShare(v)).toBe(expected));
});

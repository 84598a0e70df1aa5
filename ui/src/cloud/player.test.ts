import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { featureFlag, resetFeatureFlagsForTests } from '../agents/flags';
import { agentProgress } from '../agents/progress';
import {
  achievementList,
  achievementSummary,
  applyGameConfig,
  assessmentFacts,
  awardExp,
  awardStation,
  meditationTier,
  stationAward,
  chatFacts,
  fetchAchievements,
  officeObjects,
  prefetchProgress,
  refreshProgress,
  registerAgent,
  registerInstall,
  resetPlayerForTests,
  stationFacts,
} from './player';
import { initCloud, resetCloudForTests } from './session';
import { fetchReply, installFakeShell, removeFakeShell, type FakeShell } from './test-support';

const NOW = 1_700_000_000;
const BASE = 'https://proj.supabase.co';
const SIGNED_IN = { user: { id: 'u', email: 'u@x.io' }, access_token: 'user-token', refresh_token: 'r', expires_at: NOW + 3600 };

let shell: FakeShell;

/** Starts the cloud with a session and a backend answering by path (after /functions/v1/skin-admin). */
async function start(session: unknown, answer: (path: string, body: any) => [number, unknown] = () => [200, { ok: true }]) {
  shell = installFakeShell({
    load_session: () => session,
    load_cloud_config: () => ({ supabase_url: BASE, supabase_publishable_key: 'pk' }),
    cloud_fetch: (args) => {
      const path = String(args.url).replace(`${BASE}/functions/v1/skin-admin`, '');
      const [status, body] = answer(path, args.body ? JSON.parse(args.body) : null);
      return fetchReply(status, body);
    },
  });
  await initCloud();
}

const sent = () =>
  shell.argsOf('cloud_fetch').map((a) => ({
    path: String(a.url).replace(`${BASE}/functions/v1/skin-admin`, ''),
    auth: a.headers.Authorization,
    body: a.body ? JSON.parse(a.body) : null,
  }));

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['Date'] });
  vi.setSystemTime(NOW * 1000);
  vi.stubGlobal('fetch', vi.fn(async () => new Response('', { status: 404 })));
  resetCloudForTests();
  resetPlayerForTests();
  resetFeatureFlagsForTests();
});

afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
  removeFakeShell();
});

describe('fact builders', () => {
  it.each([
    ['study', 'home_study', {}, [['soul_set', 'set', 1]]],
    ['sleep without a reduction', 'home_sleep', { memoryReduced: false }, []],
    ['sleep, memory size unknown', 'home_sleep', { memoryReduced: true }, [['memory_cleanup_batch', 'set', 1]]],
    ['sleep down to 400', 'home_sleep', { memoryReduced: true, memoryLeft: 400 }, [['memory_cleanup_batch', 'set', 1], ['lean_memory', 'set', 1]]],
    ['training with a count', 'hr_training', { skillCount: 7 }, [['skill_updated', 'set', 1], ['skill_count', 'max', 7]]],
    ['training without a count', 'hr_training', {}, [['skill_updated', 'set', 1]]],
    ['knowledge', 'hr_knowledge', { skillCount: 0 }, [['skill_count', 'max', 0]]],
    ['onboarding', 'hr_onboard', {}, [['agent_named', 'set', 1], ['soul_set', 'set', 1]]],
    ['another station', 'office', {}, []],
  ])('station: %s', (_name, station, input, expected) => {
    expect(stationFacts(station, input).map((f) => [f.key, f.op, f.value])).toEqual(expected);
  });

  it.each([
    ['no tools', [], false],
    ['one tool twice, in two cases', ['Composio_GitHub', 'composio_github'], false],
    ['two distinct tools', ['tool:search', 'COMPOSIO_SLACK'], true],
    ['a toolkit and a plain entry', ['toolkit_x', 'web'], false],
    ['entries that are not text', [null, 3, 'tool:a', 'tool:b'], true],
  ])('chat: %s', (_name, entries, multi) => {
    const keys = chatFacts(entries as unknown[]).map((f) => f.key);
    expect(keys).toEqual(['first_chat', 'chat_count', ...(multi ? ['multi_tool_task'] : [])]);
  });

  it.each([
    [{}, false],
    [{ avg_qs: 74.9 }, false],
    [{ avg_qs: 75 }, true],
    [{ avg_qs: 'ninety' }, false],
    [null, false],
  ])('assessment %j', (metrics, high) => {
    expect(assessmentFacts(metrics).map((f) => f.key)).toEqual(['assessment_done', ...(high ? ['high_qs'] : [])]);
  });
});

describe('achievements', () => {
  it('signed out: empty, needs a sign-in, nothing asked', async () => {
    await start({});
    await fetchAchievements('en');
    expect([achievementList(), achievementSummary(), sent()]).toEqual([
      [],
      { unlocked: 0, total: 0, fetched: false, error: '', requiresLogin: true },
      [],
    ]);
  });

  it.each([
    ['counted from the list', { items: [{ unlocked: true }, { owned: true }, { earned: true }, { unlocked: false, owned: true }, {}] }, 3, 5],
    ['the reply counts win', { titles: [{ unlocked: true }], unlocked_count: 4, total: 9 }, 4, 9],
    ['achievements member', { achievements: [{ earned: true }, 'x'] }, 1, 2],
    ['no list at all', { items: 'nope' }, 0, 0],
  ])('%s', async (_name, body, unlocked, total) => {
    await start(SIGNED_IN, () => [200, { ok: true, ...body }]);
    await fetchAchievements('zh-TW');
    expect(sent()[0].path).toBe('/player/achievements?locale=zh-TW');
    expect(achievementSummary()).toEqual({ unlocked, total, fetched: true, error: '', requiresLogin: false });
  });

  it('a refusal is recorded with its error', async () => {
    await start(SIGNED_IN, () => [500, { error: 'boom' }]);
    await fetchAchievements('en');
    expect(achievementSummary()).toMatchObject({ fetched: true, error: 'boom' });
  });
});

describe('progress', () => {
  it('a lite 404 switches every later lite refresh to the full endpoint and stops prefetching', async () => {
    await start(SIGNED_IN, (path) => (path.startsWith('/player/progress-lite') ? [404, {}] : [200, { ok: true, total_exp: 42 }]));
    await refreshProgress('Scout', 'lite');
    await refreshProgress('scout', 'lite');
    prefetchProgress(['a', 'b'], 'hermes');
    expect(sent().map((s) => s.path)).toEqual([
      '/player/progress-lite?agent_id=scout',
      '/player/progress?agent_id=scout',
      '/player/progress?agent_id=scout',
    ]);
    expect(agentProgress('scout').total_exp).toBe(42);
  });

  it('prefetch starts at most 12 lite refreshes, skipping the current agent, duplicates and blanks', async () => {
    await start(SIGNED_IN, () => [200, { ok: true }]);
    const ids = ['Hermes', ' ', 'a1', 'A1', ...Array.from({ length: 20 }, (_, i) => `agent${i}`)];
    prefetchProgress(ids, 'hermes');
    await vi.waitFor(() => expect(sent()).toHaveLength(12));
    expect(sent()[0].path).toBe('/player/progress-lite?agent_id=a1');
    expect(sent().every((s) => s.path.startsWith('/player/progress-lite?agent_id='))).toBe(true);
  });

  it('a refusal leaves the cache alone', async () => {
    await start(SIGNED_IN, () => [500, { total_exp: 999 }]);
    await refreshProgress('keeper');
    expect(agentProgress('keeper').total_exp).toBe(0);
  });
});

describe('what the calls send', () => {
  it('signed out, registration carries the publishable key and no link follows', async () => {
    await start({});
    expect(await registerInstall('iid')).toBe('iid');
    expect(await registerInstall('')).toBe('');
    expect(sent()).toEqual([{ path: '/player/register-install', auth: 'Bearer pk', body: { install_id: 'iid' } }]);
  });

  it('signed in, registration then link with the user token', async () => {
    await start(SIGNED_IN);
    await registerInstall('iid');
    expect(sent().map((s) => [s.path, s.auth])).toEqual([
      ['/player/register-install', 'Bearer user-token'],
      ['/player/link-install', 'Bearer user-token'],
    ]);
  });

  it('agent registration normalises the id and the series', async () => {
    await start(SIGNED_IN);
    await registerAgent('  Scout ', ' ', ' Scout Bot ');
    expect(await registerAgent('  ', 'male', 'x')).toEqual({ ok: false, error: 'agent_id/series_id required' });
    expect(sent()).toEqual([
      { path: '/player/agent-register', auth: 'Bearer user-token', body: { agent_id: 'scout', series_id: 'male', display_name: 'Scout Bot' } },
    ]);
  });

  it('two awards in the same millisecond differ in their random part', async () => {
    await start(SIGNED_IN, () => [200, { ok: true, total_exp: 5 }]);
    await awardExp('home_study', {}, 'Scout');
    await awardExp('home_study', {}, 'Scout');
    const [a, b] = sent().map((s) => s.body.idempotency_key as string);
    expect(a).toMatch(new RegExp(`^home_study-scout-${NOW * 1000}-[a-z0-9]{1,8}$`));
    expect(a).not.toBe(b);
    expect(agentProgress('scout').total_exp).toBe(5);
  });

  it('signed out, the signed-in-only calls answer at once', async () => {
    await start({});
    expect(await awardExp('x')).toEqual({ ok: false, skipped: true, requires_login: true });
    expect(await registerAgent('a', 'b', 'c')).toEqual({ ok: true, skipped: true });
    expect(sent()).toEqual([]);
  });
});

describe('station awards', () => {
  it.each([
    [20, 0],
    [21, 1],
    [60, 1],
    [61, 2],
    [100, 2],
    [200, 3],
    [201, 4],
    [-50, 0],
  ])('a meditation that removes %d characters earns %d', (removed, exp) => {
    const tier = meditationTier(1000, 1000 - removed);
    expect([tier.exp, tier.reduced_chars]).toEqual([exp, Math.max(0, removed)]);
  });

  it('the tier carries its sizes and ratio; an empty memory has ratio 0', () => {
    expect(meditationTier(400, 300)).toEqual({ exp: 2, before_chars: 400, after_chars: 300, reduced_chars: 100, ratio: 0.25 });
    expect(meditationTier(0, 10).ratio).toBe(0);
  });

  it.each([
    ['home_sleep', 'sleep_memory', { via: 'home_sleep', exp: 1, before_chars: 50, after_chars: 20, reduced_chars: 30, ratio: 0.6, sleep_exp: 1 }],
    ['gate_memory', 'memory_manual', { via: 'gate_memory', diary: true, count: 1 }],
    ['home_study', 'home_study', { via: 'home_study', soul_update: true, fixed_exp: 1, count: 1 }],
    ['hr_training', 'skills_train', { via: 'hr_training', count: 1 }],
    ['hr_knowledge', 'skills_clean', { via: 'hr_knowledge', count: 1 }],
    ['admin', 'rules_write', { via: 'admin', rules_write: true, fixed_exp: 2, count: 1 }],
  ])('%s awards %s', (station, source, meta) => {
    expect(stationAward(station, meditationTier(50, 20))).toEqual({ source, meta });
  });

  it.each(['team', 'hr_assess', 'automation', 'skills'])('%s awards nothing', (station) => {
    expect(stationAward(station)).toBeUndefined();
  });

  it('a meditation award reads MEMORY.md after the run and reports what it removed', async () => {
    await start(SIGNED_IN, () => [200, { ok: true, delta: 4, total_exp: 40 }]);
    shell.on('read_memory_file', () => 'short');
    const reply = await awardStation('home_sleep', 'Scout', 'x'.repeat(300));
    expect(reply).toMatchObject({ ok: true, delta: 4, reduced_chars: 295, sleep_exp: 4, after_chars: 5 });
    expect(sent()[0].body).toMatchObject({ source_key: 'sleep_memory', agent_id: 'scout', meta: { via: 'home_sleep', exp: 4, sleep_exp: 4 } });
  });
});

describe('game configuration', () => {
  it('sets the listed flags and keeps the others', () => {
    applyGameConfig({ feature_flags: [{ key: 'gallery_objects', enabled: false }] });
    applyGameConfig({ feature_flags: [{ key: 'tools' }, { enabled: false }] });
    applyGameConfig({ feature_flags: [] });
    expect([featureFlag('tools', false), featureFlag('gallery_objects', true)]).toEqual([true, false]);
  });

  it('takes objects, else object_catalog, and keeps the last catalogue when neither is a list', () => {
    const ids = () => officeObjects().map((o) => o.id);
    applyGameConfig({ objects: [{ id: 'a' }], object_catalog: [{ id: 'b' }] });
    expect(ids()).toEqual(['a']);
    applyGameConfig({ objects: [], object_catalog: [{ id: 'b' }, 'junk'] });
    expect(ids()).toEqual(['b', undefined]);
    applyGameConfig({ objects: 'x' });
    expect(ids()).toEqual(['b', undefined]);
  });
});

import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { initCloud, resetCloudForTests } from '../cloud/session';
import { fetchReply, installFakeShell, removeFakeShell } from '../cloud/test-support';
import { setLocale, translate } from '../shell/copy';
import { byText, click, installShell, mount, removeShell, settle, unmount } from '../test-support/fake-shell';
import { AssessPanel } from './AssessPanel';

beforeEach(() => setLocale('en'));
afterEach(() => removeShell());

describe('the review panel', () => {
  it('shows the report of the fixture agent; apply stays off when signed out', async () => {
    const shell = installShell({
      profile_metrics: {
        ok: true,
        display_name: 'Ada',
        soul: `# Ada\n${'a'.repeat(400)}`,
        memory: '',
        user_md: '',
        skills: [],
        config_yaml: 'mcp_servers:\n  github:\n',
        plugin_dirs: 0,
        ops_messages: 30,
        ops_sessions: 2,
        ops_tasks: 4,
      },
    });
    const root = await mount(<AssessPanel stationId="hr_assess" agentId="ada" agentName="Ada" />);
    expect(root.textContent).toContain(translate('stations.hr_assess.formula'));
    await click(byText(root, 'button', translate('stations.hr_assess.run')));
    await settle();
    expect(shell.names()).toEqual(['profile_metrics']);
    // soul 80 (15+30+5+15+15), tools saturate(1, 14) = 6.9, ops 70
    expect(root.querySelector('.assess-score')!.textContent).toBe(translate('stations.hr_assess.preview_score', '20.0'));
    const lines = Array.from(root.querySelectorAll('.assess-factors li')).map((li) => li.textContent ?? '');
    expect(lines[0].startsWith(`${translate('assessment.factors.soul')} ×15% · 80.0 → 12.0 · `)).toBe(true);
    expect(lines[3]).toBe(`${translate('assessment.factors.tools')} ×15% · 6.9 → 1.0 · ${translate('assessment.tools_ok', 1)}`);
    expect((root.querySelector('.assess-submit') as HTMLButtonElement).disabled).toBe(true);
    expect(root.textContent).toContain(translate('stations.hr_assess.preview_ready'));
    await unmount(root);
  });

  it('a failed scan leaves no preview', async () => {
    installShell({
      profile_metrics: () => {
        throw new Error('no home');
      },
    });
    const root = await mount(<AssessPanel stationId="hr_assess" agentId="ada" agentName="Ada" />);
    await click(byText(root, 'button', translate('stations.hr_assess.run')));
    await settle();
    expect(root.querySelector('.assess-report')).toBeNull();
    expect(root.textContent).toContain(translate('stations.hr_assess.scan_failed', 'no home'));
    await unmount(root);
  });
});

describe('applying when signed in', () => {
  const BASE = 'https://proj.supabase.co';
  const NOW = 1_700_000_000;

  beforeEach(() => {
    vi.useFakeTimers({ toFake: ['Date'] });
    vi.setSystemTime(NOW * 1000);
    resetCloudForTests();
  });
  afterEach(() => {
    vi.useRealTimers();
    removeFakeShell();
    resetCloudForTests();
  });

  it.each([
    [200, { ok: true, level: 7, total_exp: 120 }, 'stations.hr_assess.apply_success', ['/player/assess', '/player/achievements/report']],
    [200, { ok: false, error: 'cooldown' }, 'cooldown', ['/player/assess']],
  ])('a reply %d %j', async (status, reply, message, paths) => {
    const shell = installFakeShell({
      load_session: () => ({ user: { id: 'u' }, access_token: 'user-token', refresh_token: 'r', expires_at: NOW + 3600 }),
      load_cloud_config: () => ({ supabase_url: BASE, supabase_publishable_key: 'pk' }),
      profile_metrics: () => ({ ok: true, display_name: 'Ada', soul: 'x'.repeat(100) }),
      cloud_fetch: () => fetchReply(status, reply),
    });
    await initCloud();
    const progress: (string | undefined)[] = [];
    const root = await mount(
      <AssessPanel stationId="hr_assess" agentId="ada" agentName="Ada" onProgress={(id) => progress.push(id)} />,
    );
    await click(byText(root, 'button', translate('stations.hr_assess.run')));
    await settle();
    await click(root.querySelector('.assess-submit'));
    // The first press only asks; nothing is sent before the confirmation.
    expect(shell.argsOf('cloud_fetch')).toEqual([]);
    await click(root.querySelector('.assess-confirm'));
    await settle(10);
    const sent = shell.argsOf('cloud_fetch').map((a) => String(a.url).replace(`${BASE}/functions/v1/skin-admin`, ''));
    expect(sent).toEqual(paths);
    expect(JSON.parse(shell.argsOf('cloud_fetch')[0].body).metrics).toMatchObject({ formula_version: 5, soul_chars: 100 });
    const text = message === 'cooldown' ? 'cooldown' : translate(message, 7);
    expect(root.textContent).toContain(text);
    expect(progress.length).toBe(message === 'cooldown' ? 0 : 1);
    expect(root.querySelector('.assess-warning')).toBeNull();
    await unmount(root);
  });
});

import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { initCloud, resetCloudForTests } from '../cloud/session';
import { fetchReply, installFakeShell, removeFakeShell } from '../cloud/test-support';
import { setLocale, translate } from '../shell/copy';
import {
  byText,
  choose,
  click,
  deferred,
  installShell,
  mount,
  removeShell,
  settle,
  typeInto,
  unmount,
} from '../test-support/fake-shell';
import { OnboardForm } from './OnboardForm';

beforeEach(() => setLocale('en'));
afterEach(() => removeShell());

/** Lets replies and timers run until the condition holds (bounded). */
async function until(condition: () => boolean) {
  for (let i = 0; i < 5000 && !condition(); i++) await settle(1);
  expect(condition()).toBe(true);
}

async function form(answers: Record<string, unknown>) {
  const shell = installShell({
    get_it_llm_config: (a: Record<string, unknown>) => ({
      ok: true,
      provider: a.provider ?? 'deepseek',
      model: 'deepseek-flash',
      temperature: 0.7,
      has_key: a.provider === 'openai',
    }),
    ...answers,
  });
  const selected: (string | undefined)[] = [];
  const root = await mount(
    <OnboardForm stationId="hr_onboard" agentId="hermes" agentName="Master" onProgress={(id) => selected.push(id)} />,
  );
  await settle();
  const button = (key: string) => byText(root, 'button', translate(key));
  /** Fills the three pages with a typed key and submits. */
  const submitFilled = async (name: string) => {
    await typeInto(root.querySelector('input'), name);
    await click(button('stations.hr_onboard.next'));
    await typeInto(root.querySelector('.api-key-secret-row input'), 'sk-1');
    await click(button('stations.hr_onboard.next'));
    await typeInto(root.querySelector('textarea'), `# ${name}`);
    await click(button('stations.hr_onboard.submit'));
    await settle();
  };
  return { shell, root, selected, button, submitFilled };
}

describe('the onboarding form', () => {
  it('refuses each page until it is complete, then hires with the dialog following the events', async () => {
    const reply = deferred<unknown>();
    const { shell, root, selected, button } = await form({
      onboard_teammate: () => reply.promise,
      probe_agent_health: { gateway_online: true },
    });
    await click(button('stations.hr_onboard.next'));
    expect(root.textContent).toContain(translate('stations.hr_onboard.err_name'));
    await typeInto(root.querySelector('input'), '  Ada Lovelace ');
    await click(button('stations.hr_onboard.next'));

    // page 2: no key stored for deepseek, none typed
    await click(button('stations.hr_onboard.next'));
    expect(root.textContent).toContain(translate('stations.hr_onboard.err_api_key'));
    await choose(root.querySelectorAll('select')[1], '__other__');
    await click(button('stations.hr_onboard.next'));
    expect(root.textContent).toContain(translate('stations.hr_onboard.err_model_custom'));
    expect(root.textContent).not.toContain(translate('stations.hr_onboard.err_model'));
    await choose(root.querySelectorAll('select')[0], 'openai');
    await settle();
    // openai has a stored key: a blank key passes
    await click(button('stations.hr_onboard.next'));
    expect(root.querySelector('textarea')).not.toBeNull();

    await click(button('stations.hr_onboard.submit'));
    expect(root.textContent).toContain(translate('stations.hr_onboard.err_soul'));
    await click(root.querySelector('[data-template="warm_companion"]'));
    // openai's scale is 2: the middle of 0.5–0.7 doubled
    expect(root.textContent).toContain('1.20');
    await click(button('stations.hr_onboard.submit'));
    await settle();
    expect(root.querySelector('.onboard-dialog')).not.toBeNull();
    shell.emit('onboard-progress', { step: 'gateway' });
    await settle();
    expect(root.querySelector('.onboard-step.current')!.getAttribute('data-step')).toBe('gateway');
    expect(root.querySelectorAll('.onboard-step.done').length).toBe(2);

    reply.resolve({ ok: true, id: 'ada_lovelace', name: 'Ada Lovelace', gateway_online: false });
    await settle(20);
    expect(shell.argsOf('onboard_teammate')[0]).toMatchObject({
      name: '  Ada Lovelace ',
      provider: 'openai',
      model: 'gpt-6-astra',
      apiKey: '',
      temperature: 1.2,
      templateId: 'warm_companion',
    });
    // the reply said offline, the probe found it online: no retry needed
    expect(shell.argsOf('probe_agent_health')).toEqual([{ agentId: 'ada_lovelace' }]);
    expect(selected).toEqual(['ada_lovelace']);
    await until(() => root.querySelector('.onboard-dialog') === null);
    expect(shell.listeners('onboard-progress')).toBe(0);
    await unmount(root);
  });

  it('a gateway that stays down offers the retry, which finishes the onboarding', async () => {
    let online = false;
    const { shell, root, selected, button, submitFilled } = await form({
      onboard_teammate: { ok: true, id: 'bo', name: 'Bo', gateway_online: false },
      probe_agent_health: () => ({ gateway_online: online }),
      ensure_profile_gateway: () => ({ ok: true, gateway_online: online }),
    });
    await submitFilled('Bo');
    expect(root.querySelector('.onboard-error')!.textContent).toBe(translate('stations.hr_onboard.gateway_timeout'));
    await click(button('stations.hr_onboard.retry_gateway'));
    await settle();
    expect(root.querySelector('.onboard-error')!.textContent).toBe(translate('stations.hr_onboard.gateway_timeout'));
    online = true;
    await click(button('stations.hr_onboard.retry_gateway'));
    await settle(20);
    expect(shell.argsOf('ensure_profile_gateway')).toEqual([{ slug: 'bo' }, { slug: 'bo' }]);
    expect(selected).toEqual(['bo']);
    await unmount(root);
  });

  it('a refusal shows its error in the dialog, which closes', async () => {
    const { root, button, submitFilled } = await form({ onboard_teammate: { ok: false, error: 'Agent 已存在：profiles/bo' } });
    await submitFilled('Bo');
    const text = translate('stations.hr_onboard.onboard_failed', translate('stations.hr_onboard.err_exists', 'bo'));
    expect(root.querySelector('.onboard-error')!.textContent).toBe(text);
    expect(button('stations.hr_onboard.retry_gateway')).toBeNull();
    await click(button('stations.hr_onboard.loading_close'));
    expect(root.querySelector('.onboard-dialog')).toBeNull();
    await unmount(root);
  });
});

describe('the cloud step when signed in', () => {
  const BASE = 'https://proj.supabase.co';
  const NOW = 1_700_000_000;
  afterEach(() => {
    vi.useRealTimers();
    removeFakeShell();
    resetCloudForTests();
  });

  it('registers the new agent; a refusal of the registration does not stop the onboarding', async () => {
    vi.useFakeTimers({ toFake: ['Date'] });
    vi.setSystemTime(NOW * 1000);
    resetCloudForTests();
    const shell = installFakeShell({
      load_session: () => ({ user: { id: 'u' }, access_token: 'user-token', refresh_token: 'r', expires_at: NOW + 3600 }),
      load_cloud_config: () => ({ supabase_url: BASE, supabase_publishable_key: 'pk' }),
      get_it_llm_config: () => ({ ok: true, provider: 'deepseek', model: 'deepseek-flash', has_key: true }),
      onboard_teammate: () => ({ ok: true, id: 'bo', name: 'Bo', gateway_online: true }),
      cloud_fetch: () => fetchReply(200, { ok: false, error: 'series_locked' }),
    });
    await initCloud();
    const selected: (string | undefined)[] = [];
    const root = await mount(<OnboardForm stationId="hr_onboard" agentId="hermes" agentName="Master" onProgress={(id) => selected.push(id)} />);
    await settle();
    const button = (key: string) => byText(root, 'button', translate(key));
    await typeInto(root.querySelector('input'), 'Bo');
    await click(button('stations.hr_onboard.next'));
    await click(button('stations.hr_onboard.next'));
    await typeInto(root.querySelector('textarea'), '# Bo');
    await click(button('stations.hr_onboard.submit'));
    await settle(10);
    const register = shell.argsOf('cloud_fetch').find((a) => String(a.url).endsWith('/player/agent-register'))!;
    expect(JSON.parse(register.body)).toEqual({ agent_id: 'bo', series_id: 'male', display_name: 'Bo' });
    expect(selected).toEqual(['bo']);
    await until(() => root.querySelector('.onboard-dialog') === null);
    await unmount(root);
  });
});

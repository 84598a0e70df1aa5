import { act } from 'preact/test-utils';
import { useState } from 'preact/hooks';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { resetCloudForTests } from '../cloud/session';
import { setLocale, translate } from '../shell/copy';
import { byText, click, installShell, mount, removeShell, settle, typeInto, unmount, type FakeShell } from '../test-support/fake-shell';
import { resetFeatureFlagsForTests } from './flags';
import { personalityTemplates } from './personality';
import { stationPanelFor } from './station-panels';
import { StationHost, type StationHostProps } from './StationHost';
import { registerStation, STATION_TABLE } from './stations';
import { stationTemplate } from './templates';

const answer = (content: string) => ({ ok: true, status: 200, body: { choices: [{ message: { content } }] } });

/** A chat reply the test releases when it chooses. */
function heldChat() {
  let release!: (v: unknown) => void;
  const held = new Promise((r) => (release = r));
  return { answer: () => held, release };
}

let shell: FakeShell;
let root: HTMLElement | undefined;

function start(answers: Record<string, unknown> = {}) {
  shell = installShell({
    get_it_llm_config: { ok: true, provider: 'deepseek', model: 'deepseek-flash', has_key: true },
    list_all_skills: { items: [{ id: 'mine', section: 'user' }] },
    hermes_chat_completions: answer('Memory updated.'),
    read_memory_file: 'x'.repeat(100),
    load_chat_history: {},
    load_task_skill_meta: {},
    save_task_skill_meta: null,
    apply_it_llm_config: { ok: true },
    ...answers,
  });
}

async function open(stationId: string, extra: Partial<StationHostProps> = {}) {
  root = await mount(<StationHost stationId={stationId} agentId="Hermes" agentName="Master" locale="en" {...extra} />);
  await settle();
  return root;
}

const chatPrompts = () => shell.argsOf('hermes_chat_completions').map((a) => (a.messages as { content: string }[])[0].content);
const status = () => root!.querySelector('.station-status')?.textContent ?? '';

beforeEach(() => {
  setLocale('en');
  resetCloudForTests();
  resetFeatureFlagsForTests();
  for (const e of STATION_TABLE) registerStation({ ...e, Panel: stationPanelFor(e.id) });
});

afterEach(async () => {
  if (root) await unmount(root);
  root = undefined;
  removeShell();
});

describe('the host', () => {
  it('draws the header, the effects, the hints and a back button', async () => {
    start();
    let closed = 0;
    await open('home_sleep', { onClose: () => closed++ });
    expect(root!.querySelector('h2')?.textContent).toBe(translate('stations.home_sleep.title'));
    expect(root!.querySelector('.station-tag')?.textContent).toBe(translate('stations.home_sleep.desc_tag'));
    expect(root!.querySelector('.station-lead')?.textContent).toBe(translate('stations.home_sleep.flavor'));
    expect(root!.querySelectorAll('.effect-list li').length).toBeGreaterThan(0);
    // nothing runs yet: no "Meditating…"
    expect(root!.querySelector('.station-hints')?.textContent).toBe(
      ['reward_hint', 'no_stop_hint'].map((k) => translate(`stations.home_sleep.${k}`)).join('\n'),
    );
    await click(byText(root!, 'button', translate('n8n.back')));
    expect(closed).toBe(1);
  });

  it('the dismissal station asks to pick a teammate when the master is shown', async () => {
    start();
    await open('hr_dismiss');
    expect(root!.querySelector('.station-lead')?.textContent).toBe(translate('stations.hr_dismiss.pick_teammate'));
  });

  it("the dismissal's note stays while the master is selected after it; another station clears it", async () => {
    start({
      preview_dismiss_agent: { ok: true, can_dismiss: true, id: 'bo', name: 'Bo', warning_keys: ['irreversible'], targets: [] },
      dismiss_agent: { ok: true, folder_gone: true },
    });
    let openStation: (id: string) => void = () => {};
    // The office: the dismissal selects the master, as the shell does with the progress callback.
    function Office() {
      const [agentId, setAgentId] = useState('bo');
      const [stationId, setStationId] = useState('hr_dismiss');
      openStation = setStationId;
      return (
        <StationHost stationId={stationId} agentId={agentId} agentName="Bo" locale="en" onProgress={(id) => id && setAgentId(id)} />
      );
    }
    root = await mount(<Office />);
    await settle();
    await click(byText(root, 'button', translate('stations.hr_dismiss.step1_confirm')));
    await click(byText(root, 'button', `${translate('stations.hr_dismiss.submit')}「Bo」`));
    await settle();
    expect(root.textContent).toContain(translate('stations.hr_dismiss.pick_teammate'));
    expect(status()).toBe(translate('stations.hr_dismiss.dismissed'));
    await act(async () => openStation('admin'));
    await settle();
    expect(status()).toBe('');
  });

  it('a station that replaces the host draws its panel alone', async () => {
    start();
    await open('team');
    expect(root!.querySelector('.station-panel')).toBeNull();
    expect(root!.querySelector('.station-host.replace')).not.toBeNull();
  });

  it('a station turned off by its flag says to sign in', async () => {
    start();
    const { applyFeatureFlags } = await import('./flags');
    applyFeatureFlags([{ key: 'station_admin', enabled: false }]);
    await open('admin');
    expect(root!.textContent).toContain(translate('errors.sign_in_to_use_station'));
  });
});

describe('template stations', () => {
  it('meditation has no text box, sends its fixed prompt and shows its no-stop hint while busy', async () => {
    const chat = heldChat();
    start({ hermes_chat_completions: chat.answer });
    const busy: boolean[] = [];
    await open('home_sleep', { onBusyChange: (b) => busy.push(b) });
    expect(root!.querySelector('textarea')).toBeNull();
    await click(root!.querySelector('.station-run'));
    await settle();
    expect(chatPrompts()).toEqual([stationTemplate('home_sleep', 'en')!.fixed]);
    expect(root!.querySelector('.station-stop')).toBeNull();
    expect(root!.querySelector('.no-stop-hint')?.textContent).toBe(translate('stations.home_sleep.no_stop_hint'));
    const hints = () => root!.querySelector('.station-hints')?.textContent ?? '';
    expect(hints().startsWith(translate('stations.home_sleep.wait_hint'))).toBe(true);
    chat.release(answer('Tidied.'));
    await settle();
    expect(busy.at(-1)).toBe(false);
    expect(hints()).not.toContain(translate('stations.home_sleep.wait_hint'));
    expect(status()).toContain('Tidied.');
  });

  it('the memory gate does nothing on an empty text and shows the first 800 characters of the reply', async () => {
    start({ hermes_chat_completions: answer('r'.repeat(2000)) });
    await open('gate_memory');
    await click(root!.querySelector('.station-run'));
    await settle();
    expect(chatPrompts()).toEqual([]);
    await typeInto(root!.querySelector('textarea'), 'I like tea');
    await click(root!.querySelector('.station-run'));
    await settle();
    expect(chatPrompts()[0].split('\n').at(-1)).toBe('I like tea');
    expect(status()).toBe('r'.repeat(800));
    expect((root!.querySelector('textarea') as HTMLTextAreaElement).value).toBe('');
  });

  it('a stop cancels the run and drops its late reply', async () => {
    const chat = heldChat();
    start({ hermes_chat_completions: chat.answer, llm_cancel_chat: null, hermes_cancel_chat: null });
    await open('admin');
    await typeInto(root!.querySelector('textarea'), 'Be on time');
    await click(root!.querySelector('.station-run'));
    await settle();
    await click(root!.querySelector('.station-stop'));
    chat.release(answer('late'));
    await settle();
    expect(status()).toBe(translate('chat.cancelled'));
    expect(root!.querySelector('.station-stop')).toBeNull();
  });

  it('a failed chat shows its error', async () => {
    start({ hermes_chat_completions: { ok: false, error: 'gateway' } });
    await open('admin');
    await typeInto(root!.querySelector('textarea'), 'x');
    await click(root!.querySelector('.station-run'));
    await settle();
    expect(status()).toBe(translate('chat.cant_connect'));
  });

  it('model text is shown as text, never as markup', async () => {
    start({ hermes_chat_completions: answer('<img src=x onerror=alert(1)><b>bold</b>') });
    await open('admin');
    await typeInto(root!.querySelector('textarea'), 'x');
    await click(root!.querySelector('.station-run'));
    await settle();
    expect(root!.querySelector('.station-status img, .station-status b')).toBeNull();
    expect(status()).toContain('<b>bold</b>');
  });
});

describe('study', () => {
  it('a template pick fills the box; running it writes the template temperature without asking the agent', async () => {
    start();
    await open('home_study');
    const chips = root!.querySelectorAll('.template-chip');
    expect(chips.length).toBe(8);
    await click(root!.querySelector('.template-warm_companion'));
    const warm = personalityTemplates()[1];
    expect((root!.querySelector('textarea') as HTMLTextAreaElement).value).toBe(warm.text);
    expect(status()).toBe(translate('stations.home_study.template_pending', 1.2, 2, 100));
    await click(root!.querySelector('.station-run'));
    await settle();
    expect(shell.argsOf('apply_it_llm_config')).toEqual([{ provider: 'deepseek', model: 'deepseek-flash', temperature: 1.2, apiKey: '' }]);
    expect(chatPrompts().length).toBe(1);
    expect(chatPrompts()[0]).toContain(warm.text);
  });

  it('other text is judged by the agent first', async () => {
    start({ hermes_chat_completions: (a: { messages: { content: string }[] }) => answer(a.messages[0].content.startsWith('Judge') ? '{"fraction":0.25}' : 'ok') });
    await open('home_study');
    await typeInto(root!.querySelector('textarea'), 'Be playful');
    await click(root!.querySelector('.station-run'));
    await settle();
    expect(chatPrompts()[0]).toMatch(/^Judge the personality temperature fraction/);
    expect(shell.argsOf('apply_it_llm_config')[0].temperature).toBe(0.5);
  });
});

describe('training quests', () => {
  const work = (id: string, updated: string) => ({
    id,
    title: `Task ${id}`,
    updated_at: updated,
    messages: [
      { role: 'user', content: `Write the ${id} report` },
      { role: 'assistant', content: `Report ${id} done` },
    ],
  });
  const history = { channels: [{ id: 'work', sessions: [work('a', '2026-01-02'), work('b', '2026-01-01')] }] };

  it('shows the empty state when there is no finished work', async () => {
    start();
    await open('hr_training');
    expect(root!.querySelector('.quest-empty')?.textContent).toBe(translate('stations.hr_training.quest_empty'));
  });

  it('lists quests newest first; × hides one for good; import runs the station and converts it', async () => {
    start({
      load_chat_history: history,
      hermes_chat_completions: (a: { messages: { content: string }[] }) =>
        answer(a.messages[0].content.startsWith('You write labels') ? '[{"id":"a","summary":"Reports"}]' : 'Skill written'),
    });
    await open('hr_training');
    expect([...root!.querySelectorAll('.quest-summary')].map((e) => e.textContent)).toEqual(['Reports', 'Write the b report']);
    expect(shell.argsOf('save_task_skill_meta').at(-1)).toEqual({ meta: { converted: [], summaries: { a: 'Reports', b: 'Write the b report' } } });
    shell.answers.load_task_skill_meta = shell.argsOf('save_task_skill_meta').at(-1)!.meta;
    await click(root!.querySelector('[data-quest="b"] .quest-dismiss'));
    await settle();
    expect(status()).toBe(translate('stations.hr_training.quest_dismissed'));
    expect((shell.argsOf('save_task_skill_meta').at(-1)!.meta as { converted: string[] }).converted).toEqual(['b']);
    shell.answers.load_task_skill_meta = shell.argsOf('save_task_skill_meta').at(-1)!.meta;
    await click(root!.querySelector('[data-quest="a"] .quest-import'));
    await settle(10);
    expect(chatPrompts().at(-1)).toContain('Write the a report');
    expect((shell.argsOf('save_task_skill_meta').at(-1)!.meta as { converted: string[] }).converted).toEqual(['b', 'a']);
  });
});

describe('automation', () => {
  it('with n8n missing offers the installer', async () => {
    start({ n8n_is_installed: false, load_n8n_api_key: '', n8n_install_status: {}, launch_n8n_installer: { ok: true } });
    await open('automation');
    expect(root!.querySelector('.n8n-hint')?.textContent).toBe(translate('n8n.hint_missing'));
    await click(root!.querySelector('.n8n-install'));
    await settle();
    expect(shell.names()).toContain('launch_n8n_installer');
  });

  it('with n8n installed opens it, and a refused key shows the mapped error word', async () => {
    start({
      n8n_is_installed: true,
      load_n8n_api_key: 'wincred:',
      n8n_install_status: { phase: 'done' },
      remember_managed_api_fields: { ok: true },
      ensure_n8n_mcp: { ok: true },
      start_n8n_gateway: { ok: false, error: 'not_installed' },
      save_n8n_api_key: { ok: false, error: 'cancelled' },
    });
    await open('automation');
    expect((root!.querySelector('.n8n-key') as HTMLInputElement).placeholder).toBe(translate('n8n.api_key_censored'));
    expect(shell.argsOf('remember_managed_api_fields')[0]).toEqual({ fields: [{ envKey: 'N8N_API_KEY', label: 'n8n API key', category: 'tool' }] });
    await click(root!.querySelector('.n8n-open'));
    await settle();
    expect(status()).toBe(`${translate('n8n.install_failed')} ${translate('n8n.need_install')}`);
    await typeInto(root!.querySelector('.n8n-key'), ' key ');
    await click(root!.querySelector('.n8n-key-save'));
    await settle();
    expect(shell.argsOf('save_n8n_api_key')).toEqual([{ apiKey: 'key' }]);
    expect(status()).toBe(translate('api_keys.native_cancelled'));
  });
});

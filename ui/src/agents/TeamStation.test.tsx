import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act } from 'preact/test-utils';
import { setLocale, translate } from '../shell/copy';
import { byText, click, installShell, mount, removeShell, settle, typeInto, unmount } from '../test-support/fake-shell';
import { TeamStation } from './TeamStation';

beforeEach(() => setLocale('en'));
afterEach(() => {
  removeShell();
  vi.restoreAllMocks();
});

const TEAM = {
  ok: true,
  orchestrator_profile: 'gone',
  items: [
    { id: 'hermes', name: 'Master', master: true, provider: 'deepseek', model: 'deepseek-flash' },
    { id: 'ada', name: 'Ada', provider: 'anthropic', model: 'claude-opus-5', extra: { top_p: '0.9' } },
    { id: 'bo', name: '<b>Bo</b>' },
  ],
};

async function station(answers: Record<string, unknown> = {}, hostStatus?: (text: string) => void) {
  const shell = installShell({
    load_settings: { theme: 'x', teamLayer2: ['bo'] },
    save_settings: null,
    list_agents: TEAM,
    set_orchestrator_profile: { ok: true },
    ...answers,
  });
  const root = await mount(<TeamStation stationId="team" agentId="hermes" agentName="Master" setStatus={hostStatus} />);
  await settle();
  return { shell, root };
}

const layerIds = (root: HTMLElement, layer: string) =>
  Array.from(root.querySelectorAll<HTMLElement>(`[data-layer="${layer}"] [data-agent-id]`)).map((e) => e.dataset.agentId);

async function pointer(type: string, target: EventTarget, x: number, y: number) {
  await act(async () => {
    target.dispatchEvent(new PointerEvent(type, { clientX: x, clientY: y, button: 0, bubbles: true }));
  });
}

describe('the team station', () => {
  it('opens with the master leading when the stored lead is gone, layer 2 in the saved order', async () => {
    const { root } = await station();
    expect(layerIds(root, '1')).toEqual(['hermes']);
    expect(layerIds(root, '2')).toEqual(['bo', 'ada']);
    // agent names are text, never markup
    expect(root.querySelector('[data-agent-id="bo"] .team-card-name')!.textContent).toBe('<b>Bo</b>');
    await unmount(root);
  });

  it('a press that moves less than 8 px moves nothing; a drag onto layer 1 changes the lead and saves layer 2', async () => {
    const { shell, root } = await station();
    const head = root.querySelector('[data-agent-id="ada"] .team-card-head')!;
    await pointer('pointerdown', head, 100, 100);
    await pointer('pointermove', window, 105, 104);
    await pointer('pointerup', window, 105, 104);
    await settle();
    expect(shell.argsOf('set_orchestrator_profile')).toEqual([]);

    const leadCard = root.querySelector('[data-agent-id="hermes"]')!;
    vi.spyOn(document, 'elementFromPoint').mockReturnValue(leadCard);
    await pointer('pointerdown', head, 100, 100);
    await pointer('pointermove', window, 100, 130);
    expect(root.querySelector('.team-drag-label')!.textContent).toBe('Ada');
    expect(leadCard.classList.contains('drop-target')).toBe(true);
    await pointer('pointerup', window, 100, 130);
    await settle();
    expect(shell.argsOf('set_orchestrator_profile')).toEqual([{ profile: 'ada' }]);
    expect(shell.argsOf('save_settings').at(-1)!.settings).toMatchObject({ theme: 'x', teamLayer2: ['hermes', 'bo'] });
    expect(layerIds(root, '1')).toEqual(['ada']);
    expect(root.textContent).toContain(translate('stations.team.orchestrator_set', 'Ada'));
    await unmount(root);
  });

  it('a refused lead shows the error and saves no layout', async () => {
    const { shell, root } = await station({ set_orchestrator_profile: { ok: false, error: 'config.yaml missing' } });
    vi.spyOn(document, 'elementFromPoint').mockReturnValue(root.querySelector('[data-layer="1"]'));
    const head = root.querySelector('[data-agent-id="bo"] .team-card-head')!;
    await pointer('pointerdown', head, 0, 0);
    await pointer('pointermove', window, 0, 20);
    await pointer('pointerup', window, 0, 20);
    await settle();
    expect(root.textContent).toContain(translate('stations.team.orchestrator_failed', 'config.yaml missing'));
    expect(shell.argsOf('save_settings')).toEqual([]);
    await unmount(root);
  });

  it('the editor saves the model, temperature, key and custom fields', async () => {
    const { shell, root } = await station({
      get_agent_llm_config: (a: Record<string, unknown>) => ({
        ok: true,
        provider: a.provider ?? 'anthropic',
        model: 'claude-opus-5',
        temperature: 0.5,
        has_key: a.provider === undefined,
      }),
      apply_agent_llm_config: { ok: true, applied: true },
    });
    await click(root.querySelector('[data-agent-id="ada"] .btn.ghost'));
    await settle();
    const editor = root.querySelector('.agent-editor')!;
    // a claude model's slider ends at 1.0
    expect(editor.querySelector('.agent-editor-temp')!.textContent).toBe('0.50 / 1.0');
    await click(byText(editor, 'button', translate('stations.team.extra_add')));
    const rows = editor.querySelectorAll('.agent-editor-extra');
    await typeInto(rows[1].querySelectorAll('input')[0], 'top_p');
    await typeInto(rows[1].querySelectorAll('input')[1], '0.7');
    await typeInto(editor.querySelector('.api-key-secret-row input'), 'sk-new');
    await click(byText(editor, 'button', translate('stations.it.submit')));
    await settle();
    expect(shell.argsOf('apply_agent_llm_config')).toEqual([
      { agentId: 'ada', provider: 'anthropic', model: 'claude-opus-5', temperature: 0.5, apiKey: 'sk-new', extra: { top_p: '0.7' } },
    ]);
    expect(root.textContent).toContain(translate('stations.team.profile_saved', 'Ada'));
    expect((editor.querySelector('.api-key-secret-row input') as HTMLInputElement).value).toBe('');
    await unmount(root);
  });

  it('a list that cannot be read shows the load error on its own line (the host draws none here)', async () => {
    const host: string[] = [];
    const { root } = await station(
      {
        list_agents: () => {
          throw new Error('boom');
        },
      },
      (text) => host.push(text),
    );
    expect(root.querySelector('.agent-panel-status')!.textContent).toBe(translate('stations.team.load_failed', 'boom'));
    expect(host).toEqual([]);
    await unmount(root);
  });
});

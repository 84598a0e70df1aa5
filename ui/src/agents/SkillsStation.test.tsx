import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { act } from 'preact/test-utils';
import { setLocale, translate } from '../shell/copy';
import { byText, click, installShell, mount, removeShell, settle, typeInto, unmount } from '../test-support/fake-shell';
import { SkillsStation } from './SkillsStation';

beforeEach(() => setLocale('en'));
afterEach(() => removeShell());

const LIST = {
  ok: true,
  items: [
    { id: 'devops/deploy', title: 'deploy', description: 'Ship it', section: 'hermes' },
    { id: 'mine/deploy', title: 'my deploy', section: 'user' },
    { id: 'mine/ocr', title: 'OCR', description: '讀取圖片文字', section: 'user' },
    { id: 'mine/report', title: 'Report', section: 'user' },
  ],
};

const DISPLAY = {
  version: 1,
  skills: { 'mine/report': { shortcut: '/rep', by_locale: { en: { title: 'Weekly report', content: 'Builds the weekly report.' } } } },
};

async function station(answers: Record<string, unknown>) {
  const shell = installShell({
    list_all_skills: LIST,
    load_skill_display: DISPLAY,
    persist_skill_card: (a: Record<string, unknown>) => ({ ok: true, id: a.skillId, title: a.title, content: a.content }),
    ...answers,
  });
  const used: { id: string; title: string }[] = [];
  const root = await mount(
    <SkillsStation stationId="skills" agentId="ada" agentName="Ada" onForceSkill={(s) => used.push(s)} />,
  );
  await settle(10);
  return { shell, root, used };
}

const titles = (root: HTMLElement, section: string) =>
  Array.from(root.querySelectorAll(`.skill-section.${section} .skill-card-title`)).map((e) => e.textContent);

describe('the skills station', () => {
  it('shows the sections, writes the missing card once, and filters', async () => {
    const { shell, root } = await station({
      llm_plain_complete: {
        ok: true,
        content: '<think>hm</think>```json\n[{"id":"mine/ocr","title":"<img src=x>Text scan","content":"Reads text in images."}]\n```',
      },
    });
    expect(titles(root, 'user')).toEqual(['<img src=x>Text scan', 'Weekly report']);
    expect(root.querySelector('img')).toBeNull();
    expect(shell.argsOf('llm_plain_complete').length).toBe(1);
    expect(shell.argsOf('persist_skill_card')).toEqual([
      { skillId: 'mine/ocr', title: '<img src=x>Text scan', content: 'Reads text in images.', locale: 'en', replace: true },
    ]);
    // the runtime section starts closed, with its count
    expect(root.querySelector('.skill-section.hermes .skill-section-toggle')!.textContent).toContain('▸');
    await click(root.querySelector('.skill-section.hermes .skill-section-toggle'));
    expect(titles(root, 'hermes')).toEqual(['deploy']);
    await typeInto(root.querySelector('.skill-filter'), '/REP');
    expect(titles(root, 'user')).toEqual(['Weekly report']);
    expect(root.querySelector('.skill-section.hermes')).toBeNull();
    await unmount(root);
  });

  it('a failed card request keeps the fallback and says so', async () => {
    const { root } = await station({
      llm_plain_complete: { ok: false, error: 'no_llm' },
      hermes_chat_completions: () => {
        throw new Error('offline');
      },
    });
    expect(titles(root, 'user')).toEqual(['OCR', 'Weekly report']);
    expect(root.textContent).toContain(translate('stations.skills.cards_failed'));
    await unmount(root);
  });

  it('uses a skill, saves a shortcut and reports a conflict', async () => {
    let conflict = true;
    const { shell, root, used } = await station({
      llm_plain_complete: { ok: true, content: '[]' },
      persist_skill_shortcut: (a: Record<string, unknown>) =>
        conflict ? { ok: false, error: 'shortcut in use', conflict_id: 'x' } : { ok: true, id: a.skillId, shortcut: a.shortcut },
    });
    const report = root.querySelector('[data-skill-id="mine/report"]')!;
    await click(byText(report, 'button', translate('stations.skills.use')));
    expect(used).toEqual([{ id: 'mine/report', title: 'Weekly report' }]);
    await click(byText(report, 'button', translate('stations.skills.shortcut')));
    const input = report.querySelector('.skill-shortcut-editor input')!;
    await typeInto(input, '/wk');
    await act(async () => {
      input.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
    });
    await settle();
    expect(root.textContent).toContain(translate('stations.skills.shortcut_conflict'));
    conflict = false;
    await click(byText(report, 'button', translate('stations.skills.shortcut_save')));
    await settle();
    expect(shell.argsOf('persist_skill_shortcut').at(-1)).toEqual({ skillId: 'mine/report', shortcut: '/wk' });
    expect(report.querySelector('.skill-card-shortcut')!.textContent).toBe(translate('stations.skills.shortcut_on', '/wk'));
    expect(root.textContent).toContain(translate('stations.skills.shortcut_saved'));
    await unmount(root);
  });

  it('deletes a user skill after the confirmation and reloads', async () => {
    const { shell, root } = await station({
      llm_plain_complete: { ok: true, content: '[]' },
      delete_user_skill: { ok: true },
    });
    const ocr = root.querySelector('[data-skill-id="mine/ocr"]')!;
    await click(byText(ocr, 'button', translate('stations.skills.delete')));
    expect(shell.argsOf('delete_user_skill')).toEqual([]);
    await click(ocr.querySelector('.skill-delete-confirm .btn.danger'));
    await settle(10);
    expect(shell.argsOf('delete_user_skill')).toEqual([{ skillId: 'mine/ocr', agentId: 'ada' }]);
    expect(shell.argsOf('list_all_skills').length).toBe(2);
    expect(root.textContent).toContain(translate('stations.skills.delete_done'));
    await unmount(root);
  });

  it('a list that cannot be read shows the error', async () => {
    const { root } = await station({
      list_all_skills: () => {
        throw new Error('boom');
      },
    });
    expect(root.textContent).toContain(translate('stations.skills.load_failed', 'boom'));
    await unmount(root);
  });
});

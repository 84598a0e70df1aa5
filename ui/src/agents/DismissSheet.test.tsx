import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { setLocale, translate } from '../shell/copy';
import { byText, click, installShell, mount, removeShell, settle, unmount } from '../test-support/fake-shell';
import { DismissSheet } from './DismissSheet';

beforeEach(() => setLocale('en'));
afterEach(() => removeShell());

const PREVIEW = {
  ok: true,
  can_dismiss: true,
  id: 'bo',
  name: 'Bo',
  hermes_path: '/home/u/.hermes/profiles/bo',
  warning_keys: ['irreversible', 'new_kind'],
  targets: [
    { kind: 'hermes_profile', path: '/home/u/.hermes/profiles/bo' },
    { kind: 'odd_kind', path: '/x' },
  ],
};

async function sheet(agentId: string, answers: Record<string, unknown>) {
  const shell = installShell(answers);
  const selected: (string | undefined)[] = [];
  const root = await mount(
    <DismissSheet stationId="hr_dismiss" agentId={agentId} agentName="Bo" onProgress={(id) => selected.push(id)} />,
  );
  await settle();
  return { shell, root, selected };
}

describe('the dismissal sheet', () => {
  it('shows no sheet for the master', async () => {
    const { shell, root } = await sheet('Hermes', {});
    expect(root.textContent).toContain(translate('stations.hr_dismiss.pick_teammate'));
    expect(shell.names()).toEqual([]);
    await unmount(root);
  });

  it('lists the targets and warnings, and dismisses on the second press', async () => {
    const { shell, root, selected } = await sheet('bo', {
      preview_dismiss_agent: PREVIEW,
      dismiss_agent: { ok: true, folder_gone: true },
    });
    const items = Array.from(root.querySelectorAll('.dismiss-impact li')).map((li) => li.textContent);
    expect(items).toEqual([
      translate('stations.hr_dismiss.impact_item', translate('stations.hr_dismiss.impact_kinds.hermes_profile'), PREVIEW.hermes_path),
      translate('stations.hr_dismiss.impact_item', 'odd_kind', '/x'),
    ]);
    expect(root.textContent).toContain(translate('stations.hr_dismiss.step1_status'));
    await click(byText(root, 'button', translate('stations.hr_dismiss.step1_confirm')));
    expect(shell.argsOf('dismiss_agent')).toEqual([]);
    expect(root.textContent).toContain(translate('stations.hr_dismiss.step2_status'));
    await click(byText(root, 'button', `${translate('stations.hr_dismiss.submit')}「Bo」`));
    await settle();
    expect(shell.argsOf('dismiss_agent')).toEqual([{ agentId: 'bo' }]);
    expect(selected).toEqual(['Hermes']);
    expect(root.textContent).toContain(translate('stations.hr_dismiss.dismissed'));
    expect(byText(root, 'button', translate('stations.hr_dismiss.step1_confirm'))).not.toBeNull();
    await unmount(root);
  });

  it('a locked folder shows the errors and a fresh preview', async () => {
    const { shell, root, selected } = await sheet('bo', {
      preview_dismiss_agent: PREVIEW,
      dismiss_agent: { ok: false, errors: ['無法刪除 profile：/p/bo', 'second'], message: 'm' },
    });
    await click(byText(root, 'button', translate('stations.hr_dismiss.step1_confirm')));
    await click(byText(root, 'button', `${translate('stations.hr_dismiss.submit')}「Bo」`));
    await settle();
    expect(root.querySelector('.agent-panel-status')!.textContent).toBe(
      // the native text names what could not go; the sheet says it in the interface's language
      translate('stations.hr_dismiss.folder_locked', `${translate('stations.hr_dismiss.impact_kinds.hermes_profile')}: /p/bo\nsecond`),
    );
    expect(shell.argsOf('preview_dismiss_agent').length).toBe(2);
    expect(selected).toEqual([]);
    await unmount(root);
  });

  it('a preview that fails offers nothing to press', async () => {
    const { root } = await sheet('bo', {
      preview_dismiss_agent: () => {
        throw new Error('x');
      },
    });
    expect(root.textContent).toContain(translate('stations.hr_dismiss.writer_unavailable'));
    expect(root.textContent).toContain(translate('stations.hr_dismiss.cannot_dismiss'));
    expect(root.querySelector('.button-row')).toBeNull();
    await unmount(root);
  });
});

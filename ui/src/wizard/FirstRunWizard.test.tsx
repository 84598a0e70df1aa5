import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act } from 'preact/test-utils';
import { setLocale } from '../shell/copy';
import { byText, click, installShell, mount, removeShell, settle, typeInto, unmount, type FakeShell } from '../test-support/fake-shell';
import { FirstRunWizard } from './FirstRunWizard';

let root: HTMLElement;
let shell: FakeShell;
let finished: number;
const HOME = '/home/ada/.local/share/hermes';

async function open(discover: unknown) {
  finished = 0;
  shell = installShell({
    discover_hermes: discover,
    get_it_llm_config: { has_key: false },
    tos_version: '2026-08-22',
    save_setup_state: null,
    ensure_install_id: 'id-1',
    import_hermes_path: { ok: true },
  });
  root = await mount(<FirstRunWizard onLocale={() => {}} onFinished={() => finished++} />);
  await settle();
}

const next = () => byText(root, '.wizard-actions button', 'Next') as HTMLButtonElement;
const key = (k: string, shiftKey = false) =>
  act(() => void window.dispatchEvent(new KeyboardEvent('keydown', { key: k, shiftKey, bubbles: true, cancelable: true })));

beforeEach(() => setLocale('en'));
afterEach(async () => {
  await unmount(root);
  removeShell();
});

describe('FirstRunWizard', () => {
  it('keeps the keyboard inside: Tab wraps from the last control to the first, Escape closes nothing', async () => {
    await open({ installed: false });
    const controls = Array.from(root.querySelectorAll<HTMLElement>('.wizard button:not([disabled]), .wizard input, .wizard [tabindex="0"]'));
    controls.at(-1)!.focus();
    await key('Tab');
    expect(document.activeElement).toBe(controls[0]);
    await key('Tab', true);
    expect(document.activeElement).toBe(controls.at(-1));
    const outside = document.createElement('button');
    document.body.appendChild(outside);
    outside.focus();
    expect(root.querySelector('.wizard')!.contains(document.activeElement)).toBe(true);
    outside.remove();
    const escape = new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true });
    const seen = vi.fn();
    window.addEventListener('keydown', seen);
    await act(() => void window.dispatchEvent(escape));
    window.removeEventListener('keydown', seen);
    expect([seen.mock.calls.length, escape.defaultPrevented, !!root.querySelector('.wizard-overlay')]).toEqual([0, true, true]);
  });

  it('walks from the terms through the runtime to the summary', async () => {
    await open({ installed: true, path: HOME });
    await click(next());
    expect(root.querySelector('.status')!.textContent).toBe('please check “I have read and agree” before continuing.');
    await click(root.querySelector('.tos-agree input'));
    await click(next());
    await settle();
    expect(root.querySelector('.wizard-head .muted')!.textContent).toBe('Step 2 of 6 · See if the partner engine is already installed');
    expect((root.querySelector('.wizard-screen input') as HTMLInputElement).value).toBe(HOME);
    expect(root.querySelector('.status')!.textContent).toBe(`Partner engine found: ${HOME}`);
    await click(next());
    await settle();
    expect(shell.argsOf('import_hermes_path')).toEqual([{ path: HOME }]);
    await typeInto(root.querySelector('.wizard-screen input'), 'Ada');
    expect((root.querySelector('.llm-picker select:nth-of-type(1)') as HTMLSelectElement | null)?.value ?? '').toBe('');
    await click(next());
    const summary = Array.from(root.querySelectorAll('.summary-line')).map((l) => l.textContent);
    expect(summary).toEqual([
      'Name: Ada',
      `Engine location: ${HOME}`,
      'Brain from: (keep / later)',
      'Brain style: (keep / later)',
    ]);
    expect(byText(root, '.wizard-actions button', 'Finish setup')).not.toBeNull();
    await click(byText(root, '.wizard-actions button', 'Back'));
    expect(root.querySelector('.wizard-head .muted')!.textContent).toBe('Step 4 of 6 · Choose your partner’s brain (you can skip this)');
  });

  it('enables the runtime screen’s Next only when something was found or typed', async () => {
    await open({ installed: false });
    await click(root.querySelector('.tos-agree input'));
    await click(next());
    await settle();
    expect(next().disabled).toBe(true);
    await typeInto(root.querySelector('.wizard-screen input'), '/opt/hermes');
    expect(next().disabled).toBe(false);
  });

  it('caps the temperature slider at the model’s scale, showing the value that is sent', async () => {
    await open({ installed: true, path: HOME });
    await click(root.querySelector('.tos-agree input'));
    await click(next());
    await settle();
    await click(next());
    await settle();
    const slider = root.querySelector('input[type="range"]') as HTMLInputElement;
    await typeInto(slider, '1.8');
    expect(root.querySelector('.temp-value')!.textContent).toBe('1.80 / 2.0');
    const provider = root.querySelector('.llm-picker select') as HTMLSelectElement;
    await act(() => {
      provider.value = 'anthropic';
      provider.dispatchEvent(new Event('change', { bubbles: true }));
    });
    await settle();
    expect([slider.max, root.querySelector('.temp-value')!.textContent]).toEqual(['1', '1.80 / 1.0']);
    expect(shell.argsOf('get_it_llm_config').at(-1)).toEqual({ provider: 'anthropic' });
    expect((root.querySelectorAll('.llm-picker select')[1] as HTMLSelectElement).value).toBe('claude-fable-5.1');
  });
});

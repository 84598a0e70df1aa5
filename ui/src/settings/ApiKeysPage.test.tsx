import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act } from 'preact/test-utils';
import { setLocale, translate } from '../shell/copy';
import { byText, click, deferred, installShell, mount, removeShell, settle, typeInto, unmount, type FakeShell } from '../test-support/fake-shell';
import { ApiKeysPage } from './ApiKeysPage';
import { ApiKeySecretField } from './ApiKeySecretField';

const LIST = {
  ok: true,
  items: [
    { env_key: 'TELEGRAM_BOT_TOKEN', label: 'Telegram', category: 'channel', configured: true, catalog: true, hint: '••••9f3a' },
    { env_key: 'GITHUB_TOKEN', label: 'GitHub', category: 'tool', configured: false, catalog: true },
    { env_key: 'MY_SERVICE_URL', label: 'My service', category: 'mystery', configured: false, catalog: false },
    { label: 'without a key' },
  ],
};

let root: HTMLElement;
let shell: FakeShell;
let status: [string, string][];

async function open(answers: Record<string, unknown> = {}) {
  shell = installShell({ list_managed_api_keys: LIST, ...answers });
  status = [];
  root = await mount(<ApiKeysPage onStatus={(text, kind) => status.push([text, kind])} />);
  await settle();
}

const card = (key: string) => root.querySelector(`.api-key-card[data-key="${key}"]`)!;
const input = (key: string) => card(key).querySelector('input')! as HTMLInputElement;
const button = (key: string, label: string) => byText(card(key), 'button', label) as HTMLButtonElement | null;
const blur = (el: Element) => act(() => void el.dispatchEvent(new FocusEvent('blur')));

beforeEach(() => setLocale('en'));
afterEach(async () => {
  await unmount(root);
  removeShell();
  vi.restoreAllMocks();
});

describe('ApiKeysPage', () => {
  it('says it is loading until the first list answers, also when the list fails', async () => {
    for (const outcome of ['listed', 'failed'] as const) {
      const list = deferred<unknown>();
      await open({ list_managed_api_keys: () => list.promise });
      expect(root.querySelector('.api-keys-loading')?.textContent).toBe(translate('api_keys.loading'));
      expect(root.querySelector('.api-key-card')).toBeNull();
      await act(async () => list.resolve(outcome === 'listed' ? LIST : Promise.reject(new Error('keyring locked'))));
      await settle();
      expect(root.querySelector('.api-keys-loading')).toBeNull();
      expect(!!root.querySelector('.api-key-card')).toBe(outcome === 'listed');
      await unmount(root);
    }
    root = await mount(<p />);
  });

  it('groups the listed keys in group order, unknown categories under Other, items without a key left out', async () => {
    await open();
    const groups = Array.from(root.querySelectorAll('.key-group[data-group]')).map((g) => [
      g.getAttribute('data-group'),
      Array.from(g.querySelectorAll('.api-key-card')).map((c) => c.getAttribute('data-key')),
    ]);
    expect(groups).toEqual([
      ['channel', ['TELEGRAM_BOT_TOKEN']],
      ['tool', ['GITHUB_TOKEN']],
      ['other', ['MY_SERVICE_URL']],
    ]);
    // the copy table's name wins over the listed label
    expect(card('TELEGRAM_BOT_TOKEN').querySelector('strong')!.textContent).toBe('Telegram bot token');
  });

  it('offers the eye and Delete on a configured key, neither on an unset catalogue key, Delete on a custom one', async () => {
    await open();
    const controls = (key: string) => [!!card(key).querySelector('.api-key-eye'), !!button(key, 'Delete')];
    expect(controls('TELEGRAM_BOT_TOKEN')).toEqual([true, true]);
    expect(controls('GITHUB_TOKEN')).toEqual([false, false]);
    expect(controls('MY_SERVICE_URL')).toEqual([false, true]);
    expect(input('TELEGRAM_BOT_TOKEN').placeholder).toBe('••••9f3a');
    expect(input('GITHUB_TOKEN').placeholder).toBe('Not set. Paste a key to store it in the system keyring.');
  });

  it('writes a typed value when the field loses focus, and nothing for an untouched field', async () => {
    await open({ upsert_managed_api_key: { ok: true } });
    await blur(input('GITHUB_TOKEN'));
    expect(shell.argsOf('upsert_managed_api_key')).toEqual([]);
    await typeInto(input('GITHUB_TOKEN'), '  ghp_secret  ');
    await blur(input('GITHUB_TOKEN'));
    await settle();
    expect(shell.argsOf('upsert_managed_api_key')).toEqual([{ envKey: 'GITHUB_TOKEN', value: 'ghp_secret' }]);
    expect(status.at(-1)).toEqual(['Wrote GITHUB_TOKEN', 'ok']);
    expect(shell.names().filter((n) => n === 'list_managed_api_keys')).toHaveLength(2);
    expect(input('GITHUB_TOKEN').value).toBe('');
  });

  it('keeps the typed text and says why when the native confirmation is declined', async () => {
    await open({ upsert_managed_api_key: { ok: false, error: 'cancelled' } });
    await typeInto(input('GITHUB_TOKEN'), 'ghp_x');
    await click(button('GITHUB_TOKEN', 'Write'));
    await settle();
    expect(status).toEqual([['Write failed: Cancelled in the confirmation dialog', 'err']]);
    expect(input('GITHUB_TOKEN').value).toBe('ghp_x');
  });

  it('shows a rejected write with the native text as it is', async () => {
    await open({ upsert_managed_api_key: () => { throw new Error('not configured'); } });
    await typeInto(input('GITHUB_TOKEN'), 'v');
    await click(button('GITHUB_TOKEN', 'Write'));
    await settle();
    expect(status).toEqual([['Write failed: not configured', 'err']]);
  });

  it('reveals into the field, keeps Write off for the unchanged value, and hides again without a call', async () => {
    await open({ reveal_managed_api_key: { ok: true, value: 'tg-123456789' } });
    await click(card('TELEGRAM_BOT_TOKEN').querySelector('.api-key-eye'));
    await settle();
    expect([input('TELEGRAM_BOT_TOKEN').type, input('TELEGRAM_BOT_TOKEN').value]).toEqual(['text', 'tg-123456789']);
    expect(button('TELEGRAM_BOT_TOKEN', 'Write')!.disabled).toBe(true);
    await typeInto(input('TELEGRAM_BOT_TOKEN'), 'tg-123456789');
    expect(button('TELEGRAM_BOT_TOKEN', 'Write')!.disabled).toBe(true);
    await click(card('TELEGRAM_BOT_TOKEN').querySelector('.api-key-eye'));
    expect([input('TELEGRAM_BOT_TOKEN').type, input('TELEGRAM_BOT_TOKEN').value]).toEqual(['password', '']);
    expect(input('TELEGRAM_BOT_TOKEN').placeholder).toBe('••••9f3a');
    expect(shell.argsOf('reveal_managed_api_key')).toHaveLength(1);
  });

  it('reports a stored value that turns out empty', async () => {
    await open({ reveal_managed_api_key: { ok: false, error: 'not configured' } });
    await click(card('TELEGRAM_BOT_TOKEN').querySelector('.api-key-eye'));
    await settle();
    expect(status).toEqual([['Could not show key: This key is not set yet', 'err']]);
  });

  it('asks before a delete and calls nothing when the answer is no', async () => {
    const confirm = vi.fn(() => false);
    window.confirm = confirm;
    await open({ delete_managed_api_key: { ok: true } });
    await click(button('MY_SERVICE_URL', 'Delete'));
    expect(confirm).toHaveBeenCalledWith(expect.stringContaining('Delete “My service”?'));
    expect(shell.argsOf('delete_managed_api_key')).toEqual([]);
    confirm.mockReturnValue(true);
    await click(button('MY_SERVICE_URL', 'Delete'));
    await settle();
    expect(shell.argsOf('delete_managed_api_key')).toEqual([{ envKey: 'MY_SERVICE_URL' }]);
    expect(status.at(-1)).toEqual(['Deleted MY_SERVICE_URL', 'ok']);
  });

  it('adds a field under its upper-cased name, remembering the name as label when none is given', async () => {
    await open({ remember_managed_api_fields: null, upsert_managed_api_key: { ok: true } });
    const form = root.querySelector('.key-add-card')!;
    const [name, , secret] = Array.from(form.querySelectorAll('input'));
    const add = byText(form, 'button', 'Add and write') as HTMLButtonElement;
    await typeInto(name, ' github_token ');
    expect(add.disabled).toBe(true);
    await typeInto(secret, ' s3cret ');
    await click(add);
    await settle();
    expect(shell.argsOf('remember_managed_api_fields')).toEqual([
      { fields: [{ env_key: 'GITHUB_TOKEN', label: 'GITHUB_TOKEN', category: 'other' }] },
    ]);
    expect(shell.argsOf('upsert_managed_api_key')).toEqual([{ envKey: 'GITHUB_TOKEN', value: 's3cret' }]);
    expect([name.value, secret.value]).toEqual(['', '']);
  });

  it('names a failed load', async () => {
    await open({ list_managed_api_keys: () => { throw new Error('keyring locked'); } });
    expect(status).toEqual([['Could not load API fields: keyring locked', 'err']]);
  });
});

describe('ApiKeySecretField', () => {
  it('fetches the stored key in clear, then hiding empties the form and keeps the masked form', async () => {
    shell = installShell({ reveal_llm_env_key: { ok: true, value: 'sk-abcdefghij' } });
    let value = '';
    const errors: string[] = [];
    const draw = () => (
      <ApiKeySecretField
        value={value}
        configured
        emptyPlaceholder="optional"
        revealEnvKey="DEEPSEEK_API_KEY"
        onChange={(v) => {
          value = v;
        }}
        onError={(m) => errors.push(m)}
      />
    );
    root = await mount(draw());
    const field = () => root.querySelector('input')!;
    expect(field().placeholder).toBe('configured');
    await click(root.querySelector('.api-key-eye'));
    await settle();
    expect(shell.argsOf('reveal_llm_env_key')).toEqual([{ envKey: 'DEEPSEEK_API_KEY' }]);
    expect(value).toBe('sk-abcdefghij');
    root = await remount(root, draw());
    expect([field().type, field().value]).toEqual(['text', 'sk-abcdefghij']);
    await click(root.querySelector('.api-key-eye'));
    expect(value).toBe('');
    root = await remount(root, draw());
    expect([field().type, field().value, field().placeholder]).toEqual(['password', '', '••••ghij']);
    expect(errors).toEqual([]);
  });

  it('describes a refused reveal', async () => {
    installShell({ reveal_llm_env_key: { ok: false, error: 'not an llm env key' } });
    const errors: string[] = [];
    root = await mount(
      <ApiKeySecretField value="" configured emptyPlaceholder="" revealEnvKey="X" onChange={() => {}} onError={(m) => errors.push(m)} />,
    );
    await click(root.querySelector('.api-key-eye'));
    await settle();
    expect(errors).toEqual(['Could not show key: This field is not an LLM key']);
  });
});

/** Draws the same component again with new inputs in the same container. */
async function remount(container: HTMLElement, node: preact.ComponentChild) {
  const { render } = await import('preact');
  await act(async () => {
    render(node, container);
  });
  return container;
}

import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { setLocale } from '../shell/copy';
import { installShell, removeShell } from '../test-support/fake-shell';
import {
  describeKeyError,
  listManagedKeys,
  maskKeyHint,
  rememberKeyFields,
  rememberN8nKeyField,
  revealManagedKey,
  writeManagedKey,
} from './keys';

beforeEach(() => setLocale('en'));
afterEach(removeShell);

describe('describeKeyError', () => {
  it.each([
    [' Cancelled ', 'Cancelled in the confirmation dialog'],
    ['canceled', 'Cancelled in the confirmation dialog'],
    ['not configured', 'This key is not set yet'],
    ['NOT AN LLM ENV KEY', 'This field is not an LLM key'],
    ['invalid env key', 'Invalid env key name'],
    ['reserved env key: it changes how programs start', 'reserved env key: it changes how programs start'],
    ['', ''],
  ])('%j → %j', (code, message) => expect(describeKeyError(code)).toBe(message));
});

describe('maskKeyHint', () => {
  it.each([
    ['', ''],
    ['   ', ''],
    ['12345678', '••••'],
    ['123456789', '••••6789'],
    [' sk-abcdefgh ', '••••efgh'],
    // characters, not bytes: eight ideographs are still a short key
    ['金鑰金鑰金鑰金鑰', '••••'],
    ['金鑰金鑰金鑰金鑰鑰😀', '••••金鑰鑰😀'],
  ])('%j → %j', (key, hint) => expect(maskKeyHint(key)).toBe(hint));
});

describe('key commands', () => {
  it('lists only items with a key, upper-cased, with label, category and source defaults', async () => {
    installShell({
      list_managed_api_keys: {
        items: [
          { env_key: ' github_token ', category: 'tool', configured: true, catalog: true, hint: '••••abcd' },
          { envKey: 'MY_KEY', label: 'Mine', category: 'weird', source: 'user' },
          { label: 'no key at all' },
          'not a record',
        ],
      },
    });
    expect(await listManagedKeys()).toEqual([
      { envKey: 'GITHUB_TOKEN', label: 'GITHUB_TOKEN', category: 'tool', source: 'catalog', configured: true, catalog: true, hint: '••••abcd' },
      { envKey: 'MY_KEY', label: 'Mine', category: 'other', source: 'user', configured: false, catalog: false, hint: '' },
    ]);
  });

  it('counts a reply as success only when ok is not false and error is empty, describing the error', async () => {
    const replies: unknown[] = [{ ok: true }, {}, { ok: false }, { ok: true, error: 'cancelled' }, null];
    const shell = installShell({ upsert_managed_api_key: () => replies.shift() });
    const results = [];
    for (let i = 0; i < 5; i++) results.push(await writeManagedKey('A_KEY', 'v'));
    expect(results).toEqual([
      { ok: true, error: '' },
      { ok: true, error: '' },
      { ok: false, error: '' },
      { ok: false, error: 'Cancelled in the confirmation dialog' },
      { ok: true, error: '' },
    ]);
    expect(shell.argsOf('upsert_managed_api_key')[0]).toEqual({ envKey: 'A_KEY', value: 'v' });
  });

  it('reveals as text, empty when absent', async () => {
    installShell({ reveal_managed_api_key: { ok: true } });
    expect(await revealManagedKey('X')).toEqual({ ok: true, error: '', value: '' });
  });

  it('remembers fields with label and category defaults, and nothing for an empty list', async () => {
    const shell = installShell({ remember_managed_api_fields: null });
    await rememberKeyFields([]);
    await rememberKeyFields([{ key: 'A' }, { key: 'B', label: 'Bee', category: 'tool' }]);
    await rememberN8nKeyField();
    expect(shell.argsOf('remember_managed_api_fields')).toEqual([
      { fields: [{ env_key: 'A', label: 'A', category: 'other' }, { env_key: 'B', label: 'Bee', category: 'tool' }] },
      { fields: [{ env_key: 'N8N_API_KEY', label: 'n8n API key', category: 'tool' }] },
    ]);
  });
});

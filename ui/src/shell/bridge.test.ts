import { afterEach, describe, expect, it, vi } from 'vitest';
import { NOT_IN_SHELL, callCommand, errorText, isDesktopShell, listenEvent, openExternal, toAssetUrl } from './bridge';

type Listener = (envelope: { event: string; payload: unknown }) => void;

/** A stand-in for the object the native shell injects, with the same event hub semantics. */
function installShell(invoke: (cmd: string, payload: unknown) => Promise<unknown>) {
  const listeners = new Map<string, Map<number, Listener>>();
  let nextId = 1;
  window.__QV__ = {
    invoke,
    // Like the shell: the id arrives once the native side holds the subscription, and the
    // page-side handler is dropped only when unlisten's promise runs.
    async listen(name, fn) {
      const id = nextId++;
      if (!listeners.has(name)) listeners.set(name, new Map());
      listeners.get(name)!.set(id, fn);
      return id;
    },
    unlisten(name, id) {
      return Promise.resolve(id).then((handlerId) => listeners.get(name)?.delete(handlerId));
    },
  };
  return {
    dispatch(name: string, payload: unknown) {
      for (const fn of listeners.get(name)?.values() ?? []) fn({ event: name, payload });
    },
  };
}

afterEach(() => {
  delete window.__QV__;
  vi.restoreAllMocks();
});

describe('outside the desktop shell', () => {
  it('rejects commands with the fixed message and sends nothing', async () => {
    expect(isDesktopShell()).toBe(false);
    await expect(callCommand('load_settings')).rejects.toThrow(NOT_IN_SHELL);
  });

  it('gives a do-nothing unsubscribe for events', async () => {
    const unsubscribe = await listenEvent('oauth-code', () => {
      throw new Error('never called');
    });
    expect(() => unsubscribe()).not.toThrow();
  });

  it('opens links in a new browsing context without an opener', async () => {
    const open = vi.spyOn(window, 'open').mockReturnValue(null);
    await openExternal('https://example.test/');
    expect(open).toHaveBeenCalledWith('https://example.test/', '_blank', 'noopener');
  });
});

describe('inside the desktop shell', () => {
  it('passes name and arguments through, an absent argument object as {}', async () => {
    const invoke = vi.fn(async (cmd: string, payload: unknown) => ({ cmd, payload }));
    installShell(invoke);
    expect(isDesktopShell()).toBe(true);
    await expect(callCommand('rename_agent', { agentId: 'a', name: 'B' })).resolves.toEqual({
      cmd: 'rename_agent',
      payload: { agentId: 'a', name: 'B' },
    });
    await callCommand('load_settings');
    expect(invoke).toHaveBeenLastCalledWith('load_settings', {});
  });

  it('rejects with the native error text unchanged', async () => {
    installShell(() => Promise.reject(new Error('Command nope not allowed by ACL')));
    const failure = await callCommand('nope').catch((e: unknown) => errorText(e));
    expect(failure).toBe('Command nope not allowed by ACL');
  });

  it('hands handlers the payload only, until unsubscribed', async () => {
    const hub = installShell(async () => null);
    const seen: unknown[] = [];
    const unsubscribe = await listenEvent('app-update-progress', (p) => seen.push(p));
    hub.dispatch('app-update-progress', { stage: 'download', received: 1 });
    unsubscribe();
    hub.dispatch('app-update-progress', { stage: 'apply' });
    expect(seen).toEqual([{ stage: 'download', received: 1 }]);
  });

  it('sends links to the shell opener', async () => {
    const invoke = vi.fn(async () => null);
    installShell(invoke);
    await openExternal('mailto:someone@example.test');
    expect(invoke).toHaveBeenCalledWith('plugin:opener|open_url', { url: 'mailto:someone@example.test' });
  });
});

describe('errorText', () => {
  it.each([
    [new Error('boom'), 'boom'],
    ['plain text', 'plain text'],
    [null, ''],
    [42, '42'],
  ])('%j -> %j', (v, expected) => expect(errorText(v)).toBe(expected));
});

describe('toAssetUrl', () => {
  it.each([
    ['https://x.test/a.png', 'https://x.test/a.png'],
    ['data:image/png;base64,AA', 'data:image/png;base64,AA'],
    ['blob:abc', 'blob:abc'],
    ['asset://localhost/x', 'asset://localhost/x'],
    ['/home/u/.config/a b.png', 'asset://localhost/%2Fhome%2Fu%2F.config%2Fa%20b.png'],
    ['', ''],
  ])('%j -> %j', (path, expected) => expect(toAssetUrl(path)).toBe(expected));
});

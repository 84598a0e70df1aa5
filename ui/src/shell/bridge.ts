// The page's end of the native shell: commands, events, the link opener and local-file addresses.
// The shell injects `window.__QV__` before any page script runs.
import { nativeText } from './native-text';

/** The application version; it must equal the native build's version. */
export const appVersion = '2.2.33';

export const NOT_IN_SHELL = 'not running inside Quorvinelda desktop';

interface ShellChannel {
  invoke(cmd: string, payload?: unknown): Promise<unknown>;
  /** Resolves with the handler id once the shell holds the subscription. */
  listen(name: string, fn: (envelope: { event: string; payload: unknown }) => void): Promise<number>;
  unlisten(name: string, id: number): Promise<unknown>;
}

declare global {
  interface Window {
    __QV__?: ShellChannel;
  }
}

function channel(): ShellChannel | undefined {
  const candidate = typeof window === 'undefined' ? undefined : window.__QV__;
  return candidate && typeof candidate.invoke === 'function' ? candidate : undefined;
}

export function isDesktopShell(): boolean {
  return channel() !== undefined;
}

/** Calls a native command by name. Rejections carry the native error text unchanged. */
export function callCommand<T = unknown>(name: string, args?: Record<string, unknown>): Promise<T> {
  const shell = channel();
  if (!shell) return Promise.reject(new Error(NOT_IN_SHELL));
  return shell.invoke(name, args ?? {}) as Promise<T>;
}

/** The text of a rejection, an Error's message or the rejected value's own text, as the user reads it (nativeText). */
export function errorText(error: unknown): string {
  if (error instanceof Error) return nativeText(error.message);
  if (error === null || error === undefined) return '';
  return typeof error === 'string' ? nativeText(error) : String(error);
}

export type Unsubscribe = () => void;

/** Subscribes to a named native event; the handler receives the payload only. */
export async function listenEvent(name: string, handler: (payload: unknown) => void): Promise<Unsubscribe> {
  const shell = channel();
  if (!shell) return () => {};
  let active = true;
  const id = await shell.listen(name, (envelope) => {
    if (active) handler(envelope ? envelope.payload : undefined);
  });
  // The page-side handler stops at once; the shell's side is dropped afterwards, and a failure to
  // drop it is not the caller's concern (an event without a page handler is ignored).
  return () => {
    active = false;
    Promise.resolve(shell.unlisten(name, id)).catch(() => {});
  };
}

/** Opens a web or mail address with the system's default program. */
export async function openExternal(url: string): Promise<void> {
  if (!isDesktopShell()) {
    window.open(url, '_blank', 'noopener');
    return;
  }
  await callCommand('plugin:opener|open_url', { url });
}

const KEPT_SCHEMES = /^(https?:|data:|blob:|asset:)/i;

/** The shell's asset-protocol address of a local file; addresses that already load are kept. */
export function toAssetUrl(path: string): string {
  if (!path) return '';
  if (KEPT_SCHEMES.test(path)) return path;
  return `asset://localhost/${encodeURIComponent(path)}`;
}

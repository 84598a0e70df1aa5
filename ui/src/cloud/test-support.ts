// Test support for the cloud modules: a stand-in for the native shell that records every command
// and answers from a table, and token builders.

export type Handler = (args: Record<string, any>) => unknown;

export interface FakeShell {
  calls: { cmd: string; args: Record<string, any> }[];
  on(cmd: string, handler: Handler): void;
  argsOf(cmd: string): Record<string, any>[];
}

/** Installs a shell whose commands answer from `handlers`; an unknown command answers {}. */
export function installFakeShell(handlers: Record<string, Handler> = {}): FakeShell {
  const table = new Map(Object.entries(handlers));
  const calls: FakeShell['calls'] = [];
  window.__QV__ = {
    invoke: async (cmd: string, payload?: unknown) => {
      const args = (payload ?? {}) as Record<string, any>;
      calls.push({ cmd, args });
      const handler = table.get(cmd);
      return handler ? await handler(args) : {};
    },
    listen: async () => 0,
    unlisten: async () => {},
  };
  return {
    calls,
    on: (cmd, handler) => void table.set(cmd, handler),
    argsOf: (cmd) => calls.filter((c) => c.cmd === cmd).map((c) => c.args),
  };
}

export function removeFakeShell(): void {
  delete window.__QV__;
}

function base64Url(text: string): string {
  const bytes = new TextEncoder().encode(text);
  let binary = '';
  for (const b of bytes) binary += String.fromCharCode(b);
  return btoa(binary).replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '');
}

/** An unsigned token carrying the given claims. */
export function jwt(claims: Record<string, unknown>): string {
  return `${base64Url('{"alg":"none"}')}.${base64Url(JSON.stringify(claims))}.sig`;
}

/** A `cloud_fetch` reply as the native side gives it. */
export function fetchReply(status: number, body: unknown = {}, raw: string | null = null) {
  return { status, body, raw };
}

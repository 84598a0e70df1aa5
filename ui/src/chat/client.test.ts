import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { setLocale, translate } from '../shell/copy';
import { installShell, removeShell } from '../test-support/fake-shell';
import { friendly_error, plain_chat_request, send_agent_chat, StreamState, tool_progress_line } from './client';

beforeEach(() => setLocale('en'));
afterEach(() => removeShell());

describe('friendly_error', () => {
  it.each([
    ['', 'fallback', 'fallback'],
    ['  spaced \n  out  ', '', 'spaced out'],
    ['Error code: 401 - bad', '', 'chat.llm_auth_failed'],
    ['provider said invalid_api_key', '', 'chat.llm_auth_failed'],
    ['x'.repeat(300), '', `${'x'.repeat(280)}…`],
  ])('%j', (text, fallback, expected) => {
    expect(friendly_error(text, fallback)).toBe(expected.startsWith('chat.') ? translate(expected) : expected);
  });
});

describe('tool progress lines', () => {
  it.each([
    [{ tool: 'terminal', emoji: '💻', command: 'ls   -la' }, '💻 terminal: ls -la'],
    [{ tool: 'web', status: 'completed', output: 'done' }, '✓ web: done'],
    [{ name: 'x', label: 'Search', status: 'failed', error: 'boom' }, '✗ Search: boom'],
    [{ function: { name: 'f', arguments: '{"a":1}' } }, '⚙ f: {"a":1}'],
    [{}, '⚙'],
  ])('%j', (value, line) => {
    expect(tool_progress_line(value)).toBe(line);
  });
});

const data = (event: string, value: unknown) => ({ event, data: typeof value === 'string' ? value : JSON.stringify(value) });

describe('stream rules', () => {
  it('gathers content, reasoning and process lines, dropping malformed items', () => {
    const seen = { visible: [] as string[], thinking: [] as string[], process: [] as string[][] };
    const s = new StreamState({
      onDelta: (v) => seen.visible.push(v),
      onThinking: (t) => seen.thinking.push(t),
      onProcess: (p) => seen.process.push(p),
    });
    const progress = { tool: 'terminal', command: 'ls' };
    [
      data('hermes.tool.progress', progress),
      data('hermes.tool.progress', progress),
      data('reasoning', { choices: [{ delta: { reasoning_content: 'Plan ' } }] }),
      data('reasoning', '"a"'),
      data('', '{not json'),
      data('', { choices: [{ delta: { content: 'Hi <thi' } }] }),
      data('', { choices: [{ delta: { content: 'nk>inner</think> there' } }] }),
      data('', '[DONE]'),
      { done: true, status: 200 },
    ].forEach((p) => s.payload(p));
    expect(s.process).toEqual(['⚙ terminal: ls']);
    expect(seen.process).toHaveLength(2);
    expect(s.content).toBe('Hi <think>inner</think> there');
    expect(seen.visible).toEqual(['', 'Hi ', 'Hi  there']);
    expect(seen.thinking.at(-1)).toBe('Plan a\n\ninner');
  });

  it('keeps the first error and notes a tool call once', () => {
    const s = new StreamState({});
    s.payload({ error: 'gateway says no' });
    s.payload(data('', { choices: [{ delta: { tool_calls: [{ function: { name: 'search', arguments: 'q' } }] } }] }));
    s.payload(data('', { choices: [{ delta: { tool_calls: [{ function: { name: 'search', arguments: 'q' } }] } }] }));
    expect(s.error).toBe('gateway says no');
    expect(s.process).toEqual(['⚙ search: q']);
  });
});

describe('send_agent_chat', () => {
  it('relays system turns as user turns and streams through the request event', async () => {
    const shell = installShell({
      hermes_chat_completions: (args: Record<string, unknown>) => {
        const name = `hermes-chat-${args.requestId}`;
        shell.emit(name, data('hermes.tool.progress', { tool: 'terminal', command: 'ls' }));
        shell.emit(name, data('', { choices: [{ delta: { content: 'Hello' } }] }));
        shell.emit(name, { done: true, status: 200 });
        return { ok: true, content: 'Hello', thinking: '' };
      },
    });
    const deltas: string[] = [];
    const result = await send_agent_chat(
      [{ role: 'system', content: 'rules' }, { role: 'user', content: 'hi' }],
      undefined,
      (v) => deltas.push(v),
      'Hermes',
      { reasoning_effort: 'none' },
    );
    const args = shell.argsOf('hermes_chat_completions')[0];
    expect(args.messages).toEqual([{ role: 'user', content: '[系統]\nrules' }, { role: 'user', content: 'hi' }]);
    expect([args.stream, args.agentId, args.modelOptions]).toEqual([true, 'Hermes', { reasoning_effort: 'none' }]);
    expect(result).toMatchObject({ ok: true, content: 'Hello', process: ['⚙ terminal: ls'] });
    expect(deltas).toEqual(['Hello']);
    expect(shell.listeners(`hermes-chat-${args.requestId}`)).toBe(0);
  });

  it.each([
    ['an unreachable gateway', { ok: false, error: 'gateway' }, false, 'chat.cant_connect'],
    ['an empty streamed answer', { ok: true, content: '' }, true, 'chat.http_empty'],
    ['a provider key failure', { ok: false, error: 'Error code: 401' }, true, 'chat.llm_auth_failed'],
    ['a rejected command', 'reject', true, 'chat.cant_connect'],
  ])('%s fails with its text', async (_name, reply, streaming, key) => {
    installShell({
      hermes_chat_completions: () => {
        if (reply === 'reject') throw new Error('boom');
        return reply;
      },
    });
    const result = await send_agent_chat([{ role: 'user', content: 'x' }], undefined, streaming ? {} : undefined);
    expect(result).toMatchObject({ ok: false, error: translate(key) });
  });

  it('an abort during the call cancels the request id and returns the cancelled result', async () => {
    const controller = new AbortController();
    const shell = installShell({
      hermes_chat_completions: () => {
        controller.abort();
        return { ok: false, error: 'cancelled' };
      },
      llm_cancel_plain_chat: { ok: true },
    });
    const result = await send_agent_chat([{ role: 'user', content: 'x' }], controller.signal, {});
    expect(result).toEqual({ ok: false, content: '', thinking: '', error: 'cancelled', status: 0, process: [] });
    expect(shell.argsOf('llm_cancel_plain_chat')[0].requestId).toBe(shell.argsOf('hermes_chat_completions')[0].requestId);
  });

  it('an abort before the call makes no call', async () => {
    const shell = installShell({});
    const controller = new AbortController();
    controller.abort();
    expect((await send_agent_chat([], controller.signal)).error).toBe('cancelled');
    expect(shell.calls).toEqual([]);
  });
});

describe('plain_chat_request', () => {
  it.each([
    [{ ok: false, error: 'no_llm' }, false, 'chat.no_llm'],
    [{ ok: false, error: 'no_api_key' }, false, 'chat.no_api_key'],
    [{ ok: true, content: 'answer', thinking: 'why', status: 200 }, true, undefined],
  ])('%j', async (reply, ok, key) => {
    const shell = installShell({ llm_plain_chat: reply });
    const result = await plain_chat_request([{ role: 'system', content: 's' }], undefined, 'line', 'bob', 'none');
    expect(result.ok).toBe(ok);
    expect(result.error).toBe(key ? translate(key) : undefined);
    expect(result.process).toEqual(['line']);
    const args = shell.argsOf('llm_plain_chat')[0];
    expect([args.agentId, args.reasoningEffort, args.messages]).toEqual(['bob', 'none', [{ role: 'system', content: 's' }]]);
  });
});

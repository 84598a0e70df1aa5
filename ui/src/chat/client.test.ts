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

  // What the native side sends when a stream breaks off (both framings end this way: a cut
  // transfer, or a body that closed before the answer's end mark): the final event names the
  // failure, the reply carries what arrived.
  const CUT = 'the gateway closed the stream before the answer was complete';
  it.each([
    {
      name: 'a cut after part of the answer keeps it, marked with the interruption',
      events: [data('', { choices: [{ delta: { reasoning_content: 'Plan' } }] }), data('', { choices: [{ delta: { content: 'Half an ans' } }] }), { done: true, error: CUT }],
      reply: { ok: false, error: CUT, status: 200, content: 'Half an ans', thinking: 'Plan' },
      expected: { ok: false, interrupted: true, content: 'Half an ans', thinking: 'Plan', error: 'chat.connection_error' },
    },
    {
      name: 'the reply alone says so when its events were missed',
      events: [],
      reply: { ok: false, error: CUT, status: 200, content: 'Half', thinking: '' },
      expected: { ok: false, interrupted: true, content: 'Half', error: 'chat.connection_error' },
    },
    {
      name: "the gateway's own error in the stream is the mark",
      events: [data('', { choices: [{ delta: { content: 'Half' } }] }), { error: 'quota exhausted' }, { done: true, error: CUT }],
      reply: { ok: false, error: CUT, status: 200, content: 'Half', thinking: '' },
      expected: { ok: false, interrupted: true, content: 'Half', error: 'quota exhausted' },
    },
    {
      name: 'a cut before anything arrived is a plain failure',
      events: [{ done: true, error: CUT }],
      reply: { ok: false, error: CUT, status: 200, content: '', thinking: '' },
      expected: { ok: false, content: '', error: 'chat.connection_error' },
    },
    {
      name: "a refusal shows the gateway's message",
      events: [{ done: true, status: 500 }],
      reply: { ok: false, stream: true, status: 500, content: '', thinking: '', error: 'rate limit exceeded' },
      expected: { ok: false, content: '', error: 'rate limit exceeded' },
    },
    {
      name: 'a finished answer stays finished',
      events: [data('', { choices: [{ delta: { content: 'Whole' } }] }), data('', '[DONE]'), { done: true, status: 200 }],
      reply: { ok: true, stream: true, status: 200, content: 'Whole', thinking: '', error: null },
      expected: { ok: true, content: 'Whole' },
    },
  ])('$name', async ({ events, reply, expected }) => {
    const shell = installShell({
      hermes_chat_completions: (args: Record<string, unknown>) => {
        events.forEach((e) => shell.emit(`hermes-chat-${args.requestId}`, e));
        return reply;
      },
    });
    const result = await send_agent_chat([{ role: 'user', content: 'x' }], undefined, {});
    const error = expected.error === 'chat.connection_error' ? translate('chat.connection_error', CUT) : expected.error;
    expect(result).toMatchObject({ ...expected, ...(error === undefined ? {} : { error }) });
    if (!expected.interrupted) expect(result.interrupted).toBeUndefined();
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

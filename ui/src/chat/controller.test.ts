import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { setLocale, translate } from '../shell/copy';
import { installShell, removeShell, type Answer } from '../test-support/fake-shell';
import { onSaveReport } from '../shell/save-report';
import { COMPACT_HEADER } from './context';
import { ChatController, type ForcedSkill } from './controller';
import { active_pair, type ChatDocument } from './history';
import { read_chat_start_ahead } from './start-reads';

beforeEach(() => setLocale('en'));
afterEach(() => removeShell());

function deferred<T>() {
  let resolve!: (v: T) => void;
  const promise = new Promise<T>((r) => (resolve = r));
  return { promise, resolve };
}

const flush = async (rounds = 20) => {
  for (let i = 0; i < rounds; i++) await new Promise((r) => setTimeout(r, 0));
};

async function started(answers: Record<string, Answer>, settings: object = {}, forced: ForcedSkill | null = null) {
  const shell = installShell({
    load_chat_history: {},
    save_chat_history: null,
    load_settings: settings,
    save_settings: null,
    get_chat_reasoning: { ok: true, thinking: false, effort: 'high' },
    set_chat_reasoning: { ok: true },
    load_skill_display: { version: 1, skills: { 'skill-a': { shortcut: 'go', title: 'Go skill' } } },
    read_skill_markdown: { ok: true, name: 'Go skill', body: 'do it' },
    llm_cancel_plain_chat: { ok: true },
    ...answers,
  });
  let skill = forced;
  const chat = new ChatController({
    railAgent: () => 'Hermes',
    forcedSkill: () => skill,
    clearForcedSkill: () => (skill = null),
    restoreForcedSkill: (s) => (skill = s),
  });
  await chat.start();
  return { shell, chat, skill: () => skill };
}

const shown = (chat: ChatController) => active_pair(chat.state.doc as ChatDocument).conversation;
const systemOf = (messages: unknown) => (messages as { content: string }[])[0].content;

async function send(chat: ChatController, text: string, kind: 'normal' | 'confirm' = 'normal') {
  chat.setComposer(text);
  await chat.send_from_composer(kind);
}

describe('sending', () => {
  it('runs quick sends one after another, the later ones queued', async () => {
    const replies = [deferred<unknown>(), deferred<unknown>(), deferred<unknown>()];
    let call = 0;
    const { shell, chat } = await started({ hermes_chat_completions: () => replies[call++].promise });
    await send(chat, 'one');
    await send(chat, 'two');
    await send(chat, 'three');
    await flush();
    const id = shown(chat).id;
    expect(shell.argsOf('hermes_chat_completions')).toHaveLength(1);
    expect(chat.queuedFor(id).map((q) => q.user.content)).toEqual(['two', 'three']);
    replies[0].resolve({ ok: true, content: 'first answer' });
    await flush();
    expect(chat.queuedFor(id)).toHaveLength(1);
    replies[1].resolve({ ok: true, content: 'second answer' });
    await flush();
    replies[2].resolve({ ok: true, content: 'third answer' });
    await flush();
    expect(shown(chat).messages.map((m) => [m.role, m.content])).toEqual([
      ['user', 'one'], ['assistant', 'first answer'], ['user', 'two'], ['assistant', 'second answer'], ['user', 'three'], ['assistant', 'third answer'],
    ]);
    expect(chat.state.busy).toBe(false);
    const done = shown(chat).messages[1].process ?? [];
    expect(done[done.length - 1]).toMatch(/^Hermes finished this reply in \d+\.\d seconds\.$/);
  });

  it('sends the reply instruction and the reasoning options; agent mode relays', async () => {
    const { shell, chat } = await started({ hermes_chat_completions: { ok: true, content: 'hi' } });
    await send(chat, 'hello');
    await flush();
    const args = shell.argsOf('hermes_chat_completions')[0];
    expect(args.modelOptions).toEqual({ reasoning: { enabled: false }, reasoning_effort: 'none' });
    expect(systemOf(args.messages)).toBe(`[系統]\n${translate('chat.reply_language')}\n\n${translate('chat.thinking_off')}`);
  });

  it('ask mode goes to the provider with its process line and effort', async () => {
    const { shell, chat } = await started({ llm_plain_chat: { ok: true, content: 'plain answer' } }, { chatChatMode: 'ask' });
    await send(chat, 'question');
    await flush();
    const args = shell.argsOf('llm_plain_chat')[0];
    expect(args.reasoningEffort).toBe('none');
    expect(systemOf(args.messages)).toContain(translate('chat.ask_system'));
    const answer = shown(chat).messages[1];
    expect([answer.content, answer.process?.[0]]).toEqual(['plain answer', translate('chat.ask_no_tools')]);
    expect(shell.names()).not.toContain('hermes_chat_completions');
  });

  it('a confirmed plan goes to the gateway with the execute texts only', async () => {
    const { shell, chat } = await started(
      { llm_plain_chat: { ok: true, content: 'the plan' }, hermes_chat_completions: { ok: true, content: 'done' } },
      { chatChatMode: 'plan' },
    );
    await send(chat, 'make a plan');
    await flush();
    expect(chat.state.pendingPlan?.plan).toBe('the plan');
    await chat.send_from_composer('confirm');
    await flush();
    const messages = shell.argsOf('hermes_chat_completions')[0].messages as { content: string }[];
    expect(messages[0].content).toContain(translate('chat.plan_execute_system'));
    expect(messages[0].content).not.toContain(translate('chat.plan_system'));
    expect(messages[messages.length - 1].content).toBe(translate('chat.plan_execute_user'));
    expect(chat.state.pendingPlan).toBeNull();
  });

  it('a skill shortcut forces the skill with its instructions', async () => {
    const { shell, chat } = await started({ hermes_chat_completions: { ok: true, content: 'ok' } });
    await send(chat, 'go now please');
    await flush();
    const messages = shell.argsOf('hermes_chat_completions')[0].messages as { content: string }[];
    expect(messages[0].content).toContain(translate('chat.skill_forced_system', 'Go skill', 'skill-a', 'do it'));
    expect(shown(chat).messages[0].content).toBe(`${translate('chat.skill_forced_line', 'Go skill')}\n\nnow please`);
  });

  it.each([
    ['an unreachable gateway', { ok: false, error: 'gateway' }, 'chat.cant_connect'],
    ['a rejected relay', () => Promise.reject(new Error('down')), 'chat.cant_connect'],
  ])('%s ends as a failed answer', async (_name, reply, key) => {
    const text = translate(key);
    const { chat } = await started({ hermes_chat_completions: reply });
    await send(chat, 'x');
    await flush();
    expect(shown(chat).messages[1]).toMatchObject({ role: 'assistant', error: true });
    expect(shown(chat).messages[1].content).toBe(text);
  });

  it('a rejected plain chat ends as a failed answer with the error', async () => {
    const { chat } = await started({ llm_plain_chat: () => Promise.reject(new Error('provider exploded')) }, { chatChatMode: 'ask' });
    await send(chat, 'x');
    await flush();
    expect(shown(chat).messages[1]).toMatchObject({ content: 'provider exploded', error: true, process: [translate('chat.failed')] });
  });

  it('a stop during the relay ends with the cancelled message', async () => {
    const reply = deferred<unknown>();
    const { shell, chat } = await started({ hermes_chat_completions: () => reply.promise });
    await send(chat, 'x');
    await flush();
    chat.stop();
    expect(shell.argsOf('llm_cancel_plain_chat')[0].requestId).toBe(shell.argsOf('hermes_chat_completions')[0].requestId);
    reply.resolve({ ok: false, error: 'cancelled' });
    await flush();
    expect(shown(chat).messages[1]).toMatchObject({ content: translate('chat.cancelled'), error: true, process: [translate('chat.cancelled')] });
  });

  it('a stop during compaction leaves the cancelled message and no relay', async () => {
    const summary = deferred<unknown>();
    const { shell, chat } = await started({ llm_plain_chat: () => summary.promise, hermes_chat_completions: { ok: true, content: 'no' } });
    await chat.change((d) => {
      const c = active_pair(d).conversation;
      for (let i = 0; i < 12; i++) c.messages.push({ role: i % 2 ? 'assistant' : 'user', content: 'x'.repeat(40_000), ts: '' });
    });
    await send(chat, 'more');
    await flush();
    chat.stop();
    summary.resolve({ ok: false, error: 'cancelled' });
    await flush();
    expect(shell.names()).not.toContain('hermes_chat_completions');
    expect(shown(chat).messages.at(-1)).toMatchObject({ content: translate('chat.cancelled'), error: true });
  });

  it('saves one after another, the last change always written', async () => {
    const { shell, chat } = await started({ hermes_chat_completions: { ok: true, content: 'answer' } });
    await send(chat, 'x');
    await flush();
    await chat.settled();
    const saves = shell.argsOf('save_chat_history').map((a) => JSON.parse(a.history as string) as ChatDocument);
    // Written once with the question and once with the answer; a save with nothing new writes nothing.
    expect(saves.map((d) => active_pair(d).conversation.messages.map((m) => m.content))).toEqual([['x'], ['x', 'answer']]);
  });
});

describe('answers that break off, and failures', () => {
  const CUT = 'the gateway closed the stream before the answer was complete';

  it('an answer cut short keeps what arrived, marked with the interruption, never as finished', async () => {
    const { chat } = await started({
      hermes_chat_completions: { ok: false, error: CUT, status: 200, content: 'Half an ans', thinking: 'Plan' },
    });
    await send(chat, 'x');
    await flush();
    const answer = shown(chat).messages[1];
    expect(answer).toMatchObject({ role: 'assistant', content: 'Half an ans', thinking: 'Plan', error: true, process: [translate('chat.connection_error', CUT)] });
    expect(answer.process?.some((l) => l.startsWith('Hermes finished'))).toBe(false);
    expect(chat.state.status).toBe(translate('chat.failed'));
  });

  it("a refusal's text is the message, said once: the status line says the request failed", async () => {
    const { chat } = await started({ hermes_chat_completions: { ok: false, stream: true, status: 500, content: '', thinking: '', error: 'rate limit exceeded' } });
    await send(chat, 'x');
    await flush();
    expect(shown(chat).messages[1]).toMatchObject({ content: 'rate limit exceeded', error: true });
    expect(chat.state.status).toBe(translate('chat.failed'));
  });
});

describe('starting', () => {
  const START_READS = ['load_skill_display', 'load_chat_history', 'load_settings', 'get_chat_reasoning'];
  const host = () => ({ railAgent: () => 'Hermes', forcedSkill: () => null, clearForcedSkill: () => {}, restoreForcedSkill: () => {} });

  it('takes the reads the boot asked for ahead, once; a later start reads again', async () => {
    const shell = installShell({
      load_chat_history: {},
      load_settings: { chatChatMode: 'plan', chatRailPx: 300 },
      get_chat_reasoning: { ok: true, thinking: false, effort: 'high' },
      load_skill_display: { version: 1, skills: {} },
    });
    read_chat_start_ahead();
    expect(shell.names()).toEqual(START_READS);
    const first = new ChatController(host());
    await first.start();
    expect(shell.names()).toEqual(START_READS);
    expect(first.state).toMatchObject({ mode: 'plan', railPx: 300, thinking: false, effort: 'high' });
    expect(first.state.doc).not.toBeNull();
    await new ChatController(host()).start();
    expect(shell.names()).toEqual([...START_READS, ...START_READS]);
  });

  it('a first message waits on the shortcuts asked for ahead when they have not answered yet', async () => {
    const display = deferred<unknown>();
    const shell = installShell({
      load_chat_history: {},
      save_chat_history: null,
      load_settings: {},
      save_settings: null,
      get_chat_reasoning: { ok: true, thinking: true, effort: 'medium' },
      load_skill_display: () => display.promise,
      read_skill_markdown: { ok: true, name: 'Go skill', body: 'do it' },
      hermes_chat_completions: { ok: true, content: 'ok' },
    });
    read_chat_start_ahead();
    const chat = new ChatController(host());
    await chat.start();
    chat.setComposer('go now please');
    const sent = chat.send_from_composer('normal');
    await flush();
    expect(shell.argsOf('hermes_chat_completions')).toHaveLength(0);
    expect(shell.argsOf('load_skill_display')).toHaveLength(1);
    display.resolve({ version: 1, skills: { 'skill-a': { shortcut: 'go', title: 'Go skill' } } });
    await sent;
    await flush();
    expect(shown(chat).messages[0].content).toBe(`${translate('chat.skill_forced_line', 'Go skill')}\n\nnow please`);
  });
});

describe('sending without waiting', () => {
  it('a message shows and goes out while the shortcuts reload and the save is still running', async () => {
    const saves: ReturnType<typeof deferred<unknown>>[] = [];
    let displays = 0;
    const { shell, chat } = await started({
      // The first load answers; every later one hangs, as behind a slow command.
      load_skill_display: () => (displays++ === 0 ? { version: 1, skills: { 'skill-a': { shortcut: 'go', title: 'Go skill' } } } : new Promise(() => {})),
      save_chat_history: () => {
        const d = deferred<unknown>();
        saves.push(d);
        return d.promise;
      },
      hermes_chat_completions: { ok: true, content: 'ok' },
    });
    await flush();
    await send(chat, 'go now please');
    await flush();
    expect(shown(chat).messages[0].content).toBe(`${translate('chat.skill_forced_line', 'Go skill')}

now please`);
    const relayed = shell.argsOf('hermes_chat_completions');
    expect(relayed).toHaveLength(1);
    expect((relayed[0].messages as { content: string }[])[0].content).toContain(translate('chat.skill_forced_system', 'Go skill', 'skill-a', 'do it'));
    // Not one save has answered yet; the answer is in the view all the same.
    expect(saves.length).toBeGreaterThan(0);
    expect(shown(chat).messages.map((m) => m.content).at(-1)).toBe('ok');
    await send(chat, 'again');
    await flush();
    expect(shell.argsOf('hermes_chat_completions')).toHaveLength(2);
    saves.forEach((d) => d.resolve(null));
  });

  it('shortcuts changed meanwhile apply from the next message on', async () => {
    const tables = [{ old: { shortcut: 'go', title: 'Old' } }, { fresh: { shortcut: 'run', title: 'Fresh' } }];
    let loads = 0;
    const { chat } = await started({
      load_skill_display: () => ({ version: 1, skills: tables[Math.min(loads++, 1)] }),
      hermes_chat_completions: { ok: true, content: 'ok' },
    });
    await flush();
    await send(chat, 'run first');
    await flush();
    await send(chat, 'run second');
    await flush();
    expect(shown(chat).messages.filter((m) => m.role === 'user').map((m) => m.content)).toEqual([
      'run first',
      `${translate('chat.skill_forced_line', 'Fresh')}

second`,
    ]);
  });
});

describe('saving the history', () => {
  it('a failed save is said once, with the native error, and the next change sends everything again', async () => {
    let full = true;
    const { shell, chat } = await started({
      save_chat_history: () => {
        if (full) throw new Error('save_chat_history: No space left on device');
        return null;
      },
      hermes_chat_completions: { ok: true, content: 'answer' },
    });
    const reports: string[] = [];
    const off = onSaveReport((_doc, text) => reports.push(text));
    await send(chat, 'first');
    await flush();
    await chat.settled();
    const text = translate('errors.save_failed', 'save_chat_history: No space left on device');
    expect(chat.state.saveError).toBe(text);
    expect(reports).toEqual([text]);
    full = false;
    await send(chat, 'second');
    await flush();
    await chat.settled();
    off();
    expect(reports).toEqual([text, '']);
    expect(chat.state.saveError).toBe('');
    const saved = JSON.parse(shell.argsOf('save_chat_history').at(-1)?.history as string) as ChatDocument;
    expect(active_pair(saved).conversation.messages.map((m) => m.content)).toEqual(['first', 'answer', 'second', 'answer']);
  });

  it('a history read only in part is said to be kept aside once the first save has written it', async () => {
    const { chat } = await started({
      load_chat_history: { channels: [{ id: 'general', sessions: [{ id: 7, messages: [{ role: 'user', content: [{ type: 'text', text: 'hi' }, { type: 'image_url' }] }] }] }] },
      hermes_chat_completions: { ok: true, content: 'answer' },
    });
    expect(shown(chat)).toMatchObject({ id: '7', messages: [{ content: 'hi' }] });
    expect(chat.state.notice).toBe('');
    await send(chat, 'x');
    await flush();
    await chat.settled();
    expect(chat.state.notice).toBe(translate('chat.history_kept_aside'));
    await send(chat, 'y');
    await flush();
    await chat.settled();
    expect(chat.state.notice).toBe('');
  });
});

describe('compaction', () => {
  async function long(chat: ChatController) {
    await chat.change((d) => {
      const c = active_pair(d).conversation;
      for (let i = 0; i < 12; i++) c.messages.push({ role: i % 2 ? 'assistant' : 'user', content: `${i} ${'x'.repeat(40_000)}`, ts: '' });
    });
  }

  it('a summary that cannot be had falls back to the truncated one, and the message still goes to the agent', async () => {
    const { shell, chat } = await started({
      llm_plain_chat: () => Promise.reject(new Error('provider request to http://127.0.0.1:1/v1 failed: connection refused')),
      hermes_chat_completions: { ok: true, content: 'answered' },
    });
    await long(chat);
    await send(chat, 'more');
    await flush();
    const sent = shell.argsOf('hermes_chat_completions')[0].messages as { content: string }[];
    expect(sent[1].content.startsWith(`[系統]\n${COMPACT_HEADER}\n${translate('chat.compact_truncated_note')}`)).toBe(true);
    expect(shown(chat).messages.at(-1)).toMatchObject({ content: 'answered' });
  });

  it('with the canvas on, a summary is asked for once and sent again while the older part is unchanged', async () => {
    const { shell, chat } = await started({
      llm_plain_chat: { ok: true, content: 'SUMMARY' },
      hermes_chat_completions: { ok: true, content: 'answered' },
    });
    await long(chat);
    for (const text of ['one', 'two']) {
      await send(chat, text);
      await flush();
    }
    expect(active_pair(chat.state.doc as ChatDocument).channel.canvas.enabled).toBe(true);
    expect(shell.argsOf('llm_plain_chat')).toHaveLength(1);
    const second = shell.argsOf('hermes_chat_completions')[1].messages as { content: string }[];
    expect(second[1].content).toBe(`[系統]\n${COMPACT_HEADER}\nSUMMARY`);
    expect(second.at(-1)?.content).toBe('two');
    // The stored conversation keeps every message.
    expect(shown(chat).messages).toHaveLength(16);
  });
});

describe('attachments and forks', () => {
  it('a blank composer with one attachment sends the attachment block alone', async () => {
    const { chat } = await started({
      stage_chat_attachment: { ok: true, name: 'a.txt', path: '/tmp/att/a.txt', size: 3 },
      hermes_chat_completions: { ok: true, content: 'seen' },
    });
    await chat.stagePaths(['/home/me/a.txt', '  ']);
    expect(chat.state.attachments.map((a) => a.path)).toEqual(['/tmp/att/a.txt']);
    await send(chat, '   ');
    await flush();
    expect(shown(chat).messages[0].content).toBe(`${translate('chat.attach_block')}\n- /tmp/att/a.txt`);
    expect(chat.state.attachments).toEqual([]);
  });

  it('refuses a picked file over 25 MiB before any call', async () => {
    const { shell, chat } = await started({});
    const file = new File(['x'], 'big.bin');
    Object.defineProperty(file, 'size', { value: 30_000_000 });
    await chat.stageFiles([file]);
    expect(chat.state.status).toBe(translate('chat.attach_too_large'));
    expect(shell.names()).not.toContain('stage_chat_attachment');
  });

  it('forking from the last answer stores no end; from an earlier one it does', async () => {
    const { chat } = await started({ hermes_chat_completions: { ok: true, content: 'answer' } });
    await send(chat, 'q');
    await flush();
    const parent = shown(chat);
    await chat.fork_from_answer(1);
    const channel = active_pair(chat.state.doc as ChatDocument).channel;
    const fork = channel.canvas.nodes.find((n) => n.id === channel.canvas.activeNodeId);
    expect([fork?.parentMessageEndExclusive, shown(chat).id !== parent.id]).toEqual([undefined, true]);
    chat.change((d) => select_first(d, parent.id));
    await chat.fork_from_answer(0);
    const second = channel.canvas.nodes.find((n) => n.id === channel.canvas.activeNodeId);
    expect(second?.parentMessageEndExclusive).toBe(1);
  });
});

function select_first(doc: ChatDocument, id: string) {
  doc.active_session_id = id;
}

describe('the authorisation job', () => {
  it('pressing done twice sends one message; a repeated address keeps the opened job', async () => {
    const { shell, chat } = await started({ hermes_chat_completions: { ok: true, content: 'ok' }, 'plugin:opener|open_url': null });
    chat.offer_auth_link('Connect: https://connect.composio.dev/link/abc');
    await chat.open_auth_link(chat.state.authJob!);
    expect(chat.state.authJob?.phase).toBe('opened');
    chat.offer_auth_link('again https://connect.composio.dev/link/abc');
    expect(chat.state.authJob?.phase).toBe('opened');
    chat.auth_callback();
    expect(chat.state.authJob?.connected).toBe(true);
    await chat.finish_auth();
    await chat.finish_auth();
    await flush();
    expect(shell.argsOf('hermes_chat_completions')).toHaveLength(1);
    expect(shown(chat).messages[0].content).toBe(translate('chat.auth_done_prompt'));
  });
});

import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { setLocale, translate } from '../shell/copy';
import { installShell, removeShell, type Answer } from '../test-support/fake-shell';
import { ChatController, type ForcedSkill } from './controller';
import { active_pair, type ChatDocument } from './history';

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
    const saved = shell.argsOf('save_chat_history').at(-1)?.history as ChatDocument;
    expect(active_pair(saved).conversation.messages.map((m) => m.content)).toEqual(['x', 'answer']);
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

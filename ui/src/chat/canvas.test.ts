import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { setLocale, translate } from '../shell/copy';
import { installShell, removeShell } from '../test-support/fake-shell';
import {
  add_merged_conversation,
  delete_conversation,
  delete_node,
  display_edges,
  fork_conversation,
  merged_messages,
  outline_numbers,
  remove_channel,
} from './canvas';
import { compact_context, context_messages, COMPACT_HEADER, upstream_count } from './context';
import { default_chat_document, type ChatDocument, type ChatMessage } from './history';

beforeEach(() => setLocale('en'));
afterEach(() => removeShell());

const msg = (role: string, content: string): ChatMessage => ({ role, content, ts: '2026-01-01T00:00:00.000Z' });
const five = ['a', 'b', 'c', 'd', 'e'].map((c, i) => msg(i % 2 ? 'assistant' : 'user', c));

function general(): { doc: ChatDocument; rootNode: string } {
  const doc = default_chat_document();
  const channel = doc.channels[0];
  channel.sessions[0].messages = [...five];
  channel.canvas.nodes.push({
    id: 'n_root',
    parentId: null,
    sessionId: channel.sessions[0].id,
    title: 'root',
    position: { x: 80, y: 120 },
    created_at: '2026-01-01T00:00:00.000Z',
    updated_at: '2026-01-01T00:00:00.000Z',
  });
  channel.canvas.activeNodeId = 'n_root';
  return { doc, rootNode: 'n_root' };
}

describe('forks and their context', () => {
  it('a fork at the third message sees those three messages, then its own', () => {
    const { doc, rootNode } = general();
    const { node, conversation } = fork_conversation(doc, 'general', rootNode, { parentMessageEnd: 3 });
    const channel = doc.channels[0];
    expect([node.parentId, node.parentMessageEndExclusive, node.position]).toEqual([rootNode, 3, { x: 340, y: 120 }]);
    expect([conversation.title, conversation.messages, doc.active_session_id]).toEqual([translate('chat.canvas_fork_title'), [], conversation.id]);
    conversation.messages.push(msg('user', 'own'));
    expect(context_messages(channel, conversation.id, conversation.messages).map((m) => m.content)).toEqual(['a', 'b', 'c', 'own']);
    expect(upstream_count(channel, node.id)).toBe(3);
    const second = fork_conversation(doc, 'general', rootNode, {});
    expect([second.node.position, second.node.parentMessageEndExclusive]).toEqual([{ x: 340, y: 240 }, undefined]);
    expect(context_messages(channel, second.conversation.id, []).length).toBe(5);
    expect(() => fork_conversation(doc, 'nope', rootNode)).toThrow('channel not found');
  });

  it('deleting a middle node hands its children to its parent, ends unchanged', () => {
    const { doc, rootNode } = general();
    const mid = fork_conversation(doc, 'general', rootNode, { parentMessageEnd: 2 }).node;
    const leaf = fork_conversation(doc, 'general', mid.id, { parentMessageEnd: 0 }).node;
    delete_node(doc, 'general', mid.id);
    const canvas = doc.channels[0].canvas;
    expect(canvas.nodes.find((n) => n.id === leaf.id)).toMatchObject({ parentId: rootNode, parentMessageEndExclusive: 0 });
    expect(display_edges(canvas).map((e) => [e.source, e.target])).toEqual([[rootNode, leaf.id]]);
    expect(doc.channels[0].sessions.some((s) => s.id === mid.sessionId)).toBe(false);
  });

  it('deleting the only conversation leaves one new, empty conversation and an empty canvas', () => {
    const doc = default_chat_document();
    const channel = doc.channels[1];
    delete_conversation(doc, channel, channel.sessions[0].id, 'Hermes');
    expect(channel.sessions.map((s) => [s.title, s.messages.length])).toEqual([[translate('chat.new_session'), 0]]);
    expect(channel.canvas.nodes.map((n) => n.sessionId)).toEqual([channel.sessions[0].id]);
  });

  it('protected channels stay; removing another moves to the first channel', () => {
    const doc = default_chat_document();
    remove_channel(doc, 'general');
    expect(doc.channels).toHaveLength(2);
    doc.channels.push({ ...doc.channels[1], id: 'c_x', protected: false });
    doc.active_channel_id = 'c_x';
    remove_channel(doc, 'c_x');
    expect([doc.channels.length, doc.active_channel_id]).toEqual([2, 'general']);
  });
});

describe('merging', () => {
  it('merges two conversations into a root fed by both nodes, with its own context only', () => {
    const doc = default_chat_document();
    const channel = doc.channels[0];
    channel.sessions = [
      { ...channel.sessions[0], id: 's_a', title: 'A', messages: [msg('user', 'x'), msg('tool', 'skip'), msg('user', ' ')] },
      { ...channel.sessions[0], id: 's_b', title: 'B', messages: [msg('assistant', 'y')] },
    ];
    channel.canvas.nodes = [];
    const merged = merged_messages(channel.sessions);
    expect(merged.title).toBe(`${translate('chat.merged_prefix')} · A, B`);
    expect(merged.messages.map((m) => m.content)).toEqual([`${translate('chat.merge_source_prefix')} A (id=s_a)`, 'x', `${translate('chat.merge_source_prefix')} B (id=s_b)`, 'y']);
    const conversation = add_merged_conversation(doc, 'general', ['s_a', 's_b'], { title: merged.title, messages: merged.messages })!;
    const node = channel.canvas.nodes.find((n) => n.sessionId === conversation.id)!;
    expect(node.parentId).toBeNull();
    expect(node.position).toEqual({ x: 340, y: 190 });
    expect(display_edges(channel.canvas).filter((e) => e.target === node.id)).toHaveLength(2);
    expect(context_messages(channel, conversation.id, conversation.messages)).toHaveLength(4);
    expect(merged_messages([{ ...channel.sessions[1], title: 'x'.repeat(40) }]).title).toBe(`${translate('chat.merged_prefix')} · ${'x'.repeat(36)}…`);
  });
});

describe('outline numbers', () => {
  it('labels a root with two forks and a second root', () => {
    const node = (id: string, parentId: string | null, at: number) => ({
      id, parentId, title: id, position: { x: 0, y: at }, created_at: `2026-01-01T00:00:0${at}.000Z`, updated_at: '',
    });
    const labels = outline_numbers([node('r2', null, 3), node('f2', 'r1', 2), node('r1', null, 0), node('f1', 'r1', 1), node('cyc', 'cyc', 4)]);
    expect(Object.fromEntries(labels)).toEqual({ r1: '1', f1: '1.1', f2: '1.2', r2: '2' });
  });
});

describe('compaction', () => {
  const big = (turns: number) => Array.from({ length: turns }, (_, i) => msg(i % 2 ? 'assistant' : 'user', `${i}:${'x'.repeat(Math.ceil(400_001 / turns))}`));

  it('leaves ten turns alone however long they are', async () => {
    const shell = installShell({});
    const messages = big(10);
    expect(await compact_context(messages)).toEqual({ messages, compacted: false });
    expect(shell.calls).toEqual([]);
  });

  it('summarises the older turns and keeps the last ten', async () => {
    const shell = installShell({ llm_plain_chat: { ok: true, content: 'SUMMARY' } });
    const result = await compact_context(big(12), undefined, 'bob');
    expect(result.compacted).toBe(true);
    expect(result.messages[0]).toMatchObject({ role: 'system', content: `${COMPACT_HEADER}\nSUMMARY` });
    expect(result.messages.slice(1).map((m) => m.content.split(':')[0])).toEqual(['2', '3', '4', '5', '6', '7', '8', '9', '10', '11']);
    const sent = shell.argsOf('llm_plain_chat')[0];
    expect([sent.agentId, sent.reasoningEffort]).toEqual(['bob', undefined]);
    expect((sent.messages as ChatMessage[])[0].content.startsWith(translate('chat.compact_prompt'))).toBe(true);
  });

  it('falls back to the truncated turns when the model is missing', async () => {
    installShell({ llm_plain_chat: { ok: false, error: 'no_llm' } });
    const result = await compact_context(big(12));
    const summary = result.messages[0].content;
    expect(summary.startsWith(`${COMPACT_HEADER}\n${translate('chat.compact_truncated_note')}\n[assistant]\n1:`)).toBe(true);
    expect(summary.length).toBeLessThan(2_400 + 200);
  });
});

import { beforeEach, describe, expect, it } from 'vitest';
import { setLocale, translate } from '../shell/copy';
import { installShell, removeShell } from '../test-support/fake-shell';
import { chat_document_text, conversation_display_title, node_display_title, prepare_message_texts, save_chat_document, SAVE_PART_CHARS, text_parts, is_cancelled_message, repair_chat_document, type ChatDocument, type Unread } from './history';
import readableCases from './history-readable-cases.json';

beforeEach(() => setLocale('en'));

const session = (id: string, extra: object = {}) => ({ id, title: id, kind: 'chat', messages: [], ...extra });

describe('loading the history document', () => {
  it('an empty stored object loads as the default document', () => {
    const doc = repair_chat_document({});
    expect(doc.channels.map((c) => [c.id, c.protected, c.title])).toEqual([
      ['general', true, translate('chat.channel_general')],
      ['work', true, translate('chat.channel_work')],
    ]);
    expect(doc.active_channel_id).toBe('general');
    expect(doc.active_session_id).toBe(doc.channels[0].sessions[0].id);
    expect(doc.channels[0].canvas.nodes).toHaveLength(1);
  });

  it('an older document keeps its channels and becomes version 2', () => {
    const doc = repair_chat_document({ schema_version: 1, owner_agent_id: 'bob', channels: [{ id: 'c_1', sessions: [session('s_1')] }] });
    expect(doc.schema_version).toBe(2);
    expect(doc.channels.map((c) => [c.id, c.agent_id, c.sessions[0].agent_id])).toEqual([['c_1', 'bob', 'bob']]);
  });

  it('keeps everything readable around malformed entries instead of starting over', () => {
    const doc = repair_chat_document({
      channels: [
        'junk',
        { title: 'no id' },
        {
          id: 'c_keep',
          agent_id: 'ann',
          sessions: [
            null,
            session('s_a', { messages: [{ role: 'user', content: 'kept', ts: 't' }, { role: 'user' }, 7, { role: 'assistant', content: 'also', error: true, process: ['p', 3] }] }),
          ],
        },
        { id: 'c_empty', sessions: 'nope' },
      ],
      active_channel_id: 'c_keep',
      active_session_id: 's_a',
    });
    expect(doc.channels.map((c) => c.id)).toEqual(['c_keep', 'c_empty']);
    expect(doc.channels[0].sessions[0].messages).toEqual([
      { role: 'user', content: 'kept', ts: 't' },
      { role: 'assistant', content: 'also', ts: '', error: true, process: ['p'] },
    ]);
    expect(doc.channels[1].sessions).toHaveLength(1);
    expect(doc.active_session_id).toBe('s_a');
  });

  it('repairs canvases node by node', () => {
    const doc = repair_chat_document({
      channels: [
        { id: 'c_off', sessions: [session('s_1')], canvas: { enabled: false } },
        {
          id: 'c_on',
          sessions: [session('s_2', { title: 'A' })],
          canvas: {
            nodes: [
              { id: 'n_a', sessionId: 's_2', title: ' A ', position: { x: 'a' } },
              { id: 'n_b', parentId: 'n_missing', position: { x: 5, y: 6 }, parentMessageEndExclusive: 2.7 },
              { id: 'n_c', parentId: 'n_a', parentMessageEndExclusive: -1 },
              { id: '  ' },
            ],
            edges: [{ source: 'n_a', target: 'n_gone' }, { id: 'keep', source: 'n_b', target: 'n_a' }],
            activeNodeId: 'n_gone',
          },
        },
      ],
      active_channel_id: 'c_on',
    });
    expect(doc.channels[0].canvas).toEqual({ enabled: false, activeNodeId: null, nodes: [], edges: [] });
    const canvas = doc.channels[1].canvas;
    expect(canvas.nodes.map((n) => [n.id, n.title, n.position, n.parentMessageEndExclusive])).toEqual([
      ['n_a', 'A', { x: 80, y: 80 }, undefined],
      ['n_b', translate('chat.new_session'), { x: 5, y: 6 }, 2],
      ['n_c', translate('chat.new_session'), { x: 80, y: 80 }, undefined],
    ]);
    expect(canvas.edges).toEqual([
      { id: 'keep', source: 'n_b', target: 'n_a' },
      { id: 'e_n_a_n_c', source: 'n_a', target: 'n_c' },
    ]);
    // The active conversation's node is made active on load.
    expect(canvas.activeNodeId).toBe('n_a');
  });

  // The same table the native save's keep-aside is tested on: a document that loses entries on
  // load is exactly one the save keeps aside first.
  it.each(readableCases as { case: string; readable: boolean; doc: unknown }[])('$case: read whole is $readable', ({ doc, readable }) => {
    const unread: Unread = { count: 0 };
    repair_chat_document(structuredClone(doc), unread);
    expect(unread.count === 0).toBe(readable);
  });

  it('reads numeric ids as their text and list content as its text parts joined', () => {
    const doc = repair_chat_document({
      channels: [
        {
          id: 3,
          sessions: [
            {
              id: 42,
              messages: [
                { role: 'user', content: [{ type: 'text', text: 'Look ' }, 'at ', { text: 'this' }, { type: 'image_url', image_url: {} }] },
                { role: 'assistant', content: [] },
              ],
            },
          ],
        },
      ],
      active_channel_id: '3',
      active_session_id: '42',
    });
    expect([doc.active_channel_id, doc.active_session_id]).toEqual(['3', '42']);
    expect(doc.channels[0].sessions[0].messages.map((m) => m.content)).toEqual(['Look at this', '']);
  });

  it.each([
    [{ role: 'assistant', content: 'This request was cancelled.', ts: '', error: true }, true],
    [{ role: 'assistant', content: '這次請求已取消。', ts: '', error: true }, true],
    [{ role: 'assistant', content: 'This request was cancelled.', ts: '' }, false],
    [{ role: 'assistant', content: 'This request failed.', ts: '', error: true }, false],
    [{ role: 'user', content: 'This request was cancelled.', ts: '', error: true }, false],
  ])('%j is a stop’s note: %s', (message, cancelled) => {
    expect(is_cancelled_message(message)).toBe(cancelled);
  });

  it.each([
    ['Free chat', 'general', 'chat.free_chat'],
    ['  ', 'general', 'chat.free_chat'],
    ['自由對話', 'general', 'chat.free_chat'],
    ['工作', 'work', 'chat.channel_work'],
    ['新對話', 'general', 'chat.new_session'],
    ['Budget', 'general', 'Budget'],
  ])('the stored title %j shows in the current language, on the conversation and its canvas node', (title, channel, shown) => {
    const doc: ChatDocument = repair_chat_document({
      channels: [{ id: channel, sessions: [session('s', { title })], canvas: { nodes: [{ id: 'n', sessionId: 's', title }] } }],
    });
    const c = doc.channels[0];
    const expected = shown.startsWith('chat.') ? translate(shown) : shown;
    expect(conversation_display_title(c.sessions[0], c)).toBe(expected);
    // A blank node title is stored as the new-conversation title when the document is read.
    if (title.trim() !== '') expect(node_display_title(c.canvas.nodes[0], c)).toBe(expected);
  });
});

describe('the text a save writes', () => {
  it('is the document exactly as JSON.stringify writes it, also after messages came, went or were replaced', async () => {
    const doc = repair_chat_document({
      owner_agent_id: 'Hermes',
      channels: [
        {
          id: 'general',
          // A member other tools wrote stays where it was, before the messages.
          sessions: [
            session('s_1', {
              imported_from: { tool: 'x' },
              messages: [
                { role: 'user', content: 'quotes " and \\ and\nlines\t\u0001 and 中文 and 🙂 and \ud800 lone', ts: 't' },
                { role: 'assistant', content: 'answer', ts: 't', thinking: 'hmm', process: ['⚙ ls', 'done'], error: true },
              ],
            }),
            session('s_2', { messages: [] }),
          ],
          canvas: { enabled: true, nodes: [{ id: 'n1', sessionId: 's_1', title: 'messages', position: { x: 1.5, y: 2 } }] },
        },
        { id: 'work', title: 'messages', sessions: [session('s_3', { title: 'kind', messages: [{ role: 'user', content: 'w', ts: '' }] })] },
      ],
    });
    await prepare_message_texts(doc, 1);
    expect(chat_document_text(doc)).toBe(JSON.stringify(doc));
    const first = doc.channels[0].sessions[0];
    first.messages.push({ role: 'user', content: 'one more', ts: 'u' });
    doc.channels[0].sessions[1].messages.push(first.messages[0]);
    expect(chat_document_text(doc)).toBe(JSON.stringify(doc));
    first.messages = [{ role: 'system', content: 'summary', ts: '' }, ...first.messages.slice(2)];
    first.title = 'renamed';
    doc.channels[1].sessions = [];
    expect(chat_document_text(doc)).toBe(JSON.stringify(doc));
    expect(JSON.parse(chat_document_text(doc))).toEqual(JSON.parse(JSON.stringify(doc)));
  });
});

describe('a long history handed over in parts', () => {
  it('cuts the text into parts that join up again, never inside a character of two halves', () => {
    const cases: [string, number, string[]][] = [
      ['', 4, ['']],
      ['abc', 4, ['abc']],
      ['abcdefgh', 4, ['abcd', 'efgh']],
      ['abcdefghi', 4, ['abcd', 'efgh', 'i']],
      // 🙂 is two halves: a cut between them moves before it.
      ['abc🙂def', 4, ['abc', '🙂de', 'f']],
      ['🙂🙂🙂', 3, ['🙂', '🙂', '🙂']],
    ];
    for (const [text, size, want] of cases) {
      const parts = text_parts(text, size);
      expect(parts).toEqual(want);
      expect(parts.join('')).toBe(text);
    }
  });

  it('sends the parts in order, the next only once the one before was taken, and says whether more follow', async () => {
    const doc = repair_chat_document({ channels: [{ id: 'general', sessions: [session('s_1')] }] });
    doc.channels[0].sessions[0].messages = Array.from({ length: 40 }, (_, i) => ({ role: 'user', content: `${i} ${'x'.repeat(SAVE_PART_CHARS / 16)}`, ts: '' }));
    let running = 0;
    const shell = installShell({
      save_chat_history: async () => {
        expect(running++).toBe(0);
        await Promise.resolve();
        running--;
        return null;
      },
    });
    try {
      expect(await save_chat_document(doc)).toBe(true);
      const calls = shell.argsOf('save_chat_history');
      expect(calls.length).toBeGreaterThan(2);
      expect(calls.map((c) => [c.part, c.more])).toEqual(calls.map((_, i) => [i, i < calls.length - 1]));
      expect(calls.map((c) => c.history).join('')).toBe(JSON.stringify(doc));
    } finally {
      removeShell();
    }
  });
});

import { beforeEach, describe, expect, it } from 'vitest';
import { act } from 'preact/test-utils';
import { render } from 'preact';
import { setLocale, translate } from '../shell/copy';
import { mount } from '../test-support/fake-shell';
import type { ChatMessage } from './history';
import { MessageLog, OVERSCAN_PX, visible_rows, type MessageLogProps } from './MessageLog';

beforeEach(() => setLocale('en'));

const base: MessageLogProps = {
  conversationId: 's_1',
  messages: [],
  upstream: 0,
  answering: false,
  liveProcess: [],
  liveThinking: '',
  queued: [],
  onLink: () => {},
  onFork: () => {},
};

async function draw(props: Partial<MessageLogProps>, root?: HTMLElement): Promise<HTMLElement> {
  const node = <MessageLog {...base} {...props} />;
  if (!root) return mount(node);
  await act(async () => {
    render(node, root);
  });
  return root;
}

const texts = (root: HTMLElement, css: string) => Array.from(root.querySelectorAll(css)).map((e) => e.textContent?.trim());

describe('the message log', () => {
  it('a failure shows its text once; a stop is a note, not a failure; an interrupted answer keeps its mark', async () => {
    const failed = 'rate limit exceeded';
    const cancelled = translate('chat.cancelled');
    const mark = translate('chat.connection_error', 'cut');
    const messages: ChatMessage[] = [
      { role: 'user', content: 'q', ts: '' },
      { role: 'assistant', content: failed, ts: '', error: true, process: [failed] },
      { role: 'assistant', content: cancelled, ts: '', error: true, process: [cancelled] },
      { role: 'assistant', content: 'Half an ans', ts: '', error: true, process: ['⚙ terminal: ls', mark] },
    ];
    const root = await draw({ messages });
    const rows = Array.from(root.querySelectorAll('.chat-msg.assistant'));
    expect(rows.map((r) => r.className)).toEqual(['chat-msg assistant failed', 'chat-msg assistant cancelled', 'chat-msg assistant failed']);
    expect(root.textContent?.split(failed).length).toBe(2);
    expect(root.textContent?.split(cancelled).length).toBe(2);
    expect(texts(rows[2] as HTMLElement, '.chat-trace li')).toEqual(['⚙ terminal: ls', mark]);
    expect(texts(rows[2] as HTMLElement, '.chat-bubble')).toEqual(['Half an ans']);
  });

  it('stays at the end while the live trace grows, until the reader scrolls up', async () => {
    const messages: ChatMessage[] = [{ role: 'user', content: 'q', ts: '' }];
    const root = await draw({ messages, answering: true });
    const log = root.querySelector('.chat-log') as HTMLElement;
    let height = 1000;
    Object.defineProperty(log, 'scrollHeight', { configurable: true, get: () => height });
    Object.defineProperty(log, 'clientHeight', { configurable: true, get: () => 200 });
    log.scrollTop = 800;
    const grow = async (lines: string[]) => {
      height += 300;
      await draw({ messages, answering: true, liveProcess: lines, liveThinking: lines.join(' ') }, root);
    };
    await grow(['one']);
    expect(log.scrollTop).toBe(1300);
    await grow(['one', 'two']);
    expect(log.scrollTop).toBe(1600);
    // The reader scrolls up to read: later lines leave the view where it is.
    log.scrollTop = 300;
    await act(async () => {
      log.dispatchEvent(new Event('scroll'));
    });
    await grow(['one', 'two', 'three']);
    expect(log.scrollTop).toBe(300);
    // Back at the end, it follows again.
    log.scrollTop = height - 200;
    await act(async () => {
      log.dispatchEvent(new Event('scroll'));
    });
    await grow(['one', 'two', 'three', 'four']);
    expect(log.scrollTop).toBe(height);
  });
});

describe('a long conversation', () => {
  it('draws the rows that reach into the view widened by the overscan', () => {
    // Ten rows of 100 px with their gap: row i starts at 100 * i.
    const tops = Array.from({ length: 11 }, (_, i) => 100 * i);
    const cases: [number, number, number, [number, number]][] = [
      [0, 250, 0, [0, 3]],
      [250, 200, 0, [2, 5]],
      [900, 100, 0, [9, 10]],
      [0, 250, 100, [0, 4]],
      [450, 100, 100, [3, 7]],
      [0, 5000, OVERSCAN_PX, [0, 10]],
    ];
    for (const [top, height, overscan, want] of cases) expect(visible_rows(tops, top, height, overscan)).toEqual(want);
    expect(visible_rows([0], 0, 500)).toEqual([0, 0]);
  });

  const many = (n: number): ChatMessage[] =>
    Array.from({ length: n }, (_, i) => ({ role: i % 2 === 0 ? 'user' : 'assistant', content: `message ${i}`, ts: '' }));

  async function scrolled(root: HTMLElement, top: number) {
    const log = root.querySelector('.chat-log') as HTMLElement;
    log.scrollTop = top;
    await act(async () => {
      log.dispatchEvent(new Event('scroll'));
    });
  }

  it('draws only the part in view: the end on opening, the start once scrolled there, the end again for a new message', async () => {
    const messages = many(5000);
    messages[4999] = { role: 'assistant', content: '<img src=x onerror="window.__hit=1">end', ts: '' };
    const root = await draw({ messages });
    const log = root.querySelector('.chat-log') as HTMLElement;
    Object.defineProperty(log, 'scrollHeight', { configurable: true, get: () => 500_000 });
    Object.defineProperty(log, 'clientHeight', { configurable: true, get: () => 600 });
    const drawn = () => Array.from(root.querySelectorAll('.chat-log-rows > .chat-msg .chat-text')).map((e) => e.textContent);
    expect(drawn().length).toBeLessThan(60);
    expect(drawn().at(-1)).toBe('<img src=x onerror="window.__hit=1">end');
    expect(root.querySelector('.chat-log img')).toBeNull();

    await scrolled(root, 0);
    expect(drawn()[0]).toBe('message 0');
    expect(drawn()).not.toContain('message 4998');
    const rows = root.querySelector('.chat-log-rows') as HTMLElement;
    expect(rows.style.paddingTop).toBe('0px');
    expect(parseFloat(rows.style.paddingBottom)).toBeGreaterThan(100_000);

    // A new message brings the reader back to the end, where it is drawn.
    await draw({ messages: [...messages, { role: 'user', content: 'one more', ts: '' }] }, root);
    expect(drawn().at(-1)).toBe('one more');
    expect(drawn().length).toBeLessThan(60);
  });

  it('keeps the toggles of a message drawn again after scrolling away and back', async () => {
    const messages = many(400).map((m) => (m.role === 'assistant' ? { ...m, process: ['⚙ step'] } : m));
    const root = await draw({ messages });
    const log = root.querySelector('.chat-log') as HTMLElement;
    Object.defineProperty(log, 'scrollHeight', { configurable: true, get: () => 50_000 });
    Object.defineProperty(log, 'clientHeight', { configurable: true, get: () => 600 });
    await scrolled(root, 0);
    const first = () => root.querySelector('[data-row="1"] .chat-trace-toggle') as HTMLElement;
    await act(async () => {
      first().click();
    });
    expect(root.querySelector('[data-row="1"] .chat-trace-body')).toBeNull();
    await scrolled(root, 20_000);
    expect(root.querySelector('[data-row="1"]')).toBeNull();
    await scrolled(root, 0);
    expect(root.querySelector('[data-row="1"] .chat-trace-body')).toBeNull();
  });
});

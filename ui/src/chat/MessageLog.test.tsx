import { beforeEach, describe, expect, it } from 'vitest';
import { act } from 'preact/test-utils';
import { render } from 'preact';
import { setLocale, translate } from '../shell/copy';
import { mount } from '../test-support/fake-shell';
import type { ChatMessage } from './history';
import { MessageLog, type MessageLogProps } from './MessageLog';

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

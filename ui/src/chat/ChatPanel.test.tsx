import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { render } from 'preact';
import { act } from 'preact/test-utils';
import { setLocale, translate } from '../shell/copy';
import { installShell, mount, removeShell, settle, typeInto, unmount } from '../test-support/fake-shell';
import { ChatPanel, canvas_drag_width, chat_columns, rail_drag_width } from './ChatPanel';
import { read_chat_start_ahead } from './start-reads';

beforeEach(() => setLocale('en'));
afterEach(() => removeShell());

const AGENTS = [
  { id: 'Hermes', name: 'Master', master: true },
  { id: 'writer', name: 'Writer', master: false },
];

function deferred<T>() {
  let resolve!: (v: T) => void;
  const promise = new Promise<T>((r) => (resolve = r));
  return { promise, resolve };
}

async function panel(answers: Record<string, unknown>) {
  const shell = installShell({
    load_chat_history: {},
    save_chat_history: null,
    load_settings: { chatRailPx: 500, chatCanvasPx: 200 },
    save_settings: null,
    get_chat_reasoning: { ok: true, thinking: true, effort: 'high' },
    load_skill_display: { version: 1, skills: {} },
    llm_cancel_plain_chat: { ok: true },
    ...answers,
  });
  const busy: boolean[] = [];
  const agents: string[] = [];
  const root = await mount(
    <ChatPanel
      parked={false}
      agents={AGENTS}
      agentId="Hermes"
      gatewayOnline
      gatewayHint="ok"
      onConversationAgent={(id) => agents.push(id)}
      onBusyChange={(b) => busy.push(b)}
    />,
  );
  await settle();
  return { shell, root, busy, agents };
}

async function press(el: Element, key: string) {
  await act(async () => {
    el.dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true }));
  });
}

describe('the chat panel', () => {
  it('sends on Enter, shows the live trace, then the answer as text', async () => {
    const reply = deferred<unknown>();
    const { shell, root, busy, agents } = await panel({ hermes_chat_completions: () => reply.promise });
    expect(agents).toEqual(['Hermes']);
    const area = root.querySelector('.chat-input-row textarea')!;
    await typeInto(area, 'hello');
    await press(area, 'Enter');
    await settle();
    const args = shell.argsOf('hermes_chat_completions')[0];
    const event = `hermes-chat-${args.requestId}`;
    await act(async () => {
      shell.emit(event, { event: 'hermes.tool.progress', data: JSON.stringify({ tool: 'terminal', command: 'ls' }) });
      shell.emit(event, { event: 'reasoning', data: JSON.stringify({ choices: [{ delta: { reasoning_content: 'pondering' } }] }) });
    });
    await settle();
    const live = root.querySelector('.chat-trace.live')!.textContent!;
    expect(live).toContain('⚙ terminal: ls');
    expect(live).toContain('pondering');
    expect(root.querySelector('.chat-stop')).not.toBeNull();
    expect(root.querySelectorAll('.chat-msg.assistant:not(.live) .chat-bubble')).toHaveLength(0);
    reply.resolve({ ok: true, content: '<img src=x onerror=alert(1)> done', thinking: '' });
    await settle(10);
    const bubble = root.querySelector('.chat-msg.assistant .chat-bubble')!;
    expect(bubble.textContent).toBe('<img src=x onerror=alert(1)> done');
    expect(bubble.querySelector('img')).toBeNull();
    expect(busy).toEqual([false, true, false]);
    expect(args.modelOptions).toEqual({ reasoning: { enabled: true, effort: 'high' }, reasoning_effort: 'high' });
    await unmount(root);
  });

  it('draws its conversation and composer before any frame when its reads were asked for ahead and answered', async () => {
    installShell({
      load_chat_history: {},
      load_settings: {},
      get_chat_reasoning: { ok: true, thinking: true, effort: 'high' },
      load_skill_display: { version: 1, skills: {} },
    });
    read_chat_start_ahead();
    await settle();
    const root = document.createElement('div');
    document.body.appendChild(root);
    // No act() and no timer: only the page's microtasks run, as within the office's first drawing.
    render(<ChatPanel parked={false} agents={AGENTS} agentId="Hermes" gatewayOnline={false} gatewayHint="" onConversationAgent={() => {}} />, root);
    for (let i = 0; i < 20; i++) await Promise.resolve();
    expect(root.querySelector('.chat-loading')).toBeNull();
    expect(root.querySelector('.chat-input-row textarea')).not.toBeNull();
    await unmount(root);
  });

  it('gives a narrow field the short hint and a wide one the full hint', async () => {
    const observed: { callback: ResizeObserverCallback; target?: Element }[] = [];
    const saved = globalThis.ResizeObserver;
    globalThis.ResizeObserver = class {
      constructor(callback: ResizeObserverCallback) {
        observed.push({ callback });
      }
      observe(target: Element) {
        observed[observed.length - 1].target = target;
      }
      unobserve() {}
      disconnect() {}
    } as unknown as typeof ResizeObserver;
    try {
      const { root } = await panel({});
      const area = root.querySelector('.chat-input-row textarea') as HTMLTextAreaElement;
      const field = observed.find((o) => o.target === area)!;
      for (const [width, hint] of [
        [300, 'chat.placeholder_short'],
        [640, 'chat.placeholder'],
      ] as const) {
        await act(async () => {
          field.callback([{ contentRect: { width } } as ResizeObserverEntry], {} as ResizeObserver);
        });
        expect(area.placeholder).toBe(translate(hint));
      }
      await unmount(root);
    } finally {
      globalThis.ResizeObserver = saved;
    }
  });

  it('ignores a stored rail width out of range and keeps a good canvas width', async () => {
    const { root } = await panel({});
    const columns = (root.querySelector('.chat-columns') as HTMLElement).style.gridTemplateColumns;
    expect(columns).toMatch(/^168px 6px minmax\(0(px)?, 200px\) 6px /);
    await unmount(root);
  });

  it('is used from the keyboard: conversation rows are buttons, Escape closes the + menu, Tab stays in a dialog', async () => {
    const { root } = await panel({});
    await act(async () => (root.querySelector('.chat-new') as HTMLButtonElement).click());
    const rows = () => Array.from(root.querySelectorAll<HTMLButtonElement>('.chat-row button.chat-row-title'));
    expect(rows()).toHaveLength(2);
    const other = rows().find((b) => !b.closest('.chat-row')!.classList.contains('active'))!;
    await act(async () => other.click());
    expect(other.closest('.chat-row')!.classList.contains('active')).toBe(true);
    expect(other.getAttribute('aria-current')).toBe('true');

    const plus = root.querySelector('.chat-plus') as HTMLButtonElement;
    await act(async () => plus.click());
    expect(root.querySelector('.chat-menu')).not.toBeNull();
    await press(root.querySelector('.chat-menu button')!, 'Escape');
    expect(root.querySelector('.chat-menu')).toBeNull();
    expect(document.activeElement).toBe(plus);

    const add = root.querySelector('.chat-add-channel') as HTMLButtonElement;
    add.focus();
    await act(async () => add.click());
    const dialog = root.querySelector('.chat-dialog')!;
    const controls = Array.from(dialog.querySelectorAll<HTMLElement>('input, button'));
    expect(document.activeElement).toBe(controls[0]);
    controls.at(-1)!.focus();
    await act(async () => {
      window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Tab', bubbles: true }));
    });
    expect(document.activeElement).toBe(controls[0]);
    await act(async () => {
      window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Tab', shiftKey: true, bubbles: true }));
    });
    expect(document.activeElement).toBe(controls.at(-1));
    await press(controls[0], 'Escape');
    expect(root.querySelector('.chat-dialog')).toBeNull();
    expect(document.activeElement).toBe(add);
    await unmount(root);
  });

  it('merging one ticked conversation asks for two and changes nothing', async () => {
    const { shell, root } = await panel({});
    const saves = shell.argsOf('save_chat_history').length;
    await act(async () => {
      (root.querySelector('.chat-row input') as HTMLInputElement).click();
    });
    await act(async () => {
      (root.querySelector('.chat-merge') as HTMLButtonElement).click();
    });
    expect(root.querySelector('.chat-status')!.textContent).toBe(translate('chat.merge_need_two'));
    expect(shell.argsOf('save_chat_history')).toHaveLength(saves);
    await unmount(root);
  });

  it.each([
    [500, 300, 200],
    [50, 1000, 120],
    [300, 1000, 300],
    [500, 1000, 420],
  ])('a rail drag to %d in a %d-pixel panel gives %d', (offset, panelWidth, width) => {
    expect(rail_drag_width(offset, panelWidth)).toBe(width);
  });

  it('bounds the canvas drag', () => {
    expect([canvas_drag_width(320, -400), canvas_drag_width(320, 100), canvas_drag_width(320, 900)]).toEqual([180, 420, 720]);
  });

  it.each([
    // a wide panel: rail, canvas at its stored width, conversation
    [1100, 168, 320, true, false, true],
    // beside a docked station at the least window: no room for a useful canvas
    [454, 168, 320, true, false, false],
    [168 + 12 + 280 + 159, 168, 320, true, false, false],
    [168 + 12 + 280 + 160, 168, 320, true, false, true],
    // the authorisation panel takes its share before the canvas
    [168 + 12 + 280 + 160, 168, 320, true, true, false],
    // switched off, or not yet measured (the canvas as stored)
    [1100, 168, 320, false, false, false],
    [0, 168, 320, true, false, true],
  ])('panel %d px, rail %d, canvas %d (on %j, auth %j): canvas drawn %j', (width, rail, canvas, on, auth, shown) => {
    const layout = chat_columns(width, rail, canvas, on, auth);
    expect(layout.canvasShown).toBe(shown);
    expect(layout.columns.includes(`minmax(0, ${canvas}px)`)).toBe(shown);
    expect(layout.columns.startsWith(`${rail}px 6px `)).toBe(true);
    expect(layout.columns).toContain('minmax(min(280px, 50%), 1fr)');
    expect(layout.columns.endsWith('minmax(220px, 280px)')).toBe(auth);
  });
});

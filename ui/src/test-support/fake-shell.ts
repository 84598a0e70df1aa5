// A stand-in for the native shell's channel in interface tests: each command answers from a
// table (a value, a function of the arguments, or a thrown rejection), and every call is kept.
import { render, type ComponentChild } from 'preact';
import { act } from 'preact/test-utils';

export type Answer = unknown | ((args: Record<string, unknown>) => unknown);

export interface FakeShell {
  calls: { name: string; args: Record<string, unknown> }[];
  /** The arguments of every call of one command, in order. */
  argsOf(name: string): Record<string, unknown>[];
  names(): string[];
  answers: Record<string, Answer>;
  /** Delivers a native event to the page's current listeners of that name. */
  emit(name: string, payload: unknown): void;
  /** How many page listeners a named event has at the moment. */
  listeners(name: string): number;
}

/** A rejection as the shell gives it: the native error text. */
export const rejectWith = (text: string) => () => {
  throw new Error(text);
};

export function installShell(answers: Record<string, Answer> = {}): FakeShell {
  const subscribers = new Map<number, { name: string; fn: (envelope: { event: string; payload: unknown }) => void }>();
  let nextId = 1;
  const fake: FakeShell = {
    calls: [],
    answers,
    argsOf: (name) => fake.calls.filter((c) => c.name === name).map((c) => c.args),
    names: () => fake.calls.map((c) => c.name),
    emit: (name, payload) => {
      for (const s of [...subscribers.values()]) if (s.name === name) s.fn({ event: name, payload });
    },
    listeners: (name) => [...subscribers.values()].filter((s) => s.name === name).length,
  };
  window.__QV__ = {
    invoke: async (name: string, payload?: unknown) => {
      const args = (payload ?? {}) as Record<string, unknown>;
      fake.calls.push({ name, args });
      if (!(name in fake.answers)) throw new Error(`command ${name} is not available yet in this build`);
      const answer = fake.answers[name];
      return typeof answer === 'function' ? await (answer as (a: Record<string, unknown>) => unknown)(args) : answer;
    },
    listen: async (name, fn) => {
      const id = nextId++;
      subscribers.set(id, { name, fn });
      return id;
    },
    unlisten: async (_name, id) => {
      subscribers.delete(id);
    },
  };
  return fake;
}

export function removeShell(): void {
  delete window.__QV__;
}

/** Lets pending replies and the redraws they cause run to the end. */
export async function settle(rounds = 5): Promise<void> {
  for (let i = 0; i < rounds; i++) {
    await act(async () => {
      await new Promise((resolve) => setTimeout(resolve, 0));
    });
  }
}

/** Renders into a fresh container attached to the document. */
export async function mount(node: ComponentChild): Promise<HTMLElement> {
  const root = document.createElement('div');
  document.body.appendChild(root);
  await act(async () => {
    render(node, root);
  });
  return root;
}

export async function unmount(root: HTMLElement): Promise<void> {
  await act(async () => {
    render(null, root);
  });
  root.remove();
}

/** Types into an input as the user would: the value, then an input event. */
export async function typeInto(el: Element | null, value: string): Promise<void> {
  const input = el as HTMLInputElement;
  await act(async () => {
    input.value = value;
    input.dispatchEvent(new Event('input', { bubbles: true }));
  });
}

export async function click(el: Element | null): Promise<void> {
  await act(async () => {
    (el as HTMLElement).click();
  });
}

/** The first element whose trimmed text is exactly `text`. */
export function byText(root: ParentNode, selector: string, text: string): HTMLElement | null {
  return Array.from(root.querySelectorAll<HTMLElement>(selector)).find((e) => e.textContent?.trim() === text) ?? null;
}

/** A promise with its resolve function, for replies the test releases when it wants. */
export function deferred<T>(): { promise: Promise<T>; resolve: (v: T) => void } {
  let resolve!: (v: T) => void;
  const promise = new Promise<T>((r) => (resolve = r));
  return { promise, resolve };
}

/** Chooses an option of a select as the user would: the value, then a change event. */
export async function choose(el: Element | null, value: string): Promise<void> {
  const select = el as HTMLSelectElement;
  await act(async () => {
    select.value = value;
    select.dispatchEvent(new Event('change', { bubbles: true }));
  });
}

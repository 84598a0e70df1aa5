import { describe, expect, it } from 'vitest';
import { FRAME_MS, FrameClock, type Timers } from './frame-clock';

/** Timers on a clock the test moves; `runs` lists when the work ran and the rest it was given. */
function harness(answers: number[]) {
  let now = 1000;
  let nextId = 1;
  let hidden = false;
  const pending = new Map<number, { at: number; cb: () => void }>();
  const timers: Timers = {
    setTimeout: (cb, ms) => {
      pending.set(nextId, { at: now + Math.max(0, ms), cb });
      return nextId++;
    },
    clearTimeout: (id) => void pending.delete(id),
    now: () => now,
    hidden: () => hidden,
  };
  const runs: [number, number][] = [];
  const clock = new FrameClock((at, planned) => {
    runs.push([Math.round(at - 1000), Math.round(planned)]);
    return answers.length ? answers.shift()! : Infinity;
  }, timers);
  return {
    clock,
    runs,
    pending,
    hide: (h: boolean) => (hidden = h),
    /** Moves the clock to `to` ms after the start, firing timers as they come due. */
    until(to: number) {
      for (;;) {
        const next = [...pending.entries()].sort((a, b) => a[1].at - b[1].at)[0];
        if (!next || next[1].at > 1000 + to) break;
        pending.delete(next[0]);
        now = next[1].at;
        next[1].cb();
      }
      now = 1000 + to;
    },
  };
}

describe('the frame clock', () => {
  it('runs the work at the first display frame at or after its picture changes, once a frame at most, and not at all for Infinity', () => {
    // Display frames fall every 1000/60 ms of the clock: at 0, 16.7, 33.3 ... 150, 166.7, 183.3 ... 483.3 ms after the start.
    const h = harness([140, 5, 0, 300, Infinity]);
    h.clock.start();
    h.until(1000);
    expect(h.runs).toEqual([
      [0, 0],
      [150, 140],
      [167, Math.round(FRAME_MS)],
      [183, Math.round(FRAME_MS)],
      [483, 300],
    ]);
    expect(h.pending.size).toBe(0);
  });

  it('a poke runs the work a frame after its last run at the latest, and keeps the rest it cut short', () => {
    const h = harness([2000, 2000, 2000]);
    h.clock.start();
    h.until(5);
    h.clock.poke();
    h.until(600);
    h.clock.poke();
    h.until(700);
    expect(h.runs.map((r) => r[0])).toEqual([0, 17, 600]);
    expect(h.runs.map((r) => r[1])).toEqual([0, 2000, 2000]);
  });

  it('settles a long rest before input, so that the input counts from then; a short one is left to run', () => {
    const h = harness([2000, 10, 2000]);
    h.clock.start();
    h.until(500);
    h.clock.settle();
    expect(h.runs.map((r) => r[0])).toEqual([0, 500]);
    h.clock.settle();
    expect(h.runs.length).toBe(2);
  });

  it('does not run while the page is hidden; the page shown again pokes it', () => {
    const h = harness([100, 100, 100]);
    h.clock.start();
    h.until(0);
    h.hide(true);
    h.until(1000);
    expect(h.runs.map((r) => r[0])).toEqual([0]);
    h.hide(false);
    h.clock.poke();
    h.until(1000);
    expect(h.runs.map((r) => r[0])).toEqual([0, 1000]);
  });

  it('stops', () => {
    const h = harness([50, 50]);
    h.clock.start();
    h.until(10);
    h.clock.stop();
    h.clock.poke();
    h.until(1000);
    expect(h.runs.length).toBe(1);
  });
});

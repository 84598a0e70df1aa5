import { describe, expect, it } from 'vitest';
import { PetBehaviour, type StageSurface } from './behaviour';
import { meditationLayout } from './meditation-layout';
import type { FrameSets } from './sprites';

const set = (name: string, n = 4) => Array.from({ length: n }, (_, i) => `${name}${i + 1}`);
const FRAMES: FrameSets = {
  idle: set('idle'),
  walkEast: set('east'),
  walkWest: set('west'),
  chase: set('chase'),
  catch: set('catch'),
  mouseRun: set('run'),
  mouseStartled: set('startled'),
  sleep: set('sleep'),
  wake: set('wake'),
  bubble: set('bubble'),
  pop: set('pop'),
};

type Call = [string, ...unknown[]];

/** A seeded uniform source, so that runs repeat exactly. */
function seeded(seed: number) {
  let s = seed >>> 0;
  return () => {
    s = (s * 1664525 + 1013904223) >>> 0;
    return s / 4294967296;
  };
}

function harness(opts: { width?: number; height?: number; random?: () => number; rig?: boolean; frames?: FrameSets } = {}) {
  const calls: Call[] = [];
  const latest = new Map<string, Call>();
  const size = { width: opts.width ?? 300, height: opts.height ?? 96 };
  const flags = { working: false, meditating: false };
  const record = (op: string) => (...args: unknown[]) => {
    const call: Call = [op, ...args];
    calls.push(call);
    latest.set(op, call);
  };
  const stage: StageSurface = {
    width: () => size.width,
    height: () => size.height,
    rigReady: () => opts.rig === true,
    showPet: record('pet'),
    showMouse: record('mouse'),
    hideMouse: record('hideMouse'),
    showBubble: record('bubble'),
    showDream: record('dream'),
    clearDream: record('clearDream'),
    showDreamClip: record('clip'),
    layoutMeditation: record('layout'),
  };
  let now = 1000;
  const b = new PetBehaviour(stage, opts.frames ?? FRAMES, () => flags, opts.random ?? (() => 0.5), now);
  const h = {
    b,
    calls,
    flags,
    size,
    /** Runs display frames of `dt` for `ms`; `each` sees the behaviour after every frame. */
    run(ms: number, dt = 10, each?: (elapsed: number) => void) {
      for (let t = dt; t <= ms; t += dt) {
        now += dt;
        b.frame(now);
        each?.(t);
      }
    },
    mark: () => calls.length,
    since: (mark: number, op?: string) => calls.slice(mark).filter((c) => !op || c[0] === op),
    last: (op: string) => latest.get(op),
  };
  return h;
}

/** Runs until `done` holds (frames of 10), answering the time it took. */
function until(h: ReturnType<typeof harness>, done: () => boolean, limit = 60000): number {
  let elapsed = 0;
  while (!done()) {
    if (elapsed >= limit) throw new Error('never happened');
    h.run(10);
    elapsed += 10;
  }
  return elapsed;
}

describe('free: standing, wandering, following the pointer', () => {
  it('starts in the middle, standing on idle frame 1 with the mouse hidden', () => {
    const h = harness({ width: 300 });
    expect(h.calls).toEqual([['pet', 'idle1', false, 106, 0, 0, 'idle', false], ['hideMouse']]);
    expect(h.b.mouseX).toBe(300);
  });

  it.each([
    ['to the right', 250, 206, false, 'east'],
    ['to the left', 30, 0, true, 'west'],
  ])('walks %s until its middle is under a resting pointer, then stands facing east', (_label, pointer, target, west, frames) => {
    const h = harness({ width: 300 });
    h.b.pointerMove(pointer);
    const mark = h.mark();
    const took = until(h, () => !h.b.moving && h.b.x === target);
    expect(took).toBeGreaterThanOrEqual((Math.abs(target - 106) - 4) / 0.092 - 10);
    expect(took).toBeLessThanOrEqual(Math.abs(target - 106) / 0.092 + 10);
    const walking = h.since(mark, 'pet').filter((c) => c[6] === 'walk');
    expect(walking.every((c) => c[2] === west && String(c[1]).startsWith(frames))).toBe(true);
    expect(h.last('pet')).toEqual(['pet', 'idle1', false, target, 0, 0, 'idle', false]);
    h.run(20000);
    expect([h.b.x, h.b.moving]).toEqual([target, false]);
  });

  it('goes on to the last target at wandering pace when the pointer leaves mid-walk', () => {
    const h = harness({ width: 300 });
    h.b.pointerMove(250);
    h.run(200);
    const x = h.b.x;
    h.b.pointerLeave();
    h.run(100);
    expect(h.b.x - x).toBeCloseTo(3.8, 6);
    until(h, () => !h.b.moving);
    expect(h.b.x).toBe(206);
  });

  it.each([
    ['a spot far enough away', [0.5, 0.9], 2000 + 0.5 * 4000, 0.9 * 212],
    ['a spot within 24 in the left half: the right edge', [0.0, 0.45], 2000, 212],
    ['a spot within 24 in the right half: the left edge', [0.0, 0.55], 2000, 0],
  ])('after standing it wanders at 38 to %s', (_label, draws, wait, target) => {
    const queue = [...draws];
    const h = harness({ width: 300, random: () => queue.shift() ?? 0.5 });
    const took = until(h, () => h.b.moving);
    expect(took).toBeGreaterThanOrEqual(wait);
    expect(took).toBeLessThan(wait + 20);
    expect(h.b.target).toBeCloseTo(target, 9);
    const first = h.last('pet')!;
    expect(first.slice(1, 3)).toEqual([target < 106 ? 'west1' : 'east1', target < 106]);
    h.run(1000);
    expect(Math.abs(h.b.x - 106)).toBeCloseTo(38 - 38 * 0.01, 0);
  });

  it.each([
    ['a stage with less than 8 of room keeps the pet standing', 95, 3.5],
    ['a stage narrower than the pet pins it at the left edge', 60, 0],
  ])('%s', (_label, width, x) => {
    const h = harness({ width });
    h.run(10000);
    h.b.pointerMove(500);
    h.run(3000);
    expect([h.b.x, h.b.moving]).toEqual([Math.min(x, Math.max(0, width - 88)), false]);
  });
});

describe('chase and catch', () => {
  it('a mouse comes in at an edge and runs; the pet follows at 72 and cannot pounce within 280', () => {
    const h = harness({ width: 200, random: () => 0.2 });
    h.flags.working = true;
    h.run(10);
    expect(h.calls.find((c) => c[0] === 'mouse')).toEqual(['mouse', 'run1', false, 0, 0, true]);
    expect(h.b.chaseActive).toBe(true);
    h.run(260);
    expect(h.b.catchActive).toBe(false);
    expect(h.b.x).toBeCloseTo(56 - 72 * 0.27, 6);
    until(h, () => h.b.catchActive);
  });

  it('a pounce lasts 1530: crouch, leap, delight, seated, while the mouse hops to the pet\'s back and flees', () => {
    const h = harness({ width: 200, random: () => 0.2 });
    h.flags.working = true;
    until(h, () => h.b.catchActive);
    const west = h.b.facingWest;
    const start = h.b.mouseX;
    expect(h.last('pet')).toEqual(['pet', 'catch1', west, h.b.x, 0, 0, 'catch', true]);
    const phases: string[] = [];
    const lifts: number[] = [];
    const fleeing: number[] = [];
    let lastEscapeX = start;
    let previousX = start;
    const took = until(h, () => {
      const pet = h.last('pet')!;
      if (h.b.catchActive && pet[1] !== phases[phases.length - 1]) phases.push(String(pet[1]));
      const mouse = h.last('mouse')!;
      if (String(mouse[1]).startsWith('startled')) {
        lifts.push(Number(mouse[4]));
        lastEscapeX = h.b.mouseX;
      } else if (lifts.length && h.b.mouseX > 0 && h.b.mouseX < 148) fleeing.push(Math.abs(h.b.mouseX - previousX));
      previousX = h.b.mouseX;
      return !h.b.catchActive;
    });
    expect(took).toBe(1530);
    expect(phases).toEqual(['catch1', 'catch2', 'catch3', 'catch4']);
    expect([...new Set(lifts)]).toEqual([3, 20, 16, 2]);
    expect(Math.abs(lastEscapeX - start)).toBeGreaterThan(40);
    expect(lastEscapeX > start).toBe(west);
    // The escape ends 910 after the leap, 380 before the pounce ends; then the mouse flees at 96.
    expect(fleeing.length).toBeGreaterThan(20);
    for (const step of fleeing.slice(1)) expect(step).toBeCloseTo(0.96, 6);
    expect(h.b.fleeTime).toBeGreaterThan(0);
    // Set to 1600 as the catch ends, the cool-down already counts that frame.
    expect(h.b.catchCooldown).toBe(1590);
    h.run(1580);
    expect(h.b.catchActive).toBe(false);
  });

  it.each([
    ['drawn from sprites, the crouch sinks 2 and the leap jumps 10 forward and 3 up', false, [[0, 2], [10, -3], [0, 0], [0, 0]]],
    ['drawn from the rig, the figure is left where it is', true, [[0, 0], [0, 0], [0, 0], [0, 0]]],
  ])('%s', (_label, rig, offsets) => {
    const h = harness({ width: 200, random: () => 0.2, rig });
    h.flags.working = true;
    until(h, () => h.b.catchActive);
    const seen = new Map<string, number[]>();
    until(h, () => {
      const pet = h.last('pet')!;
      if (h.b.catchActive) seen.set(String(pet[1]), [Number(pet[4]) * (pet[2] ? -1 : 1) || 0, Number(pet[5]) || 0]);
      return !h.b.catchActive;
    });
    expect(['catch1', 'catch2', 'catch3', 'catch4'].map((f) => seen.get(f) ?? [0, 0])).toEqual(offsets);
  });

  it.each([1, 2, 3])('with seed %i, pounces never come within 1600 of each other and everyone stays on the stage', (seed) => {
    const h = harness({ width: 240, random: seeded(seed) });
    h.flags.working = true;
    let ended = -Infinity;
    let closest = Infinity;
    let catches = 0;
    let wasCatching = false;
    const pet = [Infinity, -Infinity];
    const mouse = [Infinity, -Infinity];
    h.run(20000, 10, (t) => {
      if (h.b.catchActive && !wasCatching) {
        catches++;
        closest = Math.min(closest, t - ended);
      }
      if (!h.b.catchActive && wasCatching) ended = t;
      wasCatching = h.b.catchActive;
      pet[0] = Math.min(pet[0], h.b.x);
      pet[1] = Math.max(pet[1], h.b.x);
      mouse[0] = Math.min(mouse[0], h.b.mouseX);
      mouse[1] = Math.max(mouse[1], h.b.mouseX);
    });
    expect(catches).toBeGreaterThan(2);
    // Set to 1600 as a catch ends, the cool-down already counts that frame.
    expect(closest).toBeGreaterThanOrEqual(1590);
    expect(pet[0]).toBeGreaterThanOrEqual(0);
    expect(pet[1]).toBeLessThanOrEqual(152);
    expect(mouse[0]).toBeGreaterThanOrEqual(0);
    expect(mouse[1]).toBeLessThanOrEqual(188);
  });

  it('when the work ends the mouse is hidden and the pet stands where it is', () => {
    const h = harness({ width: 200, random: () => 0.2 });
    h.flags.working = true;
    h.run(500);
    const x = h.b.x;
    h.flags.working = false;
    const mark = h.mark();
    h.run(10);
    expect(h.since(mark).slice(0, 2)).toEqual([['hideMouse'], ['pet', 'idle1', false, x, 0, 0, 'idle', false]]);
  });
});

describe('meditation', () => {
  it('places the pet and the bubble as a centred group (the worked example of a 300 x 96 stage)', () => {
    expect(meditationLayout(300, 96)).toEqual({
      petX: 78.703125,
      bubble: { size: 69, left: 141.671875, bottom: 27 },
      clip: { width: 48, height: 32, left: 11, top: 6 },
      buddySize: 26,
      mouseSize: 16,
    });
  });

  it('wins over work: the mouse never shows, and a catch in progress ends at once', () => {
    const h = harness({ width: 200, random: () => 0.2 });
    h.flags.working = true;
    until(h, () => h.b.catchActive);
    h.flags.meditating = true;
    const mark = h.mark();
    h.run(10);
    expect(h.b.chaseActive || h.b.catchActive).toBe(false);
    expect(h.since(mark)[0]).toEqual(['hideMouse']);
    expect(h.b.x).toBe(meditationLayout(200, 96).petX);
    h.run(8000);
    expect(h.since(mark, 'mouse')).toEqual([]);
  });

  it('sleeps 1000 without a bubble, grows it over 880, then dreams; the pet changes frame every 200, the buddy every 95', () => {
    const h = harness({ width: 300 });
    h.flags.meditating = true;
    h.run(10);
    h.run(990);
    expect(h.since(0, 'bubble')).toEqual([]);
    h.run(10);
    expect(h.last('bubble')).toEqual(['bubble', 'bubble1']);
    const growth = h.mark();
    until(h, () => h.b.phase === 'dream');
    const frames = h.since(growth, 'bubble').map((c) => c[1]);
    expect(frames.filter((f, i) => f !== frames[i - 1])).toEqual(['bubble1', 'bubble2', 'bubble3', 'bubble4']);
    expect(h.since(growth, 'bubble').length).toBeGreaterThanOrEqual(87);
    expect(h.last('clip')).toEqual(['clip', true]);
    // Times at which the sleeping pet's frame and the buddy's chase frame change.
    const petChanges: number[] = [];
    const buddyChanges: number[] = [];
    let pet = '';
    let buddy = '';
    h.run(3000, 10, (t) => {
      const p = String(h.last('pet')![1]);
      const d = String(h.last('dream')![1]);
      if (p !== pet) petChanges.push(t);
      if (d !== buddy && d.startsWith('chase') && buddy.startsWith('chase')) buddyChanges.push(t);
      pet = p;
      buddy = d;
    });
    const gaps = (times: number[]) => new Set(times.slice(2).map((t, i) => t - times[i + 1]));
    expect(gaps(petChanges)).toEqual(new Set([200]));
    expect(buddyChanges.length).toBeGreaterThan(4);
    for (const gap of gaps(buddyChanges)) expect([90, 100].includes(gap) || gap > 1000).toBe(true);
  });

  it('a press before the bubble appeared bursts it at once; the pet wakes over 1380 and starts over', () => {
    const h = harness({ width: 300 });
    h.flags.meditating = true;
    h.run(500);
    expect(h.b.press()).toBe(true);
    expect(h.last('bubble')).toEqual(['bubble', 'pop1']);
    const pop = h.mark();
    const popTook = until(h, () => h.b.phase === 'wake');
    expect(popTook).toBe(380);
    expect(h.since(pop, 'bubble').map((c) => c[1]).filter((f, i, a) => f !== a[i - 1])).toEqual(['pop1', 'pop2', 'pop3', 'pop4']);
    expect(h.last('pet')).toEqual(['pet', 'wake2', false, h.b.x, 0, 0, 'wake', true]);
    expect([h.b.press(), h.b.phase]).toEqual([true, 'wake']);
    const wake = h.mark();
    const wakeTook = until(h, () => h.b.phase === 'sleep');
    expect(wakeTook).toBe(1380);
    expect(h.since(wake, 'pet').map((c) => c[1]).filter((f, i, a) => f !== a[i - 1])).toEqual(['wake2', 'wake3', 'wake4', 'sleep1']);
    expect(h.b.bubbleDelay).toBe(1000);
  });

  it('a press while not meditating does nothing', () => {
    const h = harness();
    const mark = h.mark();
    expect(h.b.press()).toBe(false);
    expect(h.since(mark)).toEqual([]);
  });

  it.each([
    ['stands', false, ['pet', 'idle1']],
    ['chases', true, ['mouse', 'run1']],
  ])('leaving meditation during the wake clears the bubble and the pet %s', (_label, working, expected) => {
    const h = harness({ width: 300, random: () => 0.2 });
    h.flags.meditating = true;
    h.run(100);
    h.b.press();
    until(h, () => h.b.phase === 'wake');
    h.flags.meditating = false;
    h.flags.working = working;
    const mark = h.mark();
    h.run(10);
    const after = h.since(mark);
    expect(after[0]).toEqual(['clearDream']);
    expect(after.find((c) => c[0] === expected[0])?.slice(0, 2)).toEqual(expected);
    expect(h.b.meditationActive).toBe(false);
  });

  it('follows a resizing stage: the group stays centred on every frame', () => {
    const h = harness({ width: 300 });
    h.flags.meditating = true;
    h.run(1500);
    h.size.width = 420;
    h.run(10);
    expect(h.last('layout')).toEqual(['layout', meditationLayout(420, 96)]);
    expect(h.last('pet')?.[3]).toBe(meditationLayout(420, 96).petX);
  });

  it('the dream: the buddy chases the small mouse inside the clip and pounces in four fixed jumps', () => {
    const h = harness({ width: 300 });
    h.flags.meditating = true;
    until(h, () => h.b.phase === 'dream');
    const clip = meditationLayout(300, 96).clip.width;
    let pounced = false;
    const lifts = new Set<number>();
    h.run(12000, 10, () => {
      const d = h.last('dream')!;
      if (String(d[1]).startsWith('catch')) pounced = true;
      if (String(d[4]).startsWith('startled')) lifts.add(Number(d[7]));
      expect(Number(d[3])).toBeGreaterThanOrEqual(0);
      expect(Number(d[6])).toBeLessThanOrEqual(clip - 16);
    });
    expect(pounced).toBe(true);
    expect([...lifts].sort((a, b) => a - b)).toEqual([0.9, 1.35, 7.2, 9].sort((a, b) => a - b));
  });
});

describe('frames', () => {
  it('uses a pack\'s lists of any length for standing and walking', () => {
    const frames = { ...FRAMES, idle: set('packIdle', 2), walkEast: set('packEast', 6) };
    const h = harness({ width: 300, frames });
    h.run(600);
    expect(h.since(0, 'pet').map((c) => c[1]).filter((f, i, a) => f !== a[i - 1])).toEqual(['packIdle1', 'packIdle2', 'packIdle1', 'packIdle2', 'packIdle1']);
    h.b.pointerMove(290);
    h.run(1100);
    expect(new Set(h.since(0, 'pet').map((c) => c[1]).filter((f) => String(f).startsWith('packEast'))).size).toBe(6);
  });
});

describe('resting between changes', () => {
  // Display frames a little longer than 1000/60 ms, so that no change falls exactly on a frame.
  const FRAME = 16.7;
  /** What the stage shows of the pet and the mouse after the last call of each (pixels as placed). */
  function shown(h: ReturnType<typeof harness>, pictures: boolean) {
    const pet = h.last('pet')!;
    const mouse = h.last('mouse');
    const hidden = h.last('hideMouse');
    return JSON.stringify([pictures ? pet[1] : '', pet[2], Math.round(Number(pet[3]) + Number(pet[4])), pet[5], pet[6],
      mouse?.[1], mouse && Math.round(Number(mouse[3])), hidden && h.calls.lastIndexOf(hidden) > h.calls.lastIndexOf(mouse!)]);
  }

  // The same seeded pet twice for 40 s of display frames: once run at every frame, once only at
  // the first frame at or after the time `nextChange` named, as the stage's clock runs it (input
  // comes after a frame; a rest longer than a frame is first brought up to the moment, then the
  // next frame runs). At every frame both must show the same: a change the rested run misses or
  // shows late fails.
  it.each([
    ['wandering, sprites shown', true, []],
    ['wandering, the rig shown', false, []],
    ['following the pointer in and out', true, [[3000, 'move', 20], [5200, 'move', 260], [9000, 'leave'], [15000, 'move', 150], [15300, 'leave']]],
    ['standing under the pointer, then a chase and a meditation', false, [[2000, 'move', 140], [8000, 'working'], [14000, 'calm'], [18000, 'meditating'], [26000, 'calm']]],
  ] as const)('%s: a run that rests shows at every frame what a run of every frame shows', (_label, pictures, inputs) => {
    const every = harness({ width: 300, random: seeded(7) });
    const rested = harness({ width: 300, random: seeded(7) });
    const input = (h: ReturnType<typeof harness>, what: string, x?: number) => {
      if (what === 'move') h.b.pointerMove(x!);
      else if (what === 'leave') h.b.pointerLeave();
      else {
        h.flags.working = what === 'working';
        h.flags.meditating = what === 'meditating';
      }
    };
    let due = 0;
    let planned = 0;
    const run = (now: number) => {
      rested.b.frame(now, planned);
      const next = rested.b.nextChange(pictures);
      planned = Math.max(FRAME, next);
      due = now + planned;
    };
    for (let t = FRAME; t <= 40000; t += FRAME) {
      const now = 1000 + t;
      every.b.frame(now);
      if (now >= due - 1e-6) run(now);
      expect(shown(rested, pictures), `at ${Math.round(t)} ms`).toBe(shown(every, pictures));
      for (const [at, what, x] of inputs) {
        if (at <= t - FRAME || at > t) continue;
        if (due - now > FRAME) run(now);
        input(every, what, x);
        input(rested, what, x);
        due = Math.min(due, now + FRAME);
      }
    }
  });

  it('standing free, the next change is the end of the stand; with the pointer over it, none', () => {
    const h = harness({ width: 300, random: () => 0.25 });
    h.run(100);
    expect(h.b.nextChange(false)).toBeCloseTo(3000 - 100, 6);
    h.b.pointerMove(h.b.x + 44);
    h.run(20);
    expect(h.b.nextChange(false)).toBe(Infinity);
    expect(h.b.nextChange(true)).toBeLessThanOrEqual(140);
  });
});

import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';
import { parseAtlas } from './atlas';
import { Painter, drawOps, drawingKey, layoutCamera, type Context2D } from './draw';
import { RigPlayer, type LoadedRig, type Outfit } from './player';
import type { Skeleton } from './skeleton';

const folder = join(__dirname, '..', '..', '..', 'public', 'spine', 'office-crew');
const files: LoadedRig = {
  atlasText: readFileSync(join(folder, 'office-crew.atlas'), 'utf8'),
  json: JSON.parse(readFileSync(join(folder, 'office-crew.json'), 'utf8')),
  page: { page: true },
};

function player(outfit: Partial<Outfit> = {}, wanted = { name: 'idle', loop: true }) {
  return new RigPlayer(files, { body: 'zeltro', accessories: [], ...outfit }, wanted);
}

/** What each slot shows, and where the torso's cell lands in an 88-pixel canvas. */
function shown(p: RigPlayer) {
  const ops = drawOps(p.skeleton, layoutCamera(88, 88), 88, 88);
  return { regions: ops.map((o) => o.region.name), at: ops.map((o) => [o.m[4], o.m[5], o.m[0] * 160, o.m[3] * 160]) };
}

function at(p: RigPlayer, seconds: number) {
  p.advance(seconds);
  return shown(p);
}

describe('the generated rig', () => {
  it('holds the atlas and skeleton the stage expects', () => {
    const atlas = parseAtlas(files.atlasText);
    expect(atlas.pages.map((pg) => [pg.name, pg.width, pg.height])).toEqual([['office-crew.png', 2048, 2048]]);
    expect(atlas.pages[0].regions.length).toBe(134);
    expect(atlas.pages[0].regions.every((r) => r.width === 160 && r.height === 160 && r.degrees === 0)).toBe(true);
    const p = player();
    expect([p.data.hash, p.data.version]).toEqual(['quorvinelda-office-crew-v3', '4.2.33']);
    expect(p.data.slots.map((s) => s.name)).toEqual(['body', 'clothes', 'head', 'accessory']);
    expect(p.data.animations.map((a) => [a.name, a.duration])).toEqual([
      ['idle', 0.56], ['walk', 0.72], ['chase', 0.48], ['catch', 1.53], ['sleep', 0.8], ['wake', 0.8],
    ]);
  });

  it('stands the setup pose with the cell on the canvas bottom, 55 pixels wide, centred', () => {
    const p = player();
    expect(p.footOffset).toBeCloseTo(8.75, 9);
    expect(at(p, 0)).toEqual({
      regions: ['zeltro/body/idle_1', 'zeltro/head/idle_1'],
      at: [[16.5, 33, 55, 55], [16.5, 33, 55, 55]],
    });
  });

  it.each([
    ['idle', 0.28, true, ['zeltro/body/idle_3', 'zeltro/head/idle_3'], 0, -1.25],
    ['idle', 0.56 + 0.14, true, ['zeltro/body/idle_2', 'zeltro/head/idle_2'], 0, -0.625],
    ['walk', 0.12, true, ['zeltro/body/walk_1', 'zeltro/head/walk_1'], 0, -3.75],
    ['chase', 0.2, true, ['zeltro/body/chase_3', 'zeltro/head/chase_3'], 0, -(6 * 0.625 * 4) / 12],
    ['catch', 0.33, false, ['zeltro/body/catch_3', 'zeltro/head/catch_3'], 3.75, -1.875],
    ['catch', 2, false, ['zeltro/body/catch_4', 'zeltro/head/catch_4'], 0, 0],
    ['sleep', 0.4, true, ['zeltro/body/sleep_3', 'zeltro/head/sleep_3'], 0, -0.625],
    ['wake', 0.3, false, ['zeltro/body/sleep_1', 'zeltro/head/wake_3'], 0, 0],
  ])('%s at %ss shows %j moved by (%s, %s)', (name, time, loop, regions, dx, dy) => {
    const p = player({}, { name, loop });
    const { regions: r, at: where } = at(p, time);
    expect(r).toEqual(regions);
    expect(where[0][0]).toBeCloseTo(16.5 + dx, 6);
    expect(where[0][1]).toBeCloseTo(33 + dy, 6);
  });

  it('cross-fades the torso from idle into walk over 0.1 s, switching pictures at once', () => {
    const p = player();
    p.advance(0.28);
    expect(p.setAnim('walk', true, false)).toBe(true);
    const half = at(p, 0.05);
    expect(half.regions).toEqual(['zeltro/body/walk_1', 'zeltro/head/walk_1']);
    // idle at 0.33 lifts the torso by 2 - 2 * 0.05 / 0.28; walk at 0.05 lifts torso and hip by 1.25 each.
    const idleLift = 2 - (2 * 0.05) / 0.28;
    expect(half.at[0][1]).toBeCloseTo(33 - 0.625 * (0.5 * idleLift + 0.5 * 2.5), 6);
    expect(at(p, 0.06).at[0][1]).toBeCloseTo(33 - 0.625 * 2 * (3 * 0.11) / 0.12, 6);
  });

  it('asks nothing of an animation already playing, and refuses one it lacks', () => {
    const p = player({}, { name: 'chase', loop: true });
    p.advance(0.1);
    expect(p.setAnim('chase', true, false)).toBe(true);
    expect(p.state.current?.trackTime).toBeCloseTo(0.1, 9);
    expect(p.setAnim('chase', true, true)).toBe(true);
    expect(p.state.current?.trackTime).toBe(0);
    expect([p.setAnim('dance', true, false), p.hasAnim('dance'), p.current]).toEqual([false, false, 'chase']);
    expect(player({}, { name: 'dance', loop: true }).current).toBe('idle');
    expect(player({}, { name: 'catch', loop: true }).state.current?.loop).toBe(false);
  });

  it.each([
    ['zeltro in office clothes with a badge and a hat wears the hat', { clothes: 'office', accessories: ['accessories/badge', 'accessories/hat'] },
      ['zeltro/body/walk_3', 'clothes/office/zeltro/walk_3', 'zeltro/head/walk_3', 'accessories/hat/zeltro']],
    ['the intern in a hoodie repeats its idle drawings', { body: 'intern', clothes: 'clothes/hoodie', accessories: ['badge'] },
      ['intern/body/idle_3', 'clothes/hoodie/intern/idle_3', 'intern/head/idle_3', 'accessories/badge/intern']],
    ['clothes that name no style leave the slot empty', { body: 'coo', clothes: 'scarf', accessories: ['scarf'] },
      ['coo/body/idle_3', 'coo/head/idle_3']],
    ['a body the rig lacks wears the default skin and nothing else', { body: 'seal', clothes: 'hoodie', accessories: ['hat'] },
      ['zeltro/body/walk_3', 'zeltro/head/walk_3']],
  ])('%s', (_label, outfit, regions) => {
    expect(at(player(outfit, { name: 'walk', loop: true }), 0.4).regions).toEqual(regions);
  });

  it('redresses without a restart, the clothes following the next frame', () => {
    const p = player({}, { name: 'sleep', loop: true });
    p.advance(0.2);
    p.dress({ body: 'zeltro', clothes: 'hoodie', accessories: [] });
    expect(shown(p).regions).toEqual(['zeltro/body/idle_1', 'clothes/hoodie/zeltro/idle_1', 'zeltro/head/idle_1']);
    expect(at(p, 0).regions).toEqual(['zeltro/body/sleep_2', 'clothes/hoodie/zeltro/sleep_2', 'zeltro/head/sleep_2']);
  });
});

describe('painting', () => {
  function recorder(opaque?: { x: number; y: number; w: number; h: number }) {
    const calls: string[] = [];
    const context: Context2D = {
      canvas: { width: 88, height: 88 },
      imageSmoothingEnabled: false,
      imageSmoothingQuality: 'low',
      setTransform: () => {},
      clearRect: (...args: number[]) => calls.push(`clear:${args.join(',')}`),
      drawImage: (image: unknown, ...args: number[]) => calls.push(`${(image as { name: string }).name}:${args.join(',')}`),
    };
    if (opaque) {
      context.getImageData = (_x, _y, w, h) => {
        const data = new Uint8Array(w * h * 4);
        for (let y = opaque.y; y < opaque.y + opaque.h; y++) for (let x = opaque.x; x < opaque.x + opaque.w; x++) data[(y * w + x) * 4 + 3] = 255;
        return { data };
      };
    }
    return { calls, context };
  }

  function paintedPlayer(opaque?: { x: number; y: number; w: number; h: number }) {
    const target = recorder();
    const scaled: string[] = [];
    const painter = new Painter(target.context, { name: 'page' }, (w, h) => {
      scaled.push(`${w}x${h}`);
      return { image: { name: `scaled${scaled.length}` }, context: recorder(opaque).context };
    });
    const p = player();
    const frame = (dt: number) => {
      p.advance(dt);
      return painter.paint(drawOps(p.skeleton, layoutCamera(88, 88), 88, 88));
    };
    return { target, scaled, frame };
  }

  it('copies each region once scaled, at whole pixels, and skips frames that would draw the same', () => {
    const { target, scaled, frame } = paintedPlayer();
    expect(frame(0)).toBe(true);
    expect(target.calls).toEqual(['clear:0,0,88,88', 'scaled1:0,0,55,55,17,33,55,55', 'scaled2:0,0,55,55,17,33,55,55']);
    expect(frame(0.01)).toBe(false);
    expect(frame(0.13)).toBe(true);
    expect(target.calls.slice(3)).toEqual(['clear:17,32,55,56', 'scaled3:0,0,55,55,17,32,55,55', 'scaled4:0,0,55,55,17,32,55,55']);
    expect(scaled).toEqual(['55x55', '55x55', '55x55', '55x55']);
  });

  it('after the first frame clears and draws only where the figure was and is', () => {
    const { target, frame } = paintedPlayer({ x: 10, y: 4, w: 30, h: 51 });
    frame(0);
    frame(0.14);
    expect(target.calls.slice(3)).toEqual(['clear:27,36,30,52', 'scaled3:10,4,30,51,27,36,30,51', 'scaled4:10,4,30,51,27,36,30,51']);
  });
});

describe('poses ahead', () => {
  const FRAME = 16.7 / 1000;
  const drawing = (s: Skeleton) => drawingKey(drawOps(s, layoutCamera(88, 88), 88, 88), 88, 88);

  // Every animation as the stage plays it, and switches with cross-fades: run at every frame,
  // and run only at the first frame at or after the change `nextChange` names. Both must show
  // the same drawing at every frame.
  it.each([
    ['idle', true, []],
    ['walk', true, [[0.9, 'idle'], [2.1, 'walk'], [2.13, 'idle']]],
    ['chase', true, [[1.3, 'catch'], [2.5, 'chase']]],
    ['sleep', true, [[2, 'wake'], [3.5, 'sleep']]],
  ] as const)('%s: a player that rests between changes shows at every frame what one run every frame shows', (first, loop, switches) => {
    const every = player({}, { name: first, loop });
    const rested = player({}, { name: first, loop });
    const once = (name: string) => name === 'catch' || name === 'wake';
    let last = 0;
    let due = 0;
    for (let t = FRAME; t <= 5; t += FRAME) {
      for (const [at, name] of switches) {
        if (at > t - FRAME && at <= t) {
          every.setAnim(name, !once(name), false);
          rested.advance(t - FRAME - last);
          last = t - FRAME;
          rested.setAnim(name, !once(name), false);
          due = t;
        }
      }
      every.advance(FRAME);
      if (t >= due - 1e-9) {
        rested.advance(t - last);
        last = t;
        due = t + Math.max(FRAME, rested.nextChange(drawing, '88x88'));
      }
      expect(drawing(rested.skeleton), `at ${t.toFixed(3)} s`).toBe(drawing(every.skeleton));
    }
  });

  it('lists every drawing of every animation once, with any outfit', () => {
    for (const outfit of [{}, { body: 'coo', clothes: 'hoodie', accessories: ['hat'] }]) {
      const p = player(outfit);
      const listed: string[] = [];
      p.everyPose(drawing, (_s, k) => listed.push(k));
      expect(new Set(listed).size).toBe(listed.length);
      for (const { name } of p.data.animations) {
        const q = player(outfit, { name, loop: true });
        for (let t = 0; t < 2 * q.data.findAnimation(name)!.duration; t += 0.004) {
          q.advance(0.004);
          expect(listed, `${name} at ${t.toFixed(3)}`).toContain(drawing(q.skeleton));
        }
      }
    }
  });
});

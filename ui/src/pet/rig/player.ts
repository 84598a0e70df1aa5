// The rig as the stage's view plays it: loading its three files, reading them, dressing it,
// choosing animations and posing it once per display frame.
import { parseAtlas } from './atlas';
import { AnimationState, AnimationStateData } from './animation';
import { readSkeletonData, type Animation, type SkeletonData } from './data';
import { applyOutfit } from './dress';
import { Skeleton } from './skeleton';

export const RIG_FOLDER = '/spine/office-crew/';
export const RIG_JSON = 'office-crew.json';
export const RIG_ATLAS = 'office-crew.atlas';

/** One atlas pixel shows as large as one pixel of a 256-pixel sprite frame in the 88-pixel pet box. */
export const RIG_SCALE = 88 / 256 / 0.55;
const DEFAULT_MIX = 0.12;
/** How far apart the poses ahead are tried: one display frame. */
const PROBE_STEP = 1 / 60;

export interface Outfit {
  body: string;
  clothes?: string;
  accessories: readonly string[];
}

export interface LoadedRig {
  atlasText: string;
  json: unknown;
  page: unknown;
}

const onceOnly = (name: string) => name === 'catch' || name === 'wake';

/** The foot offset: how far the dressed setup pose's lowest corner lies above the skeleton's origin. */
export function footOffset(skeleton: Skeleton): number {
  skeleton.setBonesToSetupPose();
  skeleton.x = 0;
  skeleton.y = 0;
  skeleton.updateWorldTransform();
  const bounds = skeleton.getBoundsRect();
  return Number.isFinite(bounds.y) && bounds.height > 0 ? bounds.y : 0;
}

/**
 * The seconds from now until `shown` (what `pose` puts on the canvas) changes as the state's
 * animation plays on, to a microsecond (frames then fall on the right side of a change): 0 while a cross-fade runs (it changes with every
 * frame), Infinity when it never changes (a held last pose, a loop of one picture). The poses
 * ahead are tried a frame apart and at every key of the animation (a pose that turns back within
 * a frame, at the top of a bob, turns at a key), then the change is narrowed down; the state is
 * left as it was and posed again.
 */
function nextChange(state: AnimationState, pose: () => void, shown: () => string): number {
  const entry = state.current;
  if (!entry) return Infinity;
  if (entry.mixingFrom) return 0;
  const { duration } = entry.animation;
  // A loop shows every pose it has within one round; a single play holds its last one.
  const horizon = entry.loop ? duration : duration - entry.trackTime;
  if (!(horizon > 0)) return Infinity;
  const start = entry.trackTime;
  const local = entry.loop ? start % duration : start;
  const tries: number[] = [];
  for (let t = PROBE_STEP; t < horizon; t += PROBE_STEP) tries.push(t);
  for (const key of keyTimes(entry.animation)) {
    const ahead = key - local > 1e-9 ? key - local : key - local + duration;
    if (ahead <= horizon) tries.push(ahead + 1e-9);
  }
  tries.push(horizon);
  tries.sort((a, b) => a - b);
  const now = shown();
  const differs = (t: number) => {
    entry.trackTime = start + t;
    pose();
    return shown() !== now;
  };
  try {
    let same = 0;
    for (const at of tries) {
      if (!differs(at)) {
        same = at;
        continue;
      }
      let changed = at;
      while (changed - same > 1e-6) {
        const mid = (same + changed) / 2;
        if (differs(mid)) changed = mid;
        else same = mid;
      }
      return changed;
    }
    return Infinity;
  } finally {
    entry.trackTime = start;
    pose();
  }
}

const keysOf = new WeakMap<Animation, number[]>();

/** The times of every key of an animation's timelines, in order. */
function keyTimes(animation: Animation): number[] {
  let keys = keysOf.get(animation);
  if (!keys) {
    keys = [...new Set(animation.timelines.flatMap((t) => t.times))].sort((a, b) => a - b);
    keysOf.set(animation, keys);
  }
  return keys;
}

export class RigPlayer {
  readonly data: SkeletonData;
  readonly skeleton: Skeleton;
  readonly state: AnimationState;
  readonly footOffset: number;
  current = '';
  private outfit: Outfit;
  /** The moments of change of each animation played alone (see `changes`), and their context. */
  private readonly changesOf = new Map<string, number[]>();
  private changesContext = '';

  constructor(files: LoadedRig, outfit: Outfit, wanted: { name: string; loop: boolean }) {
    this.data = readSkeletonData(files.json, parseAtlas(files.atlasText));
    this.skeleton = new Skeleton(this.data);
    this.skeleton.scaleX = RIG_SCALE;
    this.skeleton.scaleY = RIG_SCALE;
    const stateData = new AnimationStateData(this.data);
    stateData.defaultMix = DEFAULT_MIX;
    this.state = new AnimationState(stateData);
    this.outfit = outfit;
    this.dress(outfit);
    this.footOffset = footOffset(this.skeleton);
    this.skeleton.x = 0;
    this.skeleton.y = -this.footOffset;
    const name = this.hasAnim(wanted.name) ? wanted.name : 'idle';
    this.state.setAnimation(0, name, wanted.loop && !onceOnly(name));
    this.current = name;
  }

  dress(outfit: Outfit): void {
    this.outfit = outfit;
    this.changesOf.clear();
    applyOutfit(this.skeleton, outfit.body, outfit.clothes, outfit.accessories);
  }

  hasAnim(name: string): boolean {
    return this.data.findAnimation(name) !== undefined;
  }

  /** Starts an animation unless it is already playing and no restart is asked; false when it cannot. */
  setAnim(name: string, loop: boolean, restart: boolean): boolean {
    if (!this.hasAnim(name)) return false;
    if (name === this.current && !restart) return true;
    try {
      const entry = this.state.setAnimation(0, name, loop);
      entry.mixDuration = name === 'idle' || name === 'walk' ? 0.1 : 0;
      this.current = name;
      return true;
    } catch {
      return false;
    }
  }

  /** Advances by `delta` seconds and poses the skeleton with its feet on the canvas's bottom edge. */
  advance(delta: number): void {
    this.state.update(delta);
    this.pose();
  }

  /**
   * The seconds from now until what the posed skeleton puts on the canvas (its `key`) changes as
   * the animation plays on: 0 while a cross-fade runs, Infinity when it never changes. The moments
   * of change of each animation are found once (see `changes`) for the outfit and for the
   * `context` the key depends on (the canvas's size), and looked up from then on.
   */
  nextChange(key: (skeleton: Skeleton) => string, context: string): number {
    const entry = this.state.current;
    if (!entry) return Infinity;
    if (entry.mixingFrom) return 0;
    const { duration } = entry.animation;
    if (!(duration > 0)) return Infinity;
    const times = this.changes(entry.animation, entry.loop, key, context);
    if (!entry.loop) {
      const at = times.find((t) => t > entry.trackTime + 1e-9);
      return at === undefined ? Infinity : at - entry.trackTime;
    }
    if (!times.length) return Infinity;
    const local = entry.trackTime % duration;
    const at = times.find((t) => t > local + 1e-9);
    return at === undefined ? times[0] + duration - local : at - local;
  }

  /**
   * When what an animation shows changes over one play from its start (a loop's change back to
   * its first pose at its end included), in seconds, in order: played on a copy of the skeleton
   * dressed alike, once per animation, outfit and `context`.
   */
  private changes(animation: Animation, loop: boolean, key: (skeleton: Skeleton) => string, context: string): number[] {
    if (context !== this.changesContext) {
      this.changesOf.clear();
      this.changesContext = context;
    }
    const name = `${loop ? 'loop' : 'once'}:${animation.name}`;
    let times = this.changesOf.get(name);
    if (times) return times;
    times = [];
    const { skeleton, state } = this.copy();
    const entry = state.setAnimation(0, animation.name, loop);
    const pose = () => this.pose(skeleton, state);
    const shown = () => key(skeleton);
    pose();
    for (let step = 0; step < 1000; step++) {
      const next = nextChange(state, pose, shown);
      if (next === Infinity || next <= 0) break;
      const at = entry.trackTime + next;
      // A loop's change back to its first pose is found up to a microsecond after its end.
      if (loop && at > animation.duration + 1e-5) break;
      times.push(loop ? Math.min(at, animation.duration) : at);
      state.update(next);
      pose();
    }
    this.changesOf.set(name, times);
    return times;
  }

  /** A copy of the skeleton, dressed alike, with a state of its own and no cross-fades. */
  private copy(): { skeleton: Skeleton; state: AnimationState } {
    const skeleton = new Skeleton(this.data);
    skeleton.scaleX = this.skeleton.scaleX;
    skeleton.scaleY = this.skeleton.scaleY;
    applyOutfit(skeleton, this.outfit.body, this.outfit.clothes, this.outfit.accessories);
    return { skeleton, state: new AnimationState(new AnimationStateData(this.data)) };
  }

  /**
   * Every drawing the animations show with the current outfit, each handed to `visit` once with
   * its `key` (what the posed skeleton puts on the canvas, as text): each animation played once
   * from its start, without cross-fades, on a copy of the skeleton.
   */
  everyPose(key: (skeleton: Skeleton) => string, visit: (skeleton: Skeleton, key: string) => void): void {
    const { skeleton, state } = this.copy();
    const pose = () => this.pose(skeleton, state);
    const seen = new Set<string>();
    const shown = () => key(skeleton);
    for (const animation of this.data.animations) {
      state.current = null;
      state.setAnimation(0, animation.name, false);
      for (let step = 0; step < 1000; step++) {
        pose();
        const k = shown();
        if (!seen.has(k)) {
          seen.add(k);
          visit(skeleton, k);
        }
        const next = nextChange(state, pose, shown);
        if (next === Infinity || next <= 0) break;
        state.update(next);
      }
    }
  }

  private pose(skeleton: Skeleton = this.skeleton, state: AnimationState = this.state): void {
    skeleton.x = 0;
    skeleton.y = -this.footOffset;
    state.apply(skeleton);
    skeleton.updateWorldTransform();
  }
}

/** Fetches the rig's atlas, skeleton data and page; fails with every failure's text. */
export async function loadRigFiles(loadImage: (url: string) => Promise<unknown>, folder = RIG_FOLDER): Promise<LoadedRig> {
  const failures: string[] = [];
  const fetchText = async (name: string) => {
    try {
      const reply = await fetch(folder + name);
      if (!reply.ok) throw new Error(`HTTP ${reply.status}`);
      return await reply.text();
    } catch (e) {
      failures.push(`${name}: ${e instanceof Error ? e.message : String(e)}`);
      return undefined;
    }
  };
  const [atlasText, jsonText] = await Promise.all([fetchText(RIG_ATLAS), fetchText(RIG_JSON)]);
  let json: unknown;
  if (jsonText !== undefined) {
    try {
      json = JSON.parse(jsonText);
    } catch (e) {
      failures.push(`${RIG_JSON}: ${e instanceof Error ? e.message : String(e)}`);
    }
  }
  let page: unknown;
  const pageName = atlasText?.split(/\r?\n/).find((l) => l.trim())?.trim();
  if (atlasText !== undefined && !pageName) failures.push(`${RIG_ATLAS}: no page`);
  if (pageName) {
    try {
      page = await loadImage(folder + pageName);
    } catch (e) {
      failures.push(`${pageName}: ${e instanceof Error ? e.message : String(e) || 'not loaded'}`);
    }
  }
  if (failures.length || atlasText === undefined || json === undefined || page === undefined) {
    throw new Error(failures.join('; ') || 'Spine asset load failed');
  }
  return { atlasText, json, page };
}

// The rig as the stage's view plays it: loading its three files, reading them, dressing it,
// choosing animations and posing it once per display frame.
import { parseAtlas } from './atlas';
import { AnimationState, AnimationStateData } from './animation';
import { readSkeletonData, type SkeletonData } from './data';
import { applyOutfit } from './dress';
import { Skeleton } from './skeleton';

export const RIG_FOLDER = '/spine/office-crew/';
export const RIG_JSON = 'office-crew.json';
export const RIG_ATLAS = 'office-crew.atlas';

/** One atlas pixel shows as large as one pixel of a 256-pixel sprite frame in the 88-pixel pet box. */
export const RIG_SCALE = 88 / 256 / 0.55;
const DEFAULT_MIX = 0.12;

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

export class RigPlayer {
  readonly data: SkeletonData;
  readonly skeleton: Skeleton;
  readonly state: AnimationState;
  readonly footOffset: number;
  current = '';

  constructor(files: LoadedRig, outfit: Outfit, wanted: { name: string; loop: boolean }) {
    this.data = readSkeletonData(files.json, parseAtlas(files.atlasText));
    this.skeleton = new Skeleton(this.data);
    this.skeleton.scaleX = RIG_SCALE;
    this.skeleton.scaleY = RIG_SCALE;
    const stateData = new AnimationStateData(this.data);
    stateData.defaultMix = DEFAULT_MIX;
    this.state = new AnimationState(stateData);
    this.dress(outfit);
    this.footOffset = footOffset(this.skeleton);
    this.skeleton.x = 0;
    this.skeleton.y = -this.footOffset;
    const name = this.hasAnim(wanted.name) ? wanted.name : 'idle';
    this.state.setAnimation(0, name, wanted.loop && !onceOnly(name));
    this.current = name;
  }

  dress(outfit: Outfit): void {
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
    this.skeleton.x = 0;
    this.skeleton.y = -this.footOffset;
    this.state.update(delta);
    this.state.apply(this.skeleton);
    this.skeleton.updateWorldTransform();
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

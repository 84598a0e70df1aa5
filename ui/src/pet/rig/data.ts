// The skeleton data of a rig, read from its JSON form (bones, slots, skins with region
// attachments, animations with bone translate keys and slot attachment keys; keys are linear).
// Anything the stage does not play (meshes, paths, constraints, curves other than linear) is
// refused, so that a rig we cannot draw faithfully fails loudly and the stage uses its sprites.
import type { Atlas, AtlasRegion } from './atlas';

export interface BoneData {
  index: number;
  name: string;
  parent: number;
  x: number;
  y: number;
  rotation: number;
  scaleX: number;
  scaleY: number;
}

export interface SlotData {
  index: number;
  name: string;
  bone: number;
  attachmentName: string | null;
}

export interface RegionAttachment {
  name: string;
  region: AtlasRegion;
  x: number;
  y: number;
  rotation: number;
  scaleX: number;
  scaleY: number;
  width: number;
  height: number;
}

/** Attachments by slot index and attachment name. */
export class Skin {
  readonly attachments = new Map<number, Map<string, RegionAttachment>>();
  constructor(readonly name: string) {}

  setAttachment(slot: number, name: string, attachment: RegionAttachment): void {
    let bySlot = this.attachments.get(slot);
    if (!bySlot) this.attachments.set(slot, (bySlot = new Map()));
    bySlot.set(name, attachment);
  }

  getAttachment(slot: number, name: string): RegionAttachment | undefined {
    return this.attachments.get(slot)?.get(name);
  }

  /** Merges another skin into this one; its attachments win over ones of the same slot and name. */
  addSkin(other: Skin): void {
    for (const [slot, bySlot] of other.attachments) for (const [name, a] of bySlot) this.setAttachment(slot, name, a);
  }
}

export type Timeline =
  | { kind: 'attachment'; slot: number; times: number[]; names: (string | null)[] }
  | { kind: 'translate'; bone: number; times: number[]; x: number[]; y: number[] }
  | { kind: 'translatex' | 'translatey'; bone: number; times: number[]; values: number[] };

export interface Animation {
  name: string;
  duration: number;
  timelines: Timeline[];
}

export interface SkeletonData {
  hash: string;
  version: string;
  bones: BoneData[];
  slots: SlotData[];
  skins: Skin[];
  defaultSkin?: Skin;
  animations: Animation[];
  findSkin(name: string): Skin | undefined;
  findSlot(name: string): SlotData | undefined;
  findAnimation(name: string): Animation | undefined;
}

type Json = Record<string, unknown>;

const obj = (v: unknown): Json => (v !== null && typeof v === 'object' && !Array.isArray(v) ? (v as Json) : {});
const list = (v: unknown): unknown[] => (Array.isArray(v) ? v : []);
const num = (v: unknown, fallback: number): number => (typeof v === 'number' && Number.isFinite(v) ? v : fallback);
const text = (v: unknown): string => (typeof v === 'string' ? v : '');

function keyTimes(keys: unknown[]): number[] {
  return keys.map((k) => num(obj(k).time, 0));
}

function requireLinear(keys: unknown[], where: string): void {
  for (const k of keys) {
    const curve = obj(k).curve;
    if (curve !== undefined && curve !== 'linear') throw new Error(`rig: ${where} uses a curve this player does not draw`);
  }
}

function readAttachment(slot: string, name: string, raw: unknown, atlas: Atlas): RegionAttachment {
  const a = obj(raw);
  const type = text(a.type) || 'region';
  if (type !== 'region') throw new Error(`rig: attachment ${slot}/${name} is a ${type}, not a region`);
  const path = text(a.path) || text(a.name) || name;
  const region = atlas.findRegion(path);
  if (!region) throw new Error(`rig: region not found in the atlas: ${path}`);
  if (region.degrees !== 0) throw new Error(`rig: region ${path} is rotated on its page`);
  return {
    name,
    region,
    x: num(a.x, 0),
    y: num(a.y, 0),
    rotation: num(a.rotation, 0),
    scaleX: num(a.scaleX, 1),
    scaleY: num(a.scaleY, 1),
    width: num(a.width, region.width),
    height: num(a.height, region.height),
  };
}

export function readSkeletonData(json: unknown, atlas: Atlas): SkeletonData {
  const root = obj(json);
  const bones: BoneData[] = [];
  const boneIndex = new Map<string, number>();
  for (const raw of list(root.bones)) {
    const b = obj(raw);
    const name = text(b.name);
    const parentName = text(b.parent);
    const parent = parentName ? boneIndex.get(parentName) : -1;
    if (!name || parent === undefined) throw new Error(`rig: bone ${name || '?'} has an unknown parent`);
    boneIndex.set(name, bones.length);
    bones.push({ index: bones.length, name, parent, x: num(b.x, 0), y: num(b.y, 0), rotation: num(b.rotation, 0), scaleX: num(b.scaleX, 1), scaleY: num(b.scaleY, 1) });
  }
  if (!bones.length) throw new Error('rig: no bones');
  const slots: SlotData[] = [];
  const slotIndex = new Map<string, number>();
  for (const raw of list(root.slots)) {
    const s = obj(raw);
    const bone = boneIndex.get(text(s.bone));
    if (bone === undefined) throw new Error(`rig: slot ${text(s.name)} has an unknown bone`);
    slotIndex.set(text(s.name), slots.length);
    slots.push({ index: slots.length, name: text(s.name), bone, attachmentName: text(s.attachment) || null });
  }
  for (const key of ['ik', 'transform', 'path', 'physics']) {
    if (list(root[key]).length) throw new Error(`rig: ${key} constraints are not played`);
  }
  const skins: Skin[] = [];
  for (const raw of list(root.skins)) {
    const s = obj(raw);
    const skin = new Skin(text(s.name));
    for (const [slotName, bySlot] of Object.entries(obj(s.attachments))) {
      const slot = slotIndex.get(slotName);
      if (slot === undefined) throw new Error(`rig: skin ${skin.name} names an unknown slot ${slotName}`);
      for (const [name, a] of Object.entries(obj(bySlot))) skin.setAttachment(slot, name, readAttachment(slotName, name, a, atlas));
    }
    skins.push(skin);
  }
  const animations: Animation[] = [];
  for (const [name, raw] of Object.entries(obj(root.animations))) {
    const a = obj(raw);
    const timelines: Timeline[] = [];
    for (const [slotName, t] of Object.entries(obj(a.slots))) {
      const slot = slotIndex.get(slotName);
      if (slot === undefined) throw new Error(`rig: animation ${name} keys an unknown slot ${slotName}`);
      for (const [kind, keys] of Object.entries(obj(t))) {
        if (kind !== 'attachment') throw new Error(`rig: animation ${name} keys a slot's ${kind}, which is not played`);
        const k = list(keys);
        timelines.push({ kind: 'attachment', slot, times: keyTimes(k), names: k.map((e) => text(obj(e).name) || null) });
      }
    }
    for (const [boneName, t] of Object.entries(obj(a.bones))) {
      const bone = boneIndex.get(boneName);
      if (bone === undefined) throw new Error(`rig: animation ${name} keys an unknown bone ${boneName}`);
      for (const [kind, keys] of Object.entries(obj(t))) {
        const k = list(keys);
        requireLinear(k, `${name}/${boneName}/${kind}`);
        if (kind === 'translate') {
          timelines.push({ kind, bone, times: keyTimes(k), x: k.map((e) => num(obj(e).x, 0)), y: k.map((e) => num(obj(e).y, 0)) });
        } else if (kind === 'translatex' || kind === 'translatey') {
          timelines.push({ kind, bone, times: keyTimes(k), values: k.map((e) => num(obj(e).value, 0)) });
        } else throw new Error(`rig: animation ${name} keys a bone's ${kind}, which is not played`);
      }
    }
    for (const key of ['ik', 'transform', 'path', 'physics', 'deform', 'attachments', 'drawOrder', 'events']) {
      if (Object.keys(obj(a[key])).length || list(a[key]).length) throw new Error(`rig: animation ${name} has ${key} keys, which are not played`);
    }
    const duration = Math.max(0, ...timelines.map((t) => t.times[t.times.length - 1] ?? 0));
    animations.push({ name, duration, timelines });
  }
  const skeleton = obj(root.skeleton);
  return {
    hash: text(skeleton.hash),
    version: text(skeleton.spine),
    bones,
    slots,
    skins,
    defaultSkin: skins.find((s) => s.name === 'default'),
    animations,
    findSkin: (n) => skins.find((s) => s.name === n),
    findSlot: (n) => slots[slotIndex.get(n) ?? -1],
    findAnimation: (n) => animations.find((a) => a.name === n),
  };
}

// A posed instance of skeleton data: bone positions, each slot's attachment, the skin in use, and
// the world transforms from which the attachments are drawn.
import { Skin, type RegionAttachment, type SkeletonData } from './data';

export interface Bone {
  x: number;
  y: number;
  // World transform: (a b; c d) and the world position, y up.
  a: number;
  b: number;
  c: number;
  d: number;
  worldX: number;
  worldY: number;
}

export interface Rect {
  x: number;
  y: number;
  width: number;
  height: number;
}

/** The four corners of a region attachment in world units: top-left, top-right, bottom-right, bottom-left. */
export type Quad = [number, number, number, number, number, number, number, number];

export class Skeleton {
  readonly bones: Bone[];
  readonly attachments: (RegionAttachment | null)[];
  skin: Skin | null = null;
  x = 0;
  y = 0;
  scaleX = 1;
  scaleY = 1;

  constructor(readonly data: SkeletonData) {
    this.bones = data.bones.map((b) => ({ x: b.x, y: b.y, a: 1, b: 0, c: 0, d: 1, worldX: 0, worldY: 0 }));
    this.attachments = data.slots.map(() => null);
    this.setSlotsToSetupPose();
  }

  getAttachment(slot: number, name: string): RegionAttachment | undefined {
    return this.skin?.getAttachment(slot, name) ?? this.data.defaultSkin?.getAttachment(slot, name);
  }

  setSkin(skin: Skin | null): void {
    this.skin = skin;
  }

  setSlotsToSetupPose(): void {
    this.data.slots.forEach((s, i) => {
      this.attachments[i] = s.attachmentName ? (this.getAttachment(i, s.attachmentName) ?? null) : null;
    });
  }

  /** Sets a slot's attachment by name; an empty name empties the slot. */
  setAttachment(slotName: string, name: string): void {
    const slot = this.data.findSlot(slotName);
    if (!slot) throw new Error(`rig: slot not found: ${slotName}`);
    if (!name) {
      this.attachments[slot.index] = null;
      return;
    }
    const attachment = this.getAttachment(slot.index, name);
    if (!attachment) throw new Error(`rig: attachment not found: ${slotName}/${name}`);
    this.attachments[slot.index] = attachment;
  }

  setBonesToSetupPose(): void {
    this.data.bones.forEach((b, i) => {
      this.bones[i].x = b.x;
      this.bones[i].y = b.y;
    });
  }

  updateWorldTransform(): void {
    this.data.bones.forEach((data, i) => {
      const bone = this.bones[i];
      const r = (data.rotation * Math.PI) / 180;
      const la = Math.cos(r) * data.scaleX;
      const lb = -Math.sin(r) * data.scaleY;
      const lc = Math.sin(r) * data.scaleX;
      const ld = Math.cos(r) * data.scaleY;
      if (data.parent < 0) {
        bone.a = la * this.scaleX;
        bone.b = lb * this.scaleX;
        bone.c = lc * this.scaleY;
        bone.d = ld * this.scaleY;
        bone.worldX = bone.x * this.scaleX + this.x;
        bone.worldY = bone.y * this.scaleY + this.y;
        return;
      }
      const p = this.bones[data.parent];
      bone.worldX = p.a * bone.x + p.b * bone.y + p.worldX;
      bone.worldY = p.c * bone.x + p.d * bone.y + p.worldY;
      bone.a = p.a * la + p.b * lc;
      bone.b = p.a * lb + p.b * ld;
      bone.c = p.c * la + p.d * lc;
      bone.d = p.c * lb + p.d * ld;
    });
  }

  /** The world corners of a slot's attachment, or none for an empty slot. */
  quad(slot: number): Quad | undefined {
    const a = this.attachments[slot];
    if (!a) return undefined;
    const bone = this.bones[this.data.slots[slot].bone];
    const r = (a.rotation * Math.PI) / 180;
    const cos = Math.cos(r);
    const sin = Math.sin(r);
    const hw = (a.width / 2) * a.scaleX;
    const hh = (a.height / 2) * a.scaleY;
    const corners: [number, number][] = [[-hw, hh], [hw, hh], [hw, -hh], [-hw, -hh]];
    const out: number[] = [];
    for (const [cx, cy] of corners) {
      const lx = a.x + cx * cos - cy * sin;
      const ly = a.y + cx * sin + cy * cos;
      out.push(bone.a * lx + bone.b * ly + bone.worldX, bone.c * lx + bone.d * ly + bone.worldY);
    }
    return out as Quad;
  }

  /** The rectangle around every attachment's corners. */
  getBoundsRect(): Rect {
    let minX = Infinity;
    let minY = Infinity;
    let maxX = -Infinity;
    let maxY = -Infinity;
    this.attachments.forEach((_, slot) => {
      const q = this.quad(slot);
      if (!q) return;
      for (let i = 0; i < 8; i += 2) {
        minX = Math.min(minX, q[i]);
        maxX = Math.max(maxX, q[i]);
        minY = Math.min(minY, q[i + 1]);
        maxY = Math.max(maxY, q[i + 1]);
      }
    });
    return { x: minX, y: minY, width: maxX - minX, height: maxY - minY };
  }
}

// Plays animations on one track: advances time, loops or holds the last pose, and cross-fades
// bone positions from the previous animation over the new entry's mix duration. Attachments
// switch to the new animation's at once.
import type { Animation, SkeletonData, Timeline } from './data';
import type { Skeleton } from './skeleton';

export interface TrackEntry {
  animation: Animation;
  loop: boolean;
  trackTime: number;
  mixDuration: number;
  mixTime: number;
  mixingFrom: TrackEntry | null;
}

export class AnimationStateData {
  defaultMix = 0;
  constructor(readonly skeletonData: SkeletonData) {}
}

/** The last key at or before `time`: -1 before the first key. */
function keyIndex(times: number[], time: number): number {
  let i = -1;
  while (i + 1 < times.length && times[i + 1] <= time) i++;
  return i;
}

function linear(times: number[], values: number[], time: number): number {
  const i = keyIndex(times, time);
  if (i < 0) return values[0] ?? 0;
  if (i >= times.length - 1) return values[i];
  const t0 = times[i];
  const t1 = times[i + 1];
  const f = t1 > t0 ? (time - t0) / (t1 - t0) : 0;
  return values[i] + (values[i + 1] - values[i]) * f;
}

function localTime(entry: TrackEntry): number {
  const d = entry.animation.duration;
  if (entry.loop) return d > 0 ? entry.trackTime % d : 0;
  return Math.min(entry.trackTime, d);
}

/** Adds an animation's bone offsets, weighted, onto the bones (which start from the setup pose). */
function addTranslations(skeleton: Skeleton, timelines: Timeline[], time: number, weight: number): void {
  for (const t of timelines) {
    if (t.kind === 'attachment') continue;
    const bone = skeleton.bones[t.bone];
    if (t.kind === 'translate') {
      bone.x += linear(t.times, t.x, time) * weight;
      bone.y += linear(t.times, t.y, time) * weight;
    } else if (t.kind === 'translatex') bone.x += linear(t.times, t.values, time) * weight;
    else bone.y += linear(t.times, t.values, time) * weight;
  }
}

export class AnimationState {
  current: TrackEntry | null = null;

  constructor(readonly data: AnimationStateData) {}

  setAnimation(track: number, name: string, loop: boolean): TrackEntry {
    if (track !== 0) throw new Error('rig: only track 0 is played');
    const animation = this.data.skeletonData.findAnimation(name);
    if (!animation) throw new Error(`rig: animation not found: ${name}`);
    const from = this.current;
    const entry: TrackEntry = { animation, loop, trackTime: 0, mixDuration: from ? this.data.defaultMix : 0, mixTime: 0, mixingFrom: from };
    if (from) from.mixingFrom = null;
    this.current = entry;
    return entry;
  }

  update(delta: number): void {
    const entry = this.current;
    if (!entry) return;
    entry.trackTime += delta;
    if (entry.mixingFrom) {
      entry.mixingFrom.trackTime += delta;
      entry.mixTime += delta;
      if (entry.mixTime >= entry.mixDuration) entry.mixingFrom = null;
    }
  }

  /** Poses the skeleton: bones from the setup pose plus the (mixed) offsets, attachments of the current animation. */
  apply(skeleton: Skeleton): void {
    const entry = this.current;
    if (!entry) return;
    skeleton.setBonesToSetupPose();
    const from = entry.mixingFrom;
    const alpha = from && entry.mixDuration > 0 ? Math.min(1, entry.mixTime / entry.mixDuration) : 1;
    if (from && alpha < 1) addTranslations(skeleton, from.animation.timelines, localTime(from), 1 - alpha);
    const time = localTime(entry);
    addTranslations(skeleton, entry.animation.timelines, time, alpha);
    for (const t of entry.animation.timelines) {
      if (t.kind !== 'attachment') continue;
      const i = keyIndex(t.times, time);
      const name = i < 0 ? skeleton.data.slots[t.slot].attachmentName : t.names[i];
      skeleton.attachments[t.slot] = name ? (skeleton.getAttachment(t.slot, name) ?? null) : null;
    }
  }
}

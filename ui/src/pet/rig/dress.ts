// Dressing the rig: one skin made of the body, the clothes and the accessories.
import { resolveAccessorySkin, resolveClothesSkin } from '../outfit';
import { Skin } from './data';
import type { Skeleton } from './skeleton';

export function applyOutfit(skeleton: Skeleton, body: string, clothes: string | undefined, accessories: readonly string[]): void {
  const data = skeleton.data;
  const outfit = new Skin('outfit');
  const base = data.findSkin(body) ?? data.findSkin('default');
  if (base) outfit.addSkin(base);
  const clothesName = resolveClothesSkin(clothes, body);
  const clothesSkin = clothesName ? data.findSkin(clothesName) : undefined;
  if (clothesSkin) outfit.addSkin(clothesSkin);
  let hat = false;
  let badge = false;
  for (const accessory of accessories) {
    const name = resolveAccessorySkin(accessory, body);
    const skin = name ? data.findSkin(name) : undefined;
    if (!name || !skin) continue;
    outfit.addSkin(skin);
    if (name.includes('/hat/')) hat = true;
    if (name.includes('/badge/')) badge = true;
  }
  skeleton.setSkin(outfit);
  skeleton.setSlotsToSetupPose();
  const clothesSlot = data.findSlot('clothes');
  if (clothesSlot) {
    const worn = clothesName !== undefined && outfit.getAttachment(clothesSlot.index, 'idle_1') !== undefined;
    skeleton.setAttachment('clothes', worn ? 'idle_1' : '');
  }
  const accessorySlot = data.findSlot('accessory');
  if (accessorySlot) {
    const holds = (name: string) => outfit.getAttachment(accessorySlot.index, name) !== undefined;
    skeleton.setAttachment('accessory', hat && holds('hat') ? 'hat' : badge && holds('badge') ? 'badge' : '');
  }
}

// Which rig skins dress the pet: the body for a character id, the clothes and accessory skins for
// an outfit, and the outfits a double-click on the stage steps through.

export interface Outfit {
  clothes?: string;
  accessories: readonly string[];
}

/** The outfits in the order a double-click on the stage steps through them. */
export const outfitCycle: readonly Outfit[] = [
  { accessories: [] },
  { clothes: 'clothes/office', accessories: [] },
  { clothes: 'clothes/hoodie', accessories: [] },
  { clothes: 'clothes/office', accessories: ['accessories/hat'] },
  { clothes: 'clothes/hoodie', accessories: ['accessories/badge'] },
];

const BODY_PREFIXES = ['appearance_', 'character_', 'skin_', 'char_'];
const RIG_BODIES: Record<string, string> = { zeltro_mascot: 'zeltro', intern_male: 'intern', coo_male: 'coo' };

/** The rig's body skin for a character id; every character the rig does not draw gets the mascot. */
export function rigBodySkin(characterId: string): string {
  let id = String(characterId ?? '').trim().toLowerCase();
  const prefix = BODY_PREFIXES.find((p) => id.startsWith(p));
  if (prefix) id = id.slice(prefix.length);
  return RIG_BODIES[id] ?? 'zeltro';
}

function styleOf(text: string | undefined, styles: readonly string[]): string | undefined {
  if (!text) return undefined;
  return styles.find((s) => text === s || text.endsWith(`/${s}`));
}

/** The clothes skin of a body for a clothes text ("office", "clothes/hoodie", …), or none. */
export function resolveClothesSkin(clothes: string | undefined, body: string): string | undefined {
  const style = styleOf(clothes, ['office', 'hoodie']);
  return style ? `clothes/${style}/${body}` : undefined;
}

/** The accessory skin of a body for an accessory text ("hat", "accessories/badge", …), or none. */
export function resolveAccessorySkin(accessory: string | undefined, body: string): string | undefined {
  const kind = styleOf(accessory, ['hat', 'badge']);
  return kind ? `accessories/${kind}/${body}` : undefined;
}

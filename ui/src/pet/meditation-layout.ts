// Where the meditating pet, its thought bubble and the dream inside it go on a stage of a given
// size: the pet and the bubble are centred on the stage as one group.

/** The part of the 88-pixel pet box the figure covers (frame pixels 60 to 189 of 256). */
const FIGURE_LEFT = (88 * 60) / 256;
const FIGURE_RIGHT = (88 * 189) / 256;
const FIGURE_SPAN = FIGURE_RIGHT - FIGURE_LEFT;

export interface MeditationLayout {
  petX: number;
  bubble: { size: number; left: number; bottom: number };
  clip: { width: number; height: number; left: number; top: number };
  buddySize: number;
  mouseSize: number;
}

export function meditationLayout(width: number, height: number): MeditationLayout {
  const size = Math.min(height, Math.max(36, Math.floor(Math.min(height * 0.62, width - FIGURE_SPAN - 16)) + 10));
  const bottom = Math.max(2, Math.min(40, height - size));
  const leftBeforeCentring = FIGURE_RIGHT + 8;
  const groupWidth = leftBeforeCentring + size - FIGURE_LEFT;
  const shift = (width - groupWidth) / 2 - FIGURE_LEFT;
  const k = size / 96;
  return {
    petX: shift + 10,
    bubble: { size, left: leftBeforeCentring + shift, bottom },
    clip: {
      width: Math.max(24, Math.round(size * 0.7)),
      height: Math.max(18, Math.round(size * 0.46)),
      left: Math.round(size * 0.16),
      top: Math.round(size * 0.08),
    },
    buddySize: Math.max(14, Math.round(36 * k)),
    mouseSize: Math.max(12, Math.round(22 * k)),
  };
}

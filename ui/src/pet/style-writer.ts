// Writes inline styles only when their text changes: a frame that would write the same transform,
// opacity or picture again leaves the element alone, so the page has nothing to restyle or repaint.

type StyleKey =
  | 'transform'
  | 'opacity'
  | 'zIndex'
  | 'pointerEvents'
  | 'width'
  | 'height'
  | 'left'
  | 'bottom'
  | 'top'
  | 'display'
  | 'backgroundImage'
  | 'backgroundSize'
  | 'backgroundPosition'
  | 'backgroundRepeat'
  | 'visibility';

export class StyleWriter {
  private readonly written = new Map<string, string>();
  private src: string;

  constructor(readonly element: HTMLElement) {
    this.src = element.getAttribute('src') ?? '';
  }

  set(key: StyleKey, value: string): void {
    if (this.written.get(key) === value) return;
    this.written.set(key, value);
    this.element.style[key] = value;
  }

  /** Sets an image's picture (an image element only). */
  picture(url: string): void {
    if (url === this.src) return;
    this.src = url;
    (this.element as HTMLImageElement).src = url;
  }
}

/**
 * A figure's transform: moved to (x, y) from its place, mirrored about its bottom centre when asked.
 * Positions are shown at whole pixels: a figure then moves on the page only when it has moved by a
 * pixel, and every frame in between leaves the page untouched.
 */
export function place(x: number, y: number | string, mirrored: boolean): string {
  const py = typeof y === 'number' ? `${Math.round(y) || 0}px` : y;
  return `translate(${Math.round(x) || 0}px, ${py})${mirrored ? ' scaleX(-1)' : ''}`;
}

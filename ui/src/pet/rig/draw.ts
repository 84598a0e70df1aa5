// Draws a posed skeleton into a small 2D canvas. The camera puts the skeleton's origin at the
// bottom centre of the canvas. Each region is scaled once to the size it is shown at (a smooth
// downscale of the atlas) and then copied at whole-pixel positions.
import type { AtlasRegion } from './atlas';
import type { Skeleton } from './skeleton';

export interface Camera {
  /** Viewport size in skeleton units; the camera looks at (0, height / 2). */
  width: number;
  height: number;
}

/** The camera for a canvas shown at the given size (88 for a size of 0). */
export function layoutCamera(displayWidth: number, displayHeight: number): Camera {
  return { width: displayWidth > 0 ? displayWidth : 88, height: displayHeight > 0 ? displayHeight : 88 };
}

export interface DrawOp {
  region: AtlasRegion;
  /** Maps a pixel (u, v) of the region to the canvas: x = a u + c v + e, y = b u + d v + f. */
  m: [number, number, number, number, number, number];
}

/** What the skeleton's slots draw, in draw order, for a canvas of the given drawing-buffer size. */
export function drawOps(skeleton: Skeleton, camera: Camera, bufferWidth: number, bufferHeight: number): DrawOp[] {
  const zoomX = bufferWidth / camera.width;
  const zoomY = bufferHeight / camera.height;
  const px = (x: number) => x * zoomX + bufferWidth / 2;
  const py = (y: number) => bufferHeight / 2 - (y - camera.height / 2) * zoomY;
  const ops: DrawOp[] = [];
  skeleton.attachments.forEach((attachment, slot) => {
    const q = skeleton.quad(slot);
    if (!attachment || !q) return;
    const { region } = attachment;
    const [tlx, tly, trx, try_, , , blx, bly] = [px(q[0]), py(q[1]), px(q[2]), py(q[3]), px(q[4]), py(q[5]), px(q[6]), py(q[7])];
    ops.push({
      region,
      m: [(trx - tlx) / region.width, (try_ - tly) / region.width, (blx - tlx) / region.height, (bly - tly) / region.height, tlx, tly],
    });
  });
  return ops;
}

export interface Context2D {
  canvas: { width: number; height: number };
  imageSmoothingEnabled: boolean;
  imageSmoothingQuality: string;
  setTransform(a: number, b: number, c: number, d: number, e: number, f: number): void;
  clearRect(x: number, y: number, w: number, h: number): void;
  drawImage(image: unknown, ...args: number[]): void;
  getImageData?(x: number, y: number, w: number, h: number): { data: ArrayLike<number> };
}

export interface Bitmap {
  image: unknown;
  context: Context2D;
}

interface Box {
  x: number;
  y: number;
  w: number;
  h: number;
}

interface Scaled {
  bitmap: Bitmap;
  /** The part of the bitmap that is not fully transparent. */
  opaque: Box;
}

interface Placed {
  /** The canvas pixels the operation covers. */
  box: Box;
  draw(): void;
}

const upright = (m: DrawOp['m']) => Math.abs(m[1]) < 1e-6 && Math.abs(m[2]) < 1e-6 && m[0] > 0 && m[3] > 0;

function union(a: Box | null, b: Box): Box {
  if (!a || a.w <= 0 || a.h <= 0) return b;
  if (b.w <= 0 || b.h <= 0) return a;
  const x = Math.min(a.x, b.x);
  const y = Math.min(a.y, b.y);
  return { x, y, w: Math.max(a.x + a.w, b.x + b.w) - x, h: Math.max(a.y + a.h, b.y + b.h) - y };
}

/** The smallest box around the pixels of a bitmap that are not fully transparent. */
function opaqueBox(context: Context2D, w: number, h: number): Box {
  if (!context.getImageData) return { x: 0, y: 0, w, h };
  const { data } = context.getImageData(0, 0, w, h);
  let x0 = w;
  let y0 = h;
  let x1 = -1;
  let y1 = -1;
  for (let y = 0; y < h; y++) {
    for (let x = 0; x < w; x++) {
      if (data[(y * w + x) * 4 + 3] === 0) continue;
      x0 = Math.min(x0, x);
      x1 = Math.max(x1, x);
      y0 = Math.min(y0, y);
      y1 = Math.max(y1, y);
    }
  }
  return x1 < 0 ? { x: 0, y: 0, w: 0, h: 0 } : { x: x0, y: y0, w: x1 - x0 + 1, h: y1 - y0 + 1 };
}

/** Where an upright operation lands, in whole pixels: size and top-left corner. */
function uprightPlace(op: DrawOp): { w: number; h: number; x: number; y: number } {
  const { region, m } = op;
  return {
    w: Math.max(1, Math.round(region.width * m[0])),
    h: Math.max(1, Math.round(region.height * m[3])),
    x: Math.round(m[4]),
    y: Math.round(m[5]),
  };
}

/** What an operation puts on the canvas, as text: two operations with one key draw the same pixels. */
function opKey(op: DrawOp): string {
  if (upright(op.m)) {
    const { w, h, x, y } = uprightPlace(op);
    return `${op.region.name}@${w}x${h}+${x}+${y}`;
  }
  return `${op.region.name}:${op.m.map((v) => v.toFixed(3)).join(',')}`;
}

/** What a frame of operations puts on a canvas of the given size, as text (see `Painter.paint`). */
export function drawingKey(ops: DrawOp[], width: number, height: number): string {
  return `${width}x${height}|${ops.map(opKey).join('|')}`;
}

/**
 * Paints draw operations onto a canvas. A frame that would come out the same as the last one is
 * not painted; otherwise only the pixels the figure covered or now covers are cleared and drawn,
 * so the page repaints that small part of the canvas and not all of it.
 */
export class Painter {
  private last = '';
  private drawn: Box | null = null;
  private scaled = new Map<string, Scaled>();

  constructor(
    private readonly target: Context2D,
    private readonly page: unknown,
    private readonly makeBitmap: (width: number, height: number) => Bitmap,
  ) {}

  /** Draws the operations; answers whether the canvas was touched. */
  paint(ops: DrawOp[]): boolean {
    const t = this.target;
    const signature = drawingKey(ops, t.canvas.width, t.canvas.height);
    if (signature === this.last) return false;
    const placed = ops.map((op) => this.place(op));
    const whole = { x: 0, y: 0, w: t.canvas.width, h: t.canvas.height };
    const box = placed.reduce<Box | null>((acc, p) => union(acc, p.box), null) ?? { x: 0, y: 0, w: 0, h: 0 };
    const clear = this.last ? union(this.drawn, box) : whole;
    this.last = signature;
    this.drawn = box;
    t.setTransform(1, 0, 0, 1, 0, 0);
    if (clear.w > 0 && clear.h > 0) t.clearRect(clear.x, clear.y, clear.w, clear.h);
    for (const p of placed) p.draw();
    return true;
  }

  /** Clears the whole canvas; the next paint then draws on an empty canvas. */
  clear(): void {
    const t = this.target;
    t.setTransform(1, 0, 0, 1, 0, 0);
    t.clearRect(0, 0, t.canvas.width, t.canvas.height);
    this.last = '';
    this.drawn = null;
  }

  /** Forgets the last drawing, so the next paint clears and draws the whole canvas. */
  invalidate(): void {
    this.last = '';
    this.drawn = null;
  }

  dispose(): void {
    this.scaled.clear();
    this.invalidate();
  }

  private place(op: DrawOp): Placed {
    const { region, m } = op;
    if (upright(m)) {
      const { w, h, x, y } = uprightPlace(op);
      const { bitmap, opaque } = this.scaledRegion(region, w, h);
      return {
        box: { x: x + opaque.x, y: y + opaque.y, w: opaque.w, h: opaque.h },
        draw: () => {
          if (opaque.w <= 0 || opaque.h <= 0) return;
          this.target.setTransform(1, 0, 0, 1, 0, 0);
          this.target.drawImage(bitmap.image, opaque.x, opaque.y, opaque.w, opaque.h, x + opaque.x, y + opaque.y, opaque.w, opaque.h);
        },
      };
    }
    return {
      box: { x: 0, y: 0, w: this.target.canvas.width, h: this.target.canvas.height },
      draw: () => {
        this.target.setTransform(...m);
        this.target.drawImage(this.page, region.x, region.y, region.width, region.height, 0, 0, region.width, region.height);
      },
    };
  }

  private scaledRegion(region: AtlasRegion, w: number, h: number): Scaled {
    const key = `${region.name}@${w}x${h}`;
    let scaled = this.scaled.get(key);
    if (!scaled) {
      const bitmap = this.makeBitmap(w, h);
      const c = bitmap.context;
      c.imageSmoothingEnabled = true;
      c.imageSmoothingQuality = 'high';
      c.drawImage(this.page, region.x, region.y, region.width, region.height, 0, 0, w, h);
      scaled = { bitmap, opaque: opaqueBox(c, w, h) };
      this.scaled.set(key, scaled);
    }
    return scaled;
  }
}

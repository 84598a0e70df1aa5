// The pet drawn from the skeletal rig: a box holding one canvas, posed by the stage through a
// handle. The rig loads once per view; the stage's frame loop calls `frame`, which advances the
// animation, shows the drawing when it changes and tells how long it stays as it is, so that the
// loop can rest until then. Every pose of the outfit's animations is drawn once into a pose sheet
// (rig/sheet.ts) that the box shows as its background, moved to the pose, with the canvas hidden;
// only a pose the sheet lacks (a cross-fade's, or before the sheet is ready) is drawn on the
// canvas, which then shows. (Under software rendering WebKit repaints a canvas dearly whenever
// anything over it changes, even when its own drawing did not.)
import type { MutableRef } from 'preact/hooks';
import { useEffect, useRef } from 'preact/hooks';
import type { Bitmap, Context2D } from './rig/draw';
import { Painter, drawOps, drawingKey, layoutCamera } from './rig/draw';
import { RigPlayer, loadRigFiles, type LoadedRig, type Outfit } from './rig/player';
import type { Skeleton } from './rig/skeleton';
import { drawPoseSheet, type PoseSheet } from './rig/sheet';
import { StyleWriter, place } from './style-writer';

export interface RigHandle {
  /**
   * Advances and paints the rig for the display frame at `now` (ms), after a planned rest of
   * `planned` ms; answers the ms until its drawing changes (0: the next frame; Infinity: never).
   */
  frame(now: number, planned: number): number;
  setPose(x: number, mirrored: boolean, dx?: number, dy?: number, opacity?: number, zIndex?: string): void;
  setAnim(name: string, loop?: boolean, restart?: boolean): boolean;
  hasAnim(name: string): boolean;
  ready(): boolean;
}

export interface RigViewProps {
  className: string;
  bodySkin?: string;
  clothes?: string;
  accessories?: readonly string[];
  onReady?: () => void;
  onError?: (message: string) => void;
  /** The drawing must be painted again at the next frame (its outfit or size changed). */
  onChange?: () => void;
  handle: MutableRef<RigHandle | null>;
}

/** The longest step one display frame advances the animation beyond a planned rest, in seconds. */
const MAX_STEP = 0.064;
const BUFFER = 88;
/** How long after the rig is ready or redressed its pose sheet is drawn (about 40 ms of work). */
const SHEET_DELAY_MS = 2000;

function loadImage(url: string): Promise<HTMLImageElement> {
  return new Promise((resolve, reject) => {
    const image = new Image();
    image.onload = () => resolve(image);
    image.onerror = () => reject(new Error('image did not load'));
    image.src = url;
  });
}

function makeBitmap(width: number, height: number): Bitmap {
  const canvas = document.createElement('canvas');
  canvas.width = width;
  canvas.height = height;
  const context = canvas.getContext('2d');
  if (!context) throw new Error('no 2D context');
  return { image: canvas, context: context as unknown as Context2D };
}

/**
 * The view's workings apart from the component: load, dress, pose and paint. Files are loaded by
 * `load` (the real files by default).
 */
export class RigController implements RigHandle {
  private player: RigPlayer | null = null;
  private painter: Painter | null = null;
  private removed = false;
  private lastTime = -1;
  private wanted = { name: 'idle', loop: true };
  private size = { width: BUFFER, height: BUFFER };
  private resize: ResizeObserver | null = null;
  private page: unknown = null;
  private readonly style: StyleWriter;
  private readonly canvasStyle: StyleWriter;
  /** The pose sheet shown behind the canvas, once its picture is ready, and its object URL. */
  private sheet: (PoseSheet & { url: string }) | null = null;
  private sheetRound = 0;
  private sheetTimer: ReturnType<typeof setTimeout> | null = null;
  /** The canvas holds a drawing (a pose the sheet lacks). */
  private onCanvas = false;

  constructor(
    box: HTMLElement,
    private readonly canvas: HTMLCanvasElement,
    private outfit: Outfit,
    private readonly events: { onReady?: () => void; onError?: (message: string) => void; onChange?: () => void },
    private readonly load: () => Promise<LoadedRig> = () => loadRigFiles(loadImage),
  ) {
    this.style = new StyleWriter(box);
    this.canvasStyle = new StyleWriter(canvas);
  }

  start(): void {
    this.load().then(
      (files) => this.initialise(files),
      (e: unknown) => {
        if (!this.removed) this.events.onError?.(e instanceof Error ? e.message : String(e) || 'Spine asset load failed');
      },
    );
  }

  private initialise(files: LoadedRig): void {
    if (this.removed) return;
    try {
      this.player = new RigPlayer(files, this.outfit, this.wanted);
      const context = this.canvas.getContext('2d') as unknown as Context2D | null;
      if (!context) throw new Error('no 2D context');
      this.page = files.page;
      this.painter = new Painter(context, files.page, makeBitmap);
      this.measure(this.canvas.clientWidth, this.canvas.clientHeight);
      if (typeof ResizeObserver !== 'undefined') {
        this.resize = new ResizeObserver((entries) => {
          const box = entries[0]?.contentRect;
          if (box) this.measure(box.width, box.height);
        });
        this.resize.observe(this.canvas);
      }
      this.sheetSoon();
      this.events.onReady?.();
    } catch (e) {
      this.player = null;
      this.painter = null;
      this.events.onError?.(e instanceof Error ? e.message : String(e));
    }
  }

  /** The drawing buffer follows the canvas's displayed size. */
  private measure(width: number, height: number): void {
    const w = Math.round(width) || BUFFER;
    const h = Math.round(height) || BUFFER;
    this.size = { width: width || 0, height: height || 0 };
    if (this.canvas.width !== w || this.canvas.height !== h) {
      this.canvas.width = w;
      this.canvas.height = h;
      this.painter?.invalidate();
      this.onCanvas = false;
      this.sheetSoon();
      this.events.onChange?.();
    }
  }

  /** Draws the pose sheet a little later, once for several changes, and never during the start-up. */
  private sheetSoon(): void {
    if (this.sheetTimer !== null) clearTimeout(this.sheetTimer);
    this.sheetTimer = setTimeout(() => {
      this.sheetTimer = null;
      this.drawSheet();
    }, SHEET_DELAY_MS);
  }

  /**
   * Draws the pose sheet of the current outfit and canvas size; its picture is encoded off the
   * page's thread and shown once ready (until then, and for what it lacks, the canvas draws).
   * The sheet before it stays in use meanwhile: a key names the same pixels in any sheet.
   */
  private drawSheet(): void {
    const player = this.player;
    const page = this.page;
    const canvas = this.canvas;
    if (!player || this.removed || typeof canvas.toBlob !== 'function' || typeof URL.createObjectURL !== 'function') return;
    const round = ++this.sheetRound;
    const { width, height } = canvas;
    const camera = layoutCamera(this.size.width, this.size.height);
    const poses: { key: string; ops: ReturnType<typeof drawOps> }[] = [];
    player.everyPose(
      (skeleton) => drawingKey(drawOps(skeleton, camera, width, height), width, height),
      (skeleton, key) => poses.push({ key, ops: drawOps(skeleton, camera, width, height) }),
    );
    let sheet: PoseSheet;
    try {
      sheet = drawPoseSheet(poses, width, height, page, makeBitmap);
    } catch {
      return;
    }
    const image = sheet.bitmap.image as HTMLCanvasElement;
    image.toBlob((blob) => {
      image.width = 0;
      image.height = 0;
      if (!blob || this.removed || round !== this.sheetRound) return;
      const url = URL.createObjectURL(blob);
      const decoded = new Image();
      decoded.src = url;
      decoded.decode().then(
        () => {
          if (this.removed || round !== this.sheetRound) {
            URL.revokeObjectURL(url);
            return;
          }
          if (this.sheet) URL.revokeObjectURL(this.sheet.url);
          this.sheet = { ...sheet, url };
          this.style.set('backgroundRepeat', 'no-repeat');
          this.style.set('backgroundSize', `${sheet.width}px ${sheet.height}px`);
          this.style.set('backgroundImage', `url("${url}")`);
          this.style.set('backgroundPosition', `-${sheet.blank.x}px -${sheet.blank.y}px`);
          this.events.onChange?.();
        },
        () => URL.revokeObjectURL(url),
      );
    });
  }

  frame(now: number, planned: number): number {
    if (this.removed || !this.player || !this.painter) return Infinity;
    const elapsed = this.lastTime < 0 ? 0 : Math.max(0, (now - this.lastTime) / 1000);
    this.lastTime = now;
    this.player.advance(Math.min(elapsed, planned / 1000 + MAX_STEP));
    const camera = layoutCamera(this.size.width, this.size.height);
    const { width, height } = this.canvas;
    const ops = drawOps(this.player.skeleton, camera, width, height);
    const cell = this.sheet?.cells.get(drawingKey(ops, width, height));
    if (cell) {
      this.style.set('backgroundPosition', `-${cell.x}px -${cell.y}px`);
      this.canvasStyle.set('visibility', 'hidden');
      if (this.onCanvas) this.painter.clear();
      this.onCanvas = false;
    } else {
      if (this.sheet) this.style.set('backgroundPosition', `-${this.sheet.blank.x}px -${this.sheet.blank.y}px`);
      this.painter.paint(ops);
      this.canvasStyle.set('visibility', 'visible');
      this.onCanvas = true;
    }
    const key = (skeleton: Skeleton) => drawingKey(drawOps(skeleton, camera, width, height), width, height);
    return 1000 * this.player.nextChange(key, `${width}x${height}:${this.size.width}x${this.size.height}`);
  }

  dress(outfit: Outfit): void {
    this.outfit = outfit;
    if (this.player) {
      this.player.dress(outfit);
      this.sheetSoon();
      this.events.onChange?.();
    }
  }

  setPose(x: number, mirrored: boolean, dx = 0, dy = 0, opacity = 1, zIndex = '2'): void {
    this.style.set('transform', place(x + dx, dy, mirrored));
    this.style.set('opacity', String(opacity));
    this.style.set('zIndex', zIndex);
  }

  setAnim(name: string, loop = true, restart = false): boolean {
    this.wanted = { name, loop };
    if (!this.player) return true;
    return this.player.setAnim(name, loop, restart);
  }

  hasAnim(name: string): boolean {
    return this.player?.hasAnim(name) ?? false;
  }

  ready(): boolean {
    return this.player !== null;
  }

  /** Stops the loop and lets go of the rig, its page and the canvas's drawing buffer. */
  dispose(): void {
    this.removed = true;
    if (this.sheetTimer !== null) clearTimeout(this.sheetTimer);
    if (this.sheet) URL.revokeObjectURL(this.sheet.url);
    this.sheet = null;
    this.resize?.disconnect();
    this.resize = null;
    this.painter?.dispose();
    this.painter = null;
    this.player = null;
    if (this.page instanceof HTMLImageElement) this.page.src = '';
    this.page = null;
    this.canvas.width = 0;
    this.canvas.height = 0;
  }
}

export function RigCharacterView(props: RigViewProps) {
  const box = useRef<HTMLDivElement>(null);
  const canvas = useRef<HTMLCanvasElement>(null);
  const controller = useRef<RigController | null>(null);
  const outfit: Outfit = { body: props.bodySkin ?? 'zeltro', clothes: props.clothes, accessories: props.accessories ?? [] };
  const events = useRef(props);
  events.current = props;

  useEffect(() => {
    const c = new RigController(box.current!, canvas.current!, outfit, {
      onReady: () => events.current.onReady?.(),
      onError: (message) => events.current.onError?.(message),
      onChange: () => events.current.onChange?.(),
    });
    controller.current = c;
    props.handle.current = c;
    c.start();
    return () => {
      c.dispose();
      if (props.handle.current === c) props.handle.current = null;
      controller.current = null;
    };
  }, []);

  useEffect(() => {
    controller.current?.dress(outfit);
  }, [outfit.body, outfit.clothes, outfit.accessories.join('|')]);

  return (
    <div ref={box} class={props.className}>
      <canvas ref={canvas} width={BUFFER} height={BUFFER} />
    </div>
  );
}

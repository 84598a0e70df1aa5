// The pet drawn from the skeletal rig: a box holding one canvas, posed by the stage through a
// handle. The rig loads once per view; its own display-frame loop advances the animation and
// repaints the canvas only when the drawing changes.
import type { MutableRef } from 'preact/hooks';
import { useEffect, useRef } from 'preact/hooks';
import type { Bitmap, Context2D } from './rig/draw';
import { Painter, drawOps, layoutCamera } from './rig/draw';
import { RigPlayer, loadRigFiles, type LoadedRig, type Outfit } from './rig/player';
import { StyleWriter, place } from './style-writer';

export interface RigHandle {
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
  handle: MutableRef<RigHandle | null>;
}

/** The longest step one display frame advances the animation, in seconds. */
const MAX_STEP = 0.064;
const BUFFER = 88;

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
 * `load` (the real files by default), frames are asked of `frames` (display frames by default).
 */
export class RigController implements RigHandle {
  private player: RigPlayer | null = null;
  private painter: Painter | null = null;
  private removed = false;
  private frame = 0;
  private lastTime = -1;
  private wanted = { name: 'idle', loop: true };
  private size = { width: BUFFER, height: BUFFER };
  private resize: ResizeObserver | null = null;
  private page: unknown = null;
  private readonly style: StyleWriter;

  constructor(
    box: HTMLElement,
    private readonly canvas: HTMLCanvasElement,
    private outfit: Outfit,
    private readonly events: { onReady?: () => void; onError?: (message: string) => void },
    private readonly load: () => Promise<LoadedRig> = () => loadRigFiles(loadImage),
    private readonly frames = { request: (cb: FrameRequestCallback) => requestAnimationFrame(cb), cancel: (id: number) => cancelAnimationFrame(id) },
  ) {
    this.style = new StyleWriter(box);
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
      this.frame = this.frames.request((t) => this.tick(t));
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
    }
  }

  private tick(now: number): void {
    if (this.removed || !this.player || !this.painter) return;
    const delta = this.lastTime < 0 ? 0 : Math.min(MAX_STEP, Math.max(0, (now - this.lastTime) / 1000));
    this.lastTime = now;
    this.player.advance(delta);
    const camera = layoutCamera(this.size.width, this.size.height);
    this.painter.paint(drawOps(this.player.skeleton, camera, this.canvas.width, this.canvas.height));
    this.frame = this.frames.request((t) => this.tick(t));
  }

  dress(outfit: Outfit): void {
    this.outfit = outfit;
    if (this.player) this.player.dress(outfit);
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
    this.frames.cancel(this.frame);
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

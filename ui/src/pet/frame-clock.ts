// A drawing loop that runs only when its picture can change. Each run answers how long its
// picture stays as it is; the clock waits that long on a timer and runs the work in the timer's
// task, on the grid of display frames (as animation frames would come), so that changes due within
// one frame are drawn together by one repaint, and never more often than once a frame. It asks for no animation frames: under
// software rendering every animation-frame request keeps WebKit's display refresh machinery
// running for a while, at about the cost of an empty animation-frame loop, whereas a change drawn
// from a timer costs only its own repaint. A pet standing between two poses (its drawing changes
// seven to ten times a second) then costs little more than those repaints. Input that changes
// the picture sooner (the pointer, a flag, a resize, the page shown again) pokes the clock; while
// the page is hidden it does not run.

/** The display's frame period in ms: the work never runs more often. */
export const FRAME_MS = 1000 / 60;

/**
 * One run's work: brings the picture to `now` (ms, on the clock of `performance.now()`), where the
 * last run chose to rest `planned` ms. Answers the ms until the picture may change again: a frame
 * or less for the next frame, Infinity for not until poked.
 */
export type FrameWork = (now: number, planned: number) => number;

export interface Timers {
  setTimeout(cb: () => void, ms: number): number;
  clearTimeout(id: number): void;
  now(): number;
  hidden(): boolean;
}

const browserTimers: Timers = {
  setTimeout: (cb, ms) => window.setTimeout(cb, ms),
  clearTimeout: (id) => window.clearTimeout(id),
  now: () => performance.now(),
  hidden: () => document.hidden,
};

export class FrameClock {
  private timer: number | null = null;
  private due = 0;
  /** The display frame (counted on the clock from its zero) of the last run. */
  private lastFrame = -Infinity;
  private planned = 0;
  private stopped = true;

  constructor(
    private readonly work: FrameWork,
    private readonly timers: Timers = browserTimers,
  ) {}

  start(): void {
    this.stopped = false;
    this.schedule(0);
  }

  /** Something outside the work changed the picture: the work runs at the next frame but the last one's. */
  poke(): void {
    if (!this.stopped) this.schedule(0);
  }

  /**
   * Before input changes what the work works on: while the clock rests more than a frame and a
   * half, the work runs now, so that the input counts from now and not from the start of the rest. (The
   * caller then pokes.)
   */
  settle(): void {
    if (this.stopped || this.timer === null || this.due - this.timers.now() < FRAME_MS * 1.5) return;
    this.timers.clearTimeout(this.timer);
    this.timer = null;
    this.run();
  }

  stop(): void {
    this.stopped = true;
    if (this.timer !== null) this.timers.clearTimeout(this.timer);
    this.timer = null;
  }

  private schedule(delay: number): void {
    const now = this.timers.now();
    // (In whole frames, so that a time on a frame is not taken for one just after it.)
    const frame = Math.max(Math.ceil(((now + delay) * 60) / 1000 - 1e-9), this.lastFrame + 1);
    const due = (frame * 1000) / 60;
    if (this.timer !== null) {
      if (this.due <= due) return;
      this.timers.clearTimeout(this.timer);
    }
    this.due = due;
    this.timer = this.timers.setTimeout(() => {
      this.timer = null;
      this.run(frame);
    }, due - now);
  }

  /** Runs the work for display frame `frame`, or out of turn (`settle`) for the frame it falls in. */
  private run(frame?: number): void {
    // Hidden, nothing is drawn: the page's becoming visible pokes the clock again.
    if (this.stopped || this.timers.hidden()) return;
    const now = this.timers.now();
    // After a poke the work may make up at most the rest it chose last.
    const next = this.work(now, this.planned);
    this.lastFrame = frame ?? Math.ceil((now * 60) / 1000 - 1e-9);
    this.planned = Math.max(FRAME_MS, next);
    if (!this.stopped && next !== Infinity) this.schedule(Math.max(0, next));
  }
}

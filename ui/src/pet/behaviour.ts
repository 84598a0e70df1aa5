// What the pet does, one display frame at a time: it stands, wanders and walks to the pointer; while
// an agent works it chases a mouse and pounces; while an agent meditates it sleeps beside a thought
// bubble in which a small copy of it chases a small mouse. It draws only through the stage's surface.
import { meditationLayout, type MeditationLayout } from './meditation-layout';
import type { FrameSets } from './sprites';

const PET = 88;
const MOUSE = 52;
const FRAME_CAP = 48;
/** The longest rest the loop may take that the behaviour makes up for step by step. */
const LONGEST_REST = 10000;
const IDLE_MS = 140;
const WALK_MS = 180;
const CHASE_MS = 95;
const RUN_MS = 70;
const SLEEP_MS = 200;
const POINTER_SPEED = 92;
const WANDER_SPEED = 38;
const CHASE_SPEED = 72;
const MOUSE_SPEED = 58;
const FLEE_SPEED = 96;
const ARRIVAL = 4;
const SHORTEST_WANDER = 24;
const NARROWEST_ROOM = 8;
const CATCH_PHASES = [240, 90, 480, 720];
const ESCAPE_STEPS = [80, 360, 320, 150];
const ESCAPE_LIFTS = [3, 20, 16, 2];
const ESCAPE_DISTANCE = 52;
const START_COOLDOWN = 280;
const CATCH_COOLDOWN = 1600;
const FLEE_TIME = 480;
const EDGE_MARGIN = 8;
const BUBBLE_DELAY = 1000;
const BUBBLE_GROWTH = [280, 280, 320];
const POP_FRAMES = [80, 90, 100, 110];
const WAKE_FRAMES = [120, 160, 520, 700];
const DREAM_MOUSE_SPEED = 42;
const DREAM_BUDDY_SPEED = 48;
const DREAM_ESCAPE = 18;
const DREAM_COOLDOWN_START = 200;
const DREAM_COOLDOWN_ENTRY = 240;
const DREAM_COOLDOWN_AFTER = 900;

/** The stage's drawing operations, as the behaviour uses them. */
export interface StageSurface {
  width(): number;
  height(): number;
  rigReady(): boolean;
  showPet(frame: string, mirrored: boolean, x: number, dx: number, dy: number, animation: string, restart: boolean): void;
  showMouse(frame: string, mirrored: boolean, x: number, lift: number, visible: boolean): void;
  hideMouse(): void;
  showBubble(frame: string): void;
  showDream(buddy: string, buddyMirrored: boolean, buddyX: number, mouse: string, mouseMirrored: boolean, mouseX: number, lift: number): void;
  clearDream(): void;
  showDreamClip(visible: boolean): void;
  layoutMeditation(layout: MeditationLayout): void;
}

export interface Flags {
  working: boolean;
  meditating: boolean;
}

interface Counter {
  index: number;
  time: number;
}

type Phase = 'sleep' | 'dream' | 'pop' | 'wake';

function advance(c: Counter, dt: number, duration: number, size: number): void {
  c.time += dt;
  while (c.time >= duration) {
    c.time -= duration;
    c.index = (c.index + 1) % Math.max(1, size);
  }
}

const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));
const pick = (set: string[], index: number) => set[index % set.length] ?? '';
const overlap = (a0: number, a1: number, b0: number, b1: number) => a0 < b1 && b0 < a1;

/** Moves `from` toward `to` by at most `step`, never past it. */
function approach(from: number, to: number, step: number): number {
  return to > from ? Math.min(to, from + step) : Math.max(to, from - step);
}

export class PetBehaviour {
  // The pet.
  x: number;
  target: number;
  moving = false;
  facingWest = false;
  readonly pet: Counter = { index: 0, time: 0 };
  idleCountdown: number;
  // The pointer.
  pointerInside = false;
  pointerX = 0;
  // The mouse.
  mouseX: number;
  mouseWest = true;
  readonly mouse: Counter = { index: 0, time: 0 };
  turnCountdown = 0;
  fleeTime = 0;
  // The chase.
  chaseActive = false;
  catchActive = false;
  catchPhase = 0;
  phaseTime = 0;
  escapeStep = -1;
  stepTime = 0;
  escapeStarted = false;
  escapeStart = 0;
  catchCooldown = 0;
  // Meditation.
  meditationActive = false;
  phase: Phase = 'sleep';
  readonly bubble: Counter = { index: 0, time: 0 };
  bubbleDelay = 0;
  readonly wake: Counter = { index: 0, time: 0 };
  // The dream.
  buddyX = 8;
  buddyWest = false;
  dreamMouseX = 40;
  dreamMouseWest = true;
  readonly buddy: Counter = { index: 0, time: 0 };
  dreamCatch = { active: false, phase: 0, phaseTime: 0, escapeStep: -1, stepTime: 0, escapeStart: 0 };
  dreamCooldown = DREAM_COOLDOWN_START;
  clipWidth = 52;
  buddySize = 36;
  dreamMouseSize = 22;
  // The clock.
  private last: number;

  constructor(
    private readonly stage: StageSurface,
    private readonly frames: FrameSets,
    private readonly flags: () => Flags,
    private readonly random: () => number,
    start: number,
  ) {
    const w = stage.width();
    this.x = Math.max(0, (w - PET) * 0.5);
    this.target = this.x;
    this.idleCountdown = this.between(2000, 6000);
    this.mouseX = w;
    this.last = start;
    stage.showPet(pick(frames.idle, 0), false, this.x, 0, 0, 'idle', false);
    this.hideMouse();
  }

  private between(a: number, b: number): number {
    return a + this.random() * (b - a);
  }

  private get petMax(): number {
    return Math.max(0, this.stage.width() - PET);
  }

  private get mouseMax(): number {
    return Math.max(0, this.stage.width() - MOUSE);
  }

  private showPet(frame: string, mirrored: boolean, animation: string, dx = 0, dy = 0, restart = false): void {
    this.stage.showPet(frame, mirrored, this.x, dx, dy, animation, restart);
  }

  private showMouse(frame: string, lift = 0): void {
    this.stage.showMouse(frame, this.mouseWest, this.mouseX, lift, true);
  }

  private hideMouse(): void {
    this.stage.hideMouse();
    this.mouseX = this.stage.width();
    this.mouse.index = 0;
    this.mouse.time = 0;
  }

  private layout(): void {
    const l = meditationLayout(this.stage.width(), this.stage.height());
    this.x = l.petX;
    this.clipWidth = l.clip.width;
    this.buddySize = l.buddySize;
    this.dreamMouseSize = l.mouseSize;
    this.stage.layoutMeditation(l);
  }

  private showBubble(frame: string): void {
    this.stage.showBubble(frame);
    this.layout();
  }

  // -------------------------------------------------------------------------------------------
  // The pointer.

  pointerMove(x: number): void {
    if (this.meditationActive) return;
    this.pointerInside = true;
    this.pointerX = x;
    this.target = clamp(x - PET / 2, 0, this.petMax);
  }

  pointerLeave(): void {
    this.pointerInside = false;
    if (!this.moving && !this.meditationActive) this.goIdle();
  }

  /** A press on the stage or the bubble; answers whether the press was used (it then goes no further). */
  press(): boolean {
    if (!this.meditationActive) return false;
    this.popBubble();
    return true;
  }

  // -------------------------------------------------------------------------------------------
  // Each display frame.

  /**
   * One display frame at `now`. When the loop rested `planned` ms on purpose (nothing could change
   * in between, see `nextChange`), that time passes in steps no longer than a frame may be, as if
   * the frames in between had come; a longer gap (the page was hidden) is cut as a single frame is.
   */
  frame(now: number, planned = 0): void {
    // The rest may end up to a frame late; beyond that the time is lost as after a hidden page.
    // Equal steps, so that the last one (in which whatever was due happens) is never short.
    const start = this.last;
    const until = Math.min(now, start + Math.min(planned, LONGEST_REST) + FRAME_CAP);
    const steps = Math.ceil((until - start) / FRAME_CAP);
    for (let k = 1; k < steps; k++) this.step(start + ((until - start) * k) / steps);
    this.step(now);
  }

  /**
   * How many ms from the last frame until what is shown can next change by the behaviour's own
   * clock (a step of the walk by a whole pixel, an arrival, the end of a stand, a new sprite
   * frame when `pictures`, the sprites being shown); 0 for the next frame, Infinity when only
   * input can change it. Chasing, pouncing and meditating change something nearly every frame.
   */
  nextChange(pictures: boolean): number {
    if (this.meditationActive || this.chaseActive || this.catchActive) return 0;
    const { working, meditating } = this.flags();
    if (working || meditating) return 0;
    let next = Infinity;
    if (this.moving) {
      const d = this.target - this.x;
      const speed = (this.pointerInside ? POINTER_SPEED : WANDER_SPEED) / 1000;
      // The pet is shown at whole pixels (Math.round): it steps when x passes the next half.
      const half = d > 0 ? Math.floor(this.x + 0.5) + 0.5 - this.x : this.x - (Math.floor(this.x + 0.5) - 0.5);
      next = Math.min(half, Math.max(0, Math.abs(d) - ARRIVAL)) / speed;
      if (pictures) next = Math.min(next, WALK_MS - this.pet.time);
    } else {
      if (!this.pointerInside && this.idleCountdown > 0) next = this.idleCountdown;
      if (pictures) next = Math.min(next, IDLE_MS - this.pet.time);
    }
    return Math.max(0, next);
  }

  private step(now: number): void {
    // A display frame may carry a time stamp from just before the loop began: no time passes then.
    const dt = Math.max(0, Math.min(FRAME_CAP, now - this.last));
    this.last = now;
    const { working, meditating } = this.flags();
    if (meditating) {
      this.endChase();
      if (!this.meditationActive) this.enterMeditation();
      this.meditationStep(dt);
      return;
    }
    if (this.meditationActive) {
      this.leaveMeditation();
      if (!working) this.goIdle();
    }
    if (working) {
      if (!this.chaseActive) this.startChase();
      this.chaseStep(dt);
    } else {
      if (this.chaseActive || this.catchActive) {
        this.endChase();
        this.goIdle();
      }
      this.idleAndWalk(dt);
    }
  }

  private goIdle(): void {
    this.moving = false;
    this.idleCountdown = this.between(2000, 6000);
    this.pet.index = 0;
    this.pet.time = 0;
    this.showPet(pick(this.frames.idle, 0), false, 'idle');
  }

  private endChase(): void {
    if (!this.chaseActive && !this.catchActive) return;
    this.chaseActive = false;
    this.catchActive = false;
    this.hideMouse();
  }

  // -------------------------------------------------------------------------------------------
  // Free: standing, wandering, following the pointer.

  private idleAndWalk(dt: number): void {
    const max = this.petMax;
    this.x = Math.min(this.x, max);
    if (this.pointerInside) this.target = clamp(this.pointerX - PET / 2, 0, max);
    const d = this.target - this.x;
    const engaged = this.pointerInside || this.moving;
    if (engaged && Math.abs(d) > ARRIVAL) {
      if (!this.moving) {
        this.moving = true;
        this.pet.index = 0;
        this.pet.time = 0;
      }
      this.facingWest = d < 0;
      const speed = this.pointerInside ? POINTER_SPEED : WANDER_SPEED;
      this.x = approach(this.x, this.target, (speed * dt) / 1000);
      const set = this.facingWest ? this.frames.walkWest : this.frames.walkEast;
      advance(this.pet, dt, WALK_MS, set.length);
      this.showPet(pick(set, this.pet.index), this.facingWest, 'walk');
    } else if (engaged && this.moving) {
      this.x = this.target;
      this.goIdle();
    } else {
      this.idleCountdown -= dt;
      advance(this.pet, dt, IDLE_MS, this.frames.idle.length);
      this.showPet(pick(this.frames.idle, this.pet.index), false, 'idle');
      if (!this.pointerInside && this.idleCountdown <= 0) this.wander();
    }
  }

  private wander(): void {
    const max = this.petMax;
    if (max < NARROWEST_ROOM) return;
    let t = this.random() * max;
    if (Math.abs(t - this.x) < SHORTEST_WANDER) t = t < max / 2 ? max : 0;
    this.target = t;
    this.facingWest = t < this.x;
    this.moving = true;
    this.pet.index = 0;
    this.pet.time = 0;
    this.showPet(pick(this.facingWest ? this.frames.walkWest : this.frames.walkEast, 0), this.facingWest, 'walk');
  }

  // -------------------------------------------------------------------------------------------
  // Chase.

  private startChase(): void {
    this.chaseActive = true;
    this.catchActive = false;
    this.pointerInside = false;
    this.catchCooldown = START_COOLDOWN;
    this.fleeTime = 0;
    this.mouseX = this.random() < 0.5 ? 0 : this.mouseMax;
    this.mouse.index = 0;
    this.mouse.time = 0;
    this.escapeStep = -1;
    this.escapeStarted = false;
    this.pet.index = 0;
    this.pet.time = 0;
    this.moving = true;
    this.chooseHeading(false);
    this.facingWest = this.mouseX + MOUSE / 2 < this.x + PET / 2;
    this.showMouse(pick(this.frames.mouseRun, 0));
    this.showPet(pick(this.frames.chase, 0), this.facingWest, 'chase');
  }

  private chooseHeading(fleeing: boolean): void {
    if (this.mouseX <= EDGE_MARGIN) this.mouseWest = false;
    else if (this.mouseX >= this.mouseMax - EDGE_MARGIN) this.mouseWest = true;
    else if (fleeing) this.mouseWest = this.mouseX + MOUSE / 2 < this.x + PET / 2;
    else this.mouseWest = this.random() < 0.5;
    this.turnCountdown = this.between(520, 1500);
  }

  private mouseRun(dt: number): void {
    const max = this.mouseMax;
    this.fleeTime = Math.max(0, this.fleeTime - dt);
    this.turnCountdown -= dt;
    if (this.mouseX <= 0) {
      this.mouseX = 0;
      this.mouseWest = false;
      this.turnCountdown = this.between(520, 1500);
    } else if (this.mouseX >= max) {
      this.mouseX = max;
      this.mouseWest = true;
      this.turnCountdown = this.between(520, 1500);
    } else if (this.turnCountdown <= 0) this.chooseHeading(this.fleeTime > 0);
    const speed = this.fleeTime > 0 ? FLEE_SPEED : MOUSE_SPEED;
    this.mouseX = clamp(this.mouseX + (this.mouseWest ? -1 : 1) * ((speed * dt) / 1000), 0, max);
    advance(this.mouse, dt, RUN_MS, this.frames.mouseRun.length);
    this.showMouse(pick(this.frames.mouseRun, this.mouse.index));
  }

  private chaseStep(dt: number): void {
    const wasCatching = this.catchActive;
    if (wasCatching) this.catchActive = this.catchStep(dt);
    this.catchCooldown = Math.max(0, this.catchCooldown - dt);
    if (this.catchActive) return;
    if (!wasCatching) this.mouseRun(dt);
    const target = clamp(this.mouseX + MOUSE / 2 - PET / 2, 0, this.petMax);
    this.facingWest = target < this.x;
    if (Math.abs(target - this.x) > 1) this.x = approach(this.x, target, (CHASE_SPEED * dt) / 1000);
    advance(this.pet, dt, CHASE_MS, this.frames.chase.length);
    this.showPet(pick(this.frames.chase, this.pet.index), this.facingWest, 'chase');
    if (this.catchCooldown <= 0 && this.fleeTime <= 0 && overlap(this.x + 20, this.x + PET - 20, this.mouseX + 10, this.mouseX + MOUSE - 10)) {
      this.startCatch();
    }
  }

  private startCatch(): void {
    this.catchActive = true;
    this.catchPhase = 0;
    this.phaseTime = 0;
    this.escapeStep = -1;
    this.stepTime = 0;
    this.escapeStarted = false;
    this.escapeStart = this.mouseX;
    this.facingWest = this.mouseX + MOUSE / 2 < this.x + PET / 2;
    this.showPet(pick(this.frames.catch, 0), this.facingWest, 'catch', 0, 0, true);
    this.showMouse(pick(this.frames.mouseRun, this.mouse.index));
  }

  /** One frame of a pounce; answers whether it goes on. */
  private catchStep(dt: number): boolean {
    this.phaseTime += dt;
    while (this.catchPhase < 4 && this.phaseTime >= CATCH_PHASES[this.catchPhase]) {
      this.phaseTime -= CATCH_PHASES[this.catchPhase];
      this.catchPhase++;
    }
    if (this.catchPhase === 0) this.mouseRun(dt);
    else {
      if (!this.escapeStarted) {
        this.escapeStarted = true;
        this.escapeStep = 0;
        this.stepTime = 0;
        this.escapeStart = this.mouseX;
      }
      const running = this.escapeStep >= 0 && this.escapeStep <= 3;
      if (running) {
        this.stepTime += dt;
        while (this.escapeStep < 4 && this.stepTime >= ESCAPE_STEPS[this.escapeStep]) {
          this.stepTime -= ESCAPE_STEPS[this.escapeStep];
          this.escapeStep++;
        }
      }
      if (this.escapeStep >= 0 && this.escapeStep <= 3) {
        // The mouse hops past the pet toward its back.
        const east = this.facingWest;
        const progress = Math.min(1, (this.escapeStep + this.stepTime / ESCAPE_STEPS[this.escapeStep]) / 4);
        this.mouseX = clamp(this.escapeStart + (east ? 1 : -1) * ESCAPE_DISTANCE * progress, 0, this.mouseMax);
        this.mouseWest = !east;
        this.showMouse(pick(this.frames.mouseStartled, this.escapeStep), ESCAPE_LIFTS[this.escapeStep]);
      } else {
        if (running) {
          this.escapeStep = -1;
          this.fleeTime = FLEE_TIME;
          this.chooseHeading(true);
        }
        this.mouseRun(dt);
      }
    }
    if (this.catchPhase >= 4) {
      this.catchActive = false;
      this.catchCooldown = CATCH_COOLDOWN;
      if (this.fleeTime <= 0) this.fleeTime = FLEE_TIME;
      this.pet.index = 0;
      this.pet.time = 0;
      return false;
    }
    const f = this.catchPhase;
    let dx = 0;
    let dy = 0;
    // The rig's own catch animation moves the figure; only the sprites need the crouch and leap.
    if (!this.stage.rigReady()) {
      dx = f === 1 ? (this.facingWest ? -10 : 10) : 0;
      dy = f === 0 ? 2 : f === 1 ? -3 : 0;
    }
    this.showPet(pick(this.frames.catch, f), this.facingWest, 'catch', dx, dy);
    return true;
  }

  // -------------------------------------------------------------------------------------------
  // Meditation.

  private enterMeditation(): void {
    this.meditationActive = true;
    this.phase = 'sleep';
    this.pointerInside = false;
    this.hideMouse();
    this.stage.clearDream();
    this.layout();
    this.pet.index = 0;
    this.pet.time = 0;
    this.bubble.index = 0;
    this.bubble.time = 0;
    this.bubbleDelay = BUBBLE_DELAY;
    this.wake.index = 0;
    this.wake.time = 0;
    this.buddyX = 6;
    this.buddyWest = false;
    this.dreamMouseX = 38;
    this.dreamMouseWest = true;
    this.dreamCatch = { active: false, phase: 0, phaseTime: 0, escapeStep: -1, stepTime: 0, escapeStart: 0 };
    this.dreamCooldown = DREAM_COOLDOWN_ENTRY;
    this.showPet(pick(this.frames.sleep, 0), false, 'sleep');
    this.stage.showDreamClip(false);
  }

  private leaveMeditation(): void {
    this.meditationActive = false;
    this.stage.clearDream();
  }

  private sleeping(dt: number): void {
    advance(this.pet, dt, SLEEP_MS, this.frames.sleep.length);
    this.showPet(pick(this.frames.sleep, this.pet.index), false, 'sleep');
  }

  private meditationStep(dt: number): void {
    this.layout();
    switch (this.phase) {
      case 'sleep': {
        this.sleeping(dt);
        if (this.bubbleDelay > 0) {
          this.bubbleDelay = Math.max(0, this.bubbleDelay - dt);
          return;
        }
        if (this.bubble.index < 3) {
          this.bubble.time += dt;
          if (this.bubble.time >= BUBBLE_GROWTH[this.bubble.index]) {
            this.bubble.time = 0;
            this.bubble.index++;
          }
        }
        this.showBubble(pick(this.frames.bubble, this.bubble.index));
        if (this.bubble.index >= 3) {
          this.phase = 'dream';
          this.stage.showDreamClip(true);
        }
        return;
      }
      case 'dream':
        this.sleeping(dt);
        this.showBubble(pick(this.frames.bubble, 3));
        this.dreamStep(dt);
        return;
      case 'pop':
        this.showPet(pick(this.frames.sleep, this.pet.index), false, 'sleep');
        this.bubble.time += dt;
        while (this.bubble.index < 4 && this.bubble.time >= POP_FRAMES[this.bubble.index]) {
          this.bubble.time -= POP_FRAMES[this.bubble.index];
          this.bubble.index++;
        }
        if (this.bubble.index >= 4) {
          this.stage.clearDream();
          this.phase = 'wake';
          this.wake.index = 1;
          this.wake.time = 0;
          this.showPet(pick(this.frames.wake, 1), false, 'wake', 0, 0, true);
        } else this.showBubble(pick(this.frames.pop, this.bubble.index));
        return;
      case 'wake':
        this.wake.time += dt;
        while (this.wake.index < 4 && this.wake.time >= WAKE_FRAMES[this.wake.index]) {
          this.wake.time -= WAKE_FRAMES[this.wake.index];
          this.wake.index++;
        }
        if (this.wake.index >= 4) this.enterMeditation();
        else this.showPet(pick(this.frames.wake, this.wake.index), false, 'wake');
    }
  }

  private popBubble(): void {
    if (this.phase !== 'sleep' && this.phase !== 'dream') return;
    this.phase = 'pop';
    this.bubble.index = 0;
    this.bubble.time = 0;
    this.stage.showDreamClip(false);
    this.showBubble(pick(this.frames.pop, 0));
  }

  private dreamStep(dt: number): void {
    const b = this.buddySize;
    const m = this.dreamMouseSize;
    const buddyMax = Math.max(4, this.clipWidth - b);
    const mouseMax = Math.max(4, this.clipWidth - m);
    const dc = this.dreamCatch;
    if (dc.active) {
      dc.phaseTime += dt;
      while (dc.phase < 4 && dc.phaseTime >= CATCH_PHASES[dc.phase]) {
        dc.phaseTime -= CATCH_PHASES[dc.phase];
        dc.phase++;
      }
      if (dc.escapeStep >= 0 && dc.escapeStep <= 3) {
        dc.stepTime += dt;
        while (dc.escapeStep < 4 && dc.stepTime >= ESCAPE_STEPS[dc.escapeStep]) {
          dc.stepTime -= ESCAPE_STEPS[dc.escapeStep];
          dc.escapeStep++;
        }
      }
      if (dc.phase >= 4) {
        dc.active = false;
        dc.escapeStep = -1;
        this.dreamCooldown = DREAM_COOLDOWN_AFTER;
        this.dreamMouseWest = !this.buddyWest;
      } else {
        if (dc.phase >= 1 && dc.escapeStep < 0) {
          dc.escapeStep = 0;
          dc.stepTime = 0;
          dc.escapeStart = this.dreamMouseX;
        }
        let mouseFrame = pick(this.frames.mouseRun, this.mouse.index);
        let lift = 0;
        if (dc.escapeStep >= 0) {
          // In four fixed jumps, past the buddy toward its back; the last one is held.
          const s = Math.min(dc.escapeStep, 3);
          const east = this.buddyWest;
          this.dreamMouseX = clamp(dc.escapeStart + (east ? 1 : -1) * DREAM_ESCAPE * Math.min(1, (s + 0.4) / 4), 0, mouseMax);
          this.dreamMouseWest = !east;
          mouseFrame = pick(this.frames.mouseStartled, s);
          lift = 0.45 * ESCAPE_LIFTS[s];
        }
        this.stage.showDream(pick(this.frames.catch, dc.phase), this.buddyWest, this.buddyX, mouseFrame, this.dreamMouseWest, this.dreamMouseX, lift);
      }
      if (dc.active) return;
    }
    this.dreamCooldown = Math.max(0, this.dreamCooldown - dt);
    this.dreamMouseX += (this.dreamMouseWest ? -1 : 1) * ((DREAM_MOUSE_SPEED * dt) / 1000);
    if (this.dreamMouseX <= 0) {
      this.dreamMouseX = 0;
      this.dreamMouseWest = false;
    } else if (this.dreamMouseX >= mouseMax) {
      this.dreamMouseX = mouseMax;
      this.dreamMouseWest = true;
    }
    const target = clamp(this.dreamMouseX + m / 2 - b / 2, 0, buddyMax);
    this.buddyWest = target < this.buddyX;
    if (Math.abs(target - this.buddyX) > 1) this.buddyX += (target > this.buddyX ? 1 : -1) * ((DREAM_BUDDY_SPEED * dt) / 1000);
    advance(this.mouse, dt, RUN_MS, this.frames.mouseRun.length);
    advance(this.buddy, dt, CHASE_MS, this.frames.chase.length);
    this.stage.showDream(
      pick(this.frames.chase, this.buddy.index),
      this.buddyWest,
      this.buddyX,
      pick(this.frames.mouseRun, this.mouse.index),
      this.dreamMouseWest,
      this.dreamMouseX,
      0,
    );
    if (this.dreamCooldown <= 0 && overlap(this.buddyX + 8, this.buddyX + b - 8, this.dreamMouseX + 4, this.dreamMouseX + m - 4)) {
      this.dreamCatch = { active: true, phase: 0, phaseTime: 0, escapeStep: -1, stepTime: 0, escapeStart: this.dreamMouseX };
    }
  }
}

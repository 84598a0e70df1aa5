// The stage's other pictures, each in a 256 x 256 frame: the mouse (running and startled, facing
// east, feet on the bottom edge), the thought bubble growing (its tail toward the lower right, so
// that the stage, which mirrors it, points it back at the pet) and the bubble bursting.
import { hex } from './raster.mjs';
import { INK, ell, outlined, sparkle } from './shapes.mjs';

const GREY = '#94a3b8';
const PINK = '#f9a8d4';

function tail(c, points) {
  c.polyline(points, 9, INK);
  c.polyline(points, 5, PINK);
}

function mouseFoot(c, x, y, r = 9) {
  outlined(c, ell(x, y, r, r * 0.6, 20), '#cbd5e1', 2.4);
}

/** The mouse in local units: feet on y = 0, facing +x. `m` holds the pose. */
function mouse(c, m) {
  const b = -(m.bounce ?? 0);
  const w = m.tail ?? 0;
  tail(c, m.tailPoints ?? [[-56, -36 + b], [-80, -46 + b + w * 8], [-100, -62 + b - w * 6], [-110, -84 + b + w * 8], [-104, -102 + b]]);
  const [fx, bx] = m.legs ?? [0, 0];
  mouseFoot(c, -28 - bx, -6 - (m.liftBack ?? 0));
  mouseFoot(c, 30 + fx, -6 - (m.liftFront ?? 0));
  c.with(
    (k) => {
      k.translate(0, -34 + b);
      k.rotate(m.turn ?? 0);
      k.scale(m.sx ?? 1, m.sy ?? 1);
    },
    (k) => {
      outlined(k, ell(0, 0, 60, 31), GREY, 4);
      k.fill([ell(12, 10, 38, 12)], '#e2e8f0');
      k.fill([ell(-20, -14, 16, 7)], hex('#ffffff', 0.35));
      outlined(k, ell(36, -44, 20, 21), GREY, 3.4);
      k.fill([ell(36, -44, 12, 13)], PINK);
      outlined(k, [[42, -32], [70, -30], [96, -8], [78, 6], [46, 12]], GREY, 4);
      outlined(k, ell(50, -12, 28, 24), GREY, 4);
      k.fill([[[44, -30], [74, -26], [96, -8], [78, 4], [48, 8]]], GREY);
      k.circle(96, -8, 6.5, '#f472b6');
      if (m.eyes === 'wide') {
        k.fill([ell(62, -18, 7, 9)], '#0f172a');
        k.circle(60, -22, 3, '#ffffff');
      } else {
        k.fill([ell(62, -17, 5, 6.5)], '#0f172a');
        k.circle(60.5, -19.5, 2, '#ffffff');
      }
      k.fill([ell(74, -2, 6, 3.5)], hex('#f472b6', 0.5));
      for (const [dx, dy] of [[20, -10], [22, -2], [18, 6]]) k.line(84, -4, 84 + dx, -4 + dy, 1.4, '#475569');
      if (m.mouth) k.fill([ell(84, 6, 4, 3.5)], '#0f172a');
    },
  );
}

const RUN = [
  { legs: [14, 14], tail: 1, bounce: 0 },
  { legs: [-4, -4], tail: 0, bounce: 7, liftFront: 4, liftBack: 2 },
  { legs: [-14, -14], tail: -1, bounce: 0 },
  { legs: [4, 4], tail: 0, bounce: 7, liftFront: 2, liftBack: 4 },
];

const STARTLED = [
  { legs: [-6, -10], sx: 1.08, sy: 0.86, eyes: 'wide', mark: true, tailPoints: [[-56, -34], [-64, -60], [-60, -92], [-66, -120]] },
  { legs: [6, -12], liftFront: 10, liftBack: 2, bounce: 6, turn: -0.28, eyes: 'wide', mouth: true, tailPoints: [[-52, -20], [-82, -28], [-104, -56], [-100, -88]] },
  { legs: [10, 8], liftFront: 6, liftBack: 8, bounce: 6, turn: 0.2, eyes: 'wide', mouth: true, drop: true },
  { legs: [18, 18], sx: 1.1, sy: 0.84, tail: -1 },
];

function mouseFrame(c, m) {
  c.with(
    (k) => {
      k.translate(124, 256);
      k.scale(0.6);
    },
    (k) => {
      mouse(k, m);
      if (m.mark) {
        k.fill([[[58, -176], [72, -176], [68, -134], [62, -134]]], '#f59e0b');
        k.circle(65, -122, 6, '#f59e0b');
      }
      if (m.drop) k.fill([[[-6, -132], [4, -116], [-6, -108], [-16, -116]]], '#7dd3fc');
    },
  );
}

export const mouseRun = RUN.map((m) => (c) => mouseFrame(c, m));
export const mouseStartled = STARTLED.map((m) => (c) => mouseFrame(c, m));

// ---------------------------------------------------------------------------------------------
// The thought bubble.

const LOBES = 9;

/**
 * A cloud of scalloped lobes around an ellipse centred at (cx, cy): a solid rim and a see-through
 * inside, so that the dream the stage shows beneath the bubble shines through it.
 */
function cloud(c, cx, cy, rx, ry, alpha = 1, inside = 0.2) {
  const lobes = [];
  for (let i = 0; i < LOBES; i++) {
    const t = (i / LOBES) * Math.PI * 2 + 0.3;
    const r = ry * (0.62 + 0.08 * ((i * 5) % 3));
    lobes.push([cx + Math.cos(t) * rx, cy + Math.sin(t) * ry, r]);
  }
  const shape = (grow) => (k) => {
    for (const [x, y, r] of lobes) k.circle(x, y, r + grow, '#000000');
    k.fill([ell(cx, cy, rx + grow, ry + grow)], '#000000');
  };
  const outer = c.mask(shape(4));
  const inner = c.mask(shape(0));
  const core = c.mask(shape(-7));
  c.paintMask(outer.map((a, i) => Math.max(0, a - inner[i])), '#93c5fd', alpha);
  c.paintMask(inner.map((a, i) => Math.max(0, a - core[i])), '#ffffff', alpha * 0.9);
  c.paintMask(core, '#ffffff', alpha * inside);
  c.fill([ell(cx - rx * 0.45, cy - ry * 0.55, rx * 0.22, ry * 0.16)], hex('#ffffff', alpha * 0.8));
}

function puff(c, x, y, r, alpha = 1) {
  c.circle(x, y, r + 3, hex('#93c5fd', alpha));
  c.circle(x, y, r, hex('#ffffff', alpha));
}

const TAIL = [[236, 244, 7], [220, 218, 11], [196, 186, 16]];

export const bubble = [
  (c) => puff(c, ...TAIL[0]),
  (c) => {
    puff(c, ...TAIL[0]);
    puff(c, ...TAIL[1]);
    cloud(c, 178, 150, 24, 15);
  },
  (c) => {
    for (const t of TAIL) puff(c, ...t);
    cloud(c, 148, 112, 56, 34);
  },
  (c) => {
    for (const t of TAIL) puff(c, ...t);
    cloud(c, 128, 82, 86, 48);
  },
];

function burst(c, cx, cy, radius, count, size, alpha) {
  for (let i = 0; i < count; i++) {
    const t = (i / count) * Math.PI * 2 + 0.2;
    puff(c, cx + Math.cos(t) * radius * 1.3, cy + Math.sin(t) * radius * 0.8, size * (0.8 + 0.3 * (i % 2)), alpha);
  }
}

export const pop = [
  (c) => {
    cloud(c, 128, 84, 96, 42);
    for (let i = 0; i < 8; i++) {
      const t = (i / 8) * Math.PI * 2;
      c.line(128 + Math.cos(t) * 112, 84 + Math.sin(t) * 64, 128 + Math.cos(t) * 126, 84 + Math.sin(t) * 76, 4, '#f59e0b');
    }
  },
  (c) => {
    burst(c, 128, 84, 62, 7, 22, 1);
    sparkle(c, 128, 84, 16);
  },
  (c) => {
    burst(c, 128, 84, 84, 7, 13, 0.7);
    for (const [x, y] of [[60, 40], [200, 50], [128, 140]]) sparkle(c, x, y, 11);
  },
  (c) => {
    burst(c, 128, 84, 100, 7, 6, 0.4);
    for (const [x, y] of [[40, 30], [220, 36], [128, 160], [90, 110]]) sparkle(c, x, y, 7, '#fde68a');
  },
];

// The office crew drawn in a 160 x 160 cell, facing east, feet on the bottom edge: the mascot
// Zeltro with its 24 poses, the intern and the COO with four idle poses each, their clothes in two
// styles and two accessories. Every layer of a character uses the same cell, so the layers stay
// aligned when the rig stacks them (body, clothes, head, accessory), and each head stays in one
// place in every pose so that a hat sits on it in all of them.
import { hex } from './raster.mjs';
import { INK, capsule, ell, limbEnd, outlined, rrect, sleepZ, sparkle, speedLines } from './shapes.mjs';

export const ANIMATIONS = ['idle', 'walk', 'chase', 'catch', 'sleep', 'wake'];
export const FRAME_NAMES = ANIMATIONS.flatMap((a) => [1, 2, 3, 4].map((n) => `${a}_${n}`));

// ---------------------------------------------------------------------------------------------
// Limbs and faces shared by the three characters.

function leg(c, hip, angle, len, color, foot, footRy = 4.5) {
  const end = limbEnd(hip[0], hip[1], angle, len);
  outlined(c, capsule(hip[0], hip[1], end[0], end[1], 5.5), color, 2.6);
  outlined(c, ell(end[0] + 3.5, end[1], 9, footRy), foot, 2.4);
  return end;
}

function arm(c, shoulder, angle, len, color, hand, r = 4.6) {
  const end = limbEnd(shoulder[0], shoulder[1], angle, len);
  outlined(c, capsule(shoulder[0], shoulder[1], end[0], end[1], r), color, 2.4);
  outlined(c, ell(end[0], end[1], 4.8, 4.8, 20), hand, 2.2);
  return end;
}

/** A sleeve over an arm from the shoulder to `part` of its length. */
function sleeve(c, shoulder, angle, len, part, color, r = 5.8) {
  const end = limbEnd(shoulder[0], shoulder[1], angle, len * part);
  outlined(c, capsule(shoulder[0], shoulder[1], end[0], end[1], r), color, 2.2);
}

function trouser(c, hip, angle, len, color) {
  const end = limbEnd(hip[0], hip[1], angle, len * 0.78);
  outlined(c, capsule(hip[0], hip[1], end[0], end[1], 6.4), color, 2.2);
}

/** One eye; the glint sits toward the light. */
function eye(c, x, y, style, light, size = 1) {
  const k = size;
  const glint = light === 'left' ? -1.4 : 1.4;
  switch (style) {
    case 'half':
      c.fill([ell(x, y + 2 * k, 5 * k, 3.2 * k)], '#0f172a');
      c.line(x - 6 * k, y - 0.5 * k, x + 6 * k, y - 0.5 * k, 2.2 * k, '#0f172a');
      break;
    case 'closed':
      c.polyline([[x - 5 * k, y], [x - 2 * k, y + 2.6 * k], [x + 2 * k, y + 2.6 * k], [x + 5 * k, y]], 2.4 * k, '#0f172a');
      break;
    case 'happy':
      c.polyline([[x - 5 * k, y + 2 * k], [x, y - 3.2 * k], [x + 5 * k, y + 2 * k]], 2.6 * k, '#0f172a');
      break;
    case 'focus':
      c.fill([ell(x, y + 1 * k, 4.6 * k, 5 * k)], '#0f172a');
      c.circle(x + glint, y - 1 * k, 1.6 * k, '#ffffff');
      c.line(x - 6 * k, y - 7 * k, x + 5 * k, y - 4.5 * k, 2.2 * k, '#0f172a');
      break;
    case 'wide':
      c.fill([ell(x, y, 6 * k, 8 * k)], '#0f172a');
      c.circle(x + glint * 1.2, y - 3 * k, 2.4 * k, '#ffffff');
      c.circle(x - glint, y + 3 * k, 1.1 * k, '#ffffff');
      break;
    default:
      c.fill([ell(x, y, 5 * k, 7 * k)], '#0f172a');
      c.circle(x + glint, y - 2.6 * k, 1.9 * k, '#ffffff');
  }
}

function mouth(c, x, y, style, k = 1) {
  switch (style) {
    case 'open':
      c.fill([ell(x, y + 1 * k, 4.6 * k, 4 * k)], '#0f172a');
      c.fill([ell(x + 0.5 * k, y + 3 * k, 2.6 * k, 1.6 * k)], '#f472b6');
      break;
    case 'grin':
      c.fill([[[x - 6 * k, y - 1 * k], [x + 6 * k, y - 1 * k], [x + 4 * k, y + 4 * k], [x, y + 5.5 * k], [x - 4 * k, y + 4 * k]]], '#0f172a');
      c.fill([ell(x, y + 3.4 * k, 2.8 * k, 1.5 * k)], '#f472b6');
      break;
    case 'o':
      c.fill([ell(x, y + 1 * k, 2.4 * k, 2.8 * k)], '#0f172a');
      break;
    case 'yawn':
      c.fill([ell(x, y + 2 * k, 4.4 * k, 6 * k)], '#0f172a');
      c.fill([ell(x, y + 5 * k, 2.8 * k, 2 * k)], '#f472b6');
      break;
    case 'flat':
      c.line(x - 4 * k, y + 1 * k, x + 4 * k, y + 1 * k, 2.2 * k, '#0f172a');
      break;
    default:
      c.polyline([[x - 5 * k, y - 1 * k], [x - 2 * k, y + 2 * k], [x + 2 * k, y + 2 * k], [x + 5 * k, y - 1 * k]], 2.2 * k, '#0f172a');
  }
}

function extras(c, e) {
  for (const [x, y, s, a] of e.z ?? []) sleepZ(c, x, y, s, '#0369a1', a ?? 1);
  for (const [x, y, r] of e.sparkles ?? []) sparkle(c, x, y, r);
}

/** A name card on a lanyard hanging from the neck (x, y) onto the chest. */
function badge(c, x, y, top) {
  c.line(x - 8, top, x - 3, y + 1, 1.8, '#dc2626');
  c.line(x + 8, top, x + 3, y + 1, 1.8, '#dc2626');
  outlined(c, rrect(x - 9, y, 18, 23, 3), '#ffffff', 2);
  c.rect(x - 7.5, y + 1.5, 15, 5, '#0369a1');
  c.rect(x - 6, y + 9, 6, 7, '#bae6fd');
  c.rect(x + 1.5, y + 10, 5, 1.6, '#94a3b8');
  c.rect(x + 1.5, y + 13.5, 4, 1.6, '#94a3b8');
  c.rect(x - 6, y + 18, 12, 1.6, '#94a3b8');
}

// ---------------------------------------------------------------------------------------------
// Zeltro, the mascot: a round white head with a face plate and a leaf on a stalk, a small blue body.

const Z = { body: '#0ea5e9', arm: '#0284c7', legBack: '#075985', leg: '#0369a1', belly: '#e0f2fe', plate: '#e0f2fe' };
const Z_NECK = 90;

function zeltroFrame(p) {
  const bw = p.bw ?? 46;
  const hip = p.hip ?? 134;
  const lean = p.lean ?? 0;
  const x0 = 80 - bw / 2 + lean / 2;
  return {
    bw,
    hip,
    lean,
    legLen: p.legLen ?? 20,
    hips: [[80 - 9 + lean, hip], [80 + 9 + lean, hip]],
    shoulders: [[x0 + 6, 104], [x0 + bw - 6, 104]],
    x0,
  };
}

function zeltroBody(c, p, o) {
  const f = zeltroFrame(p);
  const [armBack, armFront] = p.arms;
  const [legBack, legFront] = p.legs;
  if (p.speed) speedLines(c, 20, 108, 3, 16);
  leg(c, f.hips[0], legBack, f.legLen, Z.legBack, '#e2e8f0');
  arm(c, f.shoulders[0], armBack, 20, Z.leg, '#e2e8f0');
  outlined(c, rrect(f.x0, Z_NECK, f.bw, f.hip + 6 - Z_NECK, 18), Z.body, 3);
  c.fill([ell(80 + 3 + f.lean / 2, (Z_NECK + f.hip) / 2 + 7, f.bw * 0.27, (f.hip - Z_NECK) * 0.3)], Z.belly);
  const lit = o.light === 'left' ? f.x0 + 9 : f.x0 + f.bw - 9;
  c.fill([ell(lit, Z_NECK + 16, 4.5, 8)], hex('#ffffff', 0.45));
  leg(c, f.hips[1], legFront, f.legLen, Z.leg, '#ffffff');
  arm(c, f.shoulders[1], armFront, 20, Z.arm, '#ffffff');
}

function leaf(c, tip, angle) {
  c.with(
    (k) => {
      k.translate(tip[0], tip[1]);
      k.rotate(angle);
      k.scale(0.62);
    },
    (k) => {
      outlined(k, [[0, 0], [22, -20], [40, -16], [22, 0]], '#d4a84b', 3.4);
      outlined(k, [[0, 0], [-18, -18], [-32, -12], [-18, 0]], '#fde68a', 3.4);
    },
  );
}

function zeltroHead(c, e, o) {
  const a = e.leaf ?? 0;
  const tip = [80 + Math.sin(a) * 17, 30 - Math.cos(a) * 17];
  c.line(80, 32, tip[0], tip[1], 4.2, INK);
  c.line(80, 32, tip[0], tip[1], 2, '#ffffff');
  leaf(c, tip, a);
  outlined(c, rrect(38, 27, 84, 70, 30), '#ffffff', 3.2);
  outlined(c, rrect(52, 40, 66, 50, 22), Z.plate, 1.4, '#bae6fd');
  c.fill([ell(o.light === 'left' ? 110 : 60, 84, 13, 6)], hex('#bfdbfe', 0.7));
  eye(c, 90, 63, e.eyes, o.light);
  eye(c, 109, 63, e.eyes, o.light);
  c.fill([ell(79, 77, 6, 3.4)], hex('#f472b6', 0.45));
  c.fill([ell(117, 77, 4.5, 3.4)], hex('#f472b6', 0.45));
  mouth(c, 100, 78, e.mouth);
  if (e.speed) speedLines(c, 22, 50, 3, 12);
  extras(c, e);
}

function zeltroClothes(c, p, style) {
  const f = zeltroFrame(p);
  const [armBack, armFront] = p.arms;
  const [legBack, legFront] = p.legs;
  const mid = 80 + f.lean / 2;
  if (style === 'office') {
    trouser(c, f.hips[0], legBack, f.legLen, '#1f2937');
    sleeve(c, f.shoulders[0], armBack, 20, 0.72, '#1e3a8a');
    outlined(c, rrect(f.x0 - 1.5, Z_NECK + 6, f.bw + 3, f.hip + 4 - Z_NECK - 6, 16), '#1e3a8a', 2.6);
    c.fill([[[mid - 9, Z_NECK + 6], [mid + 11, Z_NECK + 6], [mid + 2, Z_NECK + 26]]], '#ffffff');
    c.fill([[[mid - 1, Z_NECK + 8], [mid + 4, Z_NECK + 8], [mid + 5, Z_NECK + 24], [mid + 1.5, Z_NECK + 29], [mid - 2, Z_NECK + 24]]], '#dc2626');
    c.polyline([[mid - 9, Z_NECK + 6], [mid + 1, Z_NECK + 28], [mid + 1, f.hip + 2]], 1.6, '#172554');
    for (const y of [Z_NECK + 32, Z_NECK + 40]) if (y < f.hip) c.circle(mid + 5, y, 1.8, '#fbbf24');
    trouser(c, f.hips[1], legFront, f.legLen, '#334155');
    sleeve(c, f.shoulders[1], armFront, 20, 0.72, '#1e40af');
  } else {
    sleeve(c, f.shoulders[0], armBack, 20, 0.8, '#ea580c', 6.2);
    outlined(c, rrect(f.x0 - 2, Z_NECK + 2, f.bw + 4, f.hip + 6 - Z_NECK - 2, 18), '#f97316', 2.6);
    c.fill([ell(mid + 2, Z_NECK + 6, f.bw * 0.42, 7)], '#c2410c');
    c.line(mid - 3, Z_NECK + 9, mid - 4, Z_NECK + 22, 1.6, '#ffffff');
    c.line(mid + 7, Z_NECK + 9, mid + 8, Z_NECK + 22, 1.6, '#ffffff');
    if (f.hip - Z_NECK > 30) outlined(c, rrect(mid - 12, f.hip - 16, 28, 13, 5), '#ea580c', 1.6, '#9a3412');
    sleeve(c, f.shoulders[1], armFront, 20, 0.8, '#fb923c', 6.2);
  }
}

// Zeltro's 24 poses: body (arms, legs, hip, width, lean) and face (eyes, mouth, leaf, marks).
const SIT = { legs: [1.5, 1.35], hip: 148 };
const ZELTRO_POSES = {
  idle: [
    [{ arms: [-0.22, 0.2], legs: [-0.05, 0.05] }, { eyes: 'open', mouth: 'smile', leaf: 0.14 }],
    [{ arms: [-0.34, 0.32], legs: [-0.05, 0.05], bw: 47.5 }, { eyes: 'open', mouth: 'smile', leaf: 0.02 }],
    [{ arms: [-0.22, 0.2], legs: [-0.05, 0.05] }, { eyes: 'half', mouth: 'smile', leaf: -0.12 }],
    [{ arms: [-0.12, 0.1], legs: [-0.05, 0.05], bw: 45 }, { eyes: 'open', mouth: 'grin', leaf: 0.04 }],
  ],
  walk: [
    [{ arms: [0.45, -0.45], legs: [-0.45, 0.45], hip: 136 }, { eyes: 'open', mouth: 'smile', leaf: -0.22 }],
    [{ arms: [0.12, -0.12], legs: [-0.12, 0.12], hip: 134 }, { eyes: 'open', mouth: 'o', leaf: 0 }],
    [{ arms: [-0.45, 0.45], legs: [0.45, -0.45], hip: 136 }, { eyes: 'open', mouth: 'smile', leaf: 0.22 }],
    [{ arms: [-0.12, 0.12], legs: [0.12, -0.12], hip: 134 }, { eyes: 'half', mouth: 'o', leaf: 0 }],
  ],
  chase: [
    [{ arms: [0.9, -0.7], legs: [-0.75, 0.75], hip: 138, lean: -4, legLen: 21, speed: true }, { eyes: 'focus', mouth: 'open', leaf: -0.55, speed: true }],
    [{ arms: [0.3, -0.2], legs: [-0.2, 0.3], hip: 135, lean: -4, legLen: 21 }, { eyes: 'focus', mouth: 'grin', leaf: -0.75 }],
    [{ arms: [-0.7, 0.9], legs: [0.75, -0.75], hip: 138, lean: -4, legLen: 21, speed: true }, { eyes: 'focus', mouth: 'open', leaf: -0.55, speed: true }],
    [{ arms: [-0.2, 0.3], legs: [0.3, -0.2], hip: 135, lean: -4, legLen: 21 }, { eyes: 'focus', mouth: 'grin', leaf: -0.8 }],
  ],
  catch: [
    [{ arms: [0.5, 0.9], legs: [-0.75, 0.75], hip: 143, legLen: 17, bw: 49 }, { eyes: 'focus', mouth: 'flat', leaf: 0.55 }],
    [{ arms: [1.5, 1.85], legs: [-1.25, -0.9], hip: 132, legLen: 21, bw: 44 }, { eyes: 'wide', mouth: 'open', leaf: -0.9 }],
    [{ arms: [-2.55, 2.55], legs: [-0.22, 0.22], hip: 134 }, { eyes: 'happy', mouth: 'grin', leaf: 0.2, sparkles: [[24, 40, 9], [140, 30, 8], [132, 100, 6]] }],
    [{ arms: [0.45, 0.7], ...SIT, bw: 50 }, { eyes: 'happy', mouth: 'smile', leaf: 0.05, sparkles: [[136, 36, 5]] }],
  ],
  sleep: [
    [{ arms: [0.3, 0.55], ...SIT, bw: 48 }, { eyes: 'closed', mouth: 'o', leaf: 1.0, z: [[124, 30, 8]] }],
    [{ arms: [0.32, 0.57], ...SIT, bw: 49.5 }, { eyes: 'closed', mouth: 'flat', leaf: 1.08, z: [[127, 24, 9], [141, 12, 6, 0.8]] }],
    [{ arms: [0.34, 0.59], ...SIT, bw: 51 }, { eyes: 'closed', mouth: 'o', leaf: 1.15, z: [[130, 18, 10], [145, 6, 7, 0.7]] }],
    [{ arms: [0.32, 0.57], ...SIT, bw: 49.5 }, { eyes: 'closed', mouth: 'flat', leaf: 1.08, z: [[124, 32, 7], [134, 12, 11, 0.5]] }],
  ],
  wake: [
    [{ arms: [0.3, 0.55], ...SIT, bw: 48 }, { eyes: 'closed', mouth: 'flat', leaf: 1.0 }],
    [{ arms: [0.7, 1.0], ...SIT, bw: 48 }, { eyes: 'half', mouth: 'o', leaf: 0.5 }],
    [{ arms: [-2.8, 2.8], ...SIT, bw: 47 }, { eyes: 'happy', mouth: 'yawn', leaf: -0.15 }],
    [{ arms: [0.25, 0.45], ...SIT, bw: 48 }, { eyes: 'wide', mouth: 'smile', leaf: 0.05, sparkles: [[134, 34, 6]] }],
  ],
};

function zeltroPose(name) {
  const [anim, n] = name.split('_');
  return ZELTRO_POSES[anim][Number(n) - 1];
}

// ---------------------------------------------------------------------------------------------
// The intern and the COO: people with a smaller head; four idle poses each.

const PEOPLE = {
  intern: {
    skin: '#fcd9b6',
    hair: '#7c4a2d',
    top: '#14b8a6',
    topDark: '#0d9488',
    legs: ['#1e40af', '#2563eb'],
    shoes: '#ffffff',
    bw: 36,
    poses: [
      [{ arms: [-0.16, 0.14] }, { eyes: 'open', mouth: 'smile' }],
      [{ arms: [-0.24, 0.22], bw: 37.5 }, { eyes: 'open', mouth: 'grin' }],
      [{ arms: [-0.16, 0.14] }, { eyes: 'closed', mouth: 'smile' }],
      [{ arms: [-0.1, 0.7], bw: 35 }, { eyes: 'open', mouth: 'open' }],
    ],
    office: { jacket: '#1e3a8a', sleeve: '#1e40af', open: true },
    hoodie: { jacket: '#7c3aed', sleeve: '#8b5cf6', pocket: '#6d28d9', collar: '#5b21b6' },
  },
  coo: {
    skin: '#e8b48a',
    hair: '#9ca3af',
    top: '#f8fafc',
    topDark: '#e2e8f0',
    legs: ['#1f2937', '#374151'],
    shoes: '#78350f',
    bw: 42,
    tie: '#9f1239',
    poses: [
      [{ arms: [-0.12, 0.1] }, { eyes: 'open', mouth: 'smile' }],
      [{ arms: [-0.18, 0.16], bw: 43.5 }, { eyes: 'open', mouth: 'flat' }],
      [{ arms: [-0.12, 0.1] }, { eyes: 'closed', mouth: 'smile' }],
      [{ arms: [-0.08, 1.2], bw: 41 }, { eyes: 'open', mouth: 'o' }],
    ],
    office: { jacket: '#374151', sleeve: '#4b5563', open: false },
    hoodie: { jacket: '#64748b', sleeve: '#94a3b8', pocket: '#475569', collar: '#334155' },
  },
};

const P_CX = 84;
const P_NECK = 84;
const P_HIP = 124;

function personFrame(who, p) {
  const bw = p.bw ?? who.bw;
  const x0 = P_CX - bw / 2;
  return { bw, x0, shoulders: [[x0 + 5, P_NECK + 6], [x0 + bw - 5, P_NECK + 6]], hips: [[P_CX - 8, P_HIP], [P_CX + 8, P_HIP]] };
}

function personBody(c, who, p, o) {
  const f = personFrame(who, p);
  const [armBack, armFront] = p.arms;
  leg(c, f.hips[0], -0.05, 30, who.legs[0], who.shoes);
  arm(c, f.shoulders[0], armBack, 32, who.skin, who.skin, 4);
  sleeve(c, f.shoulders[0], armBack, 32, 0.35, who.topDark, 5.4);
  c.rect(P_CX - 5, P_NECK - 8, 10, 10, who.skin);
  outlined(c, rrect(f.x0 + 2, P_HIP - 10, f.bw - 4, 14, 5), who.legs[1], 2.4);
  outlined(c, rrect(f.x0, P_NECK, f.bw, P_HIP - P_NECK - 2, 10), who.top, 2.8);
  const lit = o.light === 'left' ? f.x0 + 7 : f.x0 + f.bw - 7;
  c.fill([ell(lit, P_NECK + 12, 3.5, 8)], hex('#ffffff', 0.4));
  if (who.tie) {
    c.fill([[[P_CX - 1, P_NECK + 1], [P_CX + 4, P_NECK + 1], [P_CX + 5, P_NECK + 26], [P_CX + 1.5, P_NECK + 31], [P_CX - 2, P_NECK + 26]]], who.tie);
    c.rect(f.x0 + 1, P_HIP - 6, f.bw - 2, 3.5, '#451a03');
  }
  leg(c, f.hips[1], 0.05, 30, who.legs[1], who.shoes);
  if (who.shoes === '#ffffff') c.rect(f.hips[1][0] + 1, P_HIP + 29, 10, 1.8, '#ef4444');
  arm(c, f.shoulders[1], armFront, 32, who.skin, who.skin, 4);
  sleeve(c, f.shoulders[1], armFront, 32, 0.35, who.top, 5.4);
}

function personHead(c, who, name, e, o) {
  const cx = P_CX;
  c.fill([ell(cx - 5, 53, 23, 24)], who.hair);
  outlined(c, ell(cx + 1, 58, 21, 23), who.skin, 2.8);
  outlined(c, ell(cx - 13, 60, 4.5, 6.5), who.skin, 2);
  if (name === 'intern') {
    c.fill([[[cx - 26, 60], [cx - 24, 40], [cx - 18, 30], [cx - 10, 36], [cx - 4, 26], [cx + 4, 34], [cx + 12, 28], [cx + 14, 38], [cx + 24, 38], [cx + 20, 46], [cx + 6, 42], [cx - 6, 46], [cx - 16, 46], [cx - 20, 58]]], who.hair);
    c.line(cx + 4, 49, cx + 12, 48, 1.8, '#5b3a1f');
    c.line(cx + 15, 48, cx + 21, 49, 1.8, '#5b3a1f');
  } else {
    c.fill([[[cx - 25, 62], [cx - 24, 42], [cx - 14, 32], [cx + 2, 30], [cx + 16, 33], [cx + 23, 42], [cx + 21, 46], [cx + 4, 40], [cx - 10, 44], [cx - 18, 50], [cx - 19, 62]]], who.hair);
    c.line(cx - 6, 33, cx - 10, 42, 1.4, '#6b7280');
  }
  const ex = [cx + 8, cx + 18];
  for (const x of ex) eye(c, x, 57, e.eyes === 'open' ? 'dot' : e.eyes, o.light, 0.62);
  if (name === 'coo') {
    for (const x of ex) c.polyline([...rrect(x - 6, 52, 12, 10, 3), [x - 3, 52]], 1.8, '#1f2937');
    c.line(ex[0] + 6, 56, ex[1] - 6, 56, 1.6, '#1f2937');
    c.line(ex[0] - 6, 56, cx - 10, 55, 1.6, '#1f2937');
    c.fill([ell(cx + 14, 67, 7, 2.6)], who.hair);
  }
  c.line(cx + 15, 60, cx + 17, 64, 1.6, hex('#7c2d12', 0.6));
  c.fill([ell(cx + 3, 65, 4, 2.4)], hex('#f472b6', 0.4));
  mouth(c, cx + 13, name === 'coo' ? 70 : 68, e.mouth, 0.7);
}

function personClothes(c, who, p, style) {
  const f = personFrame(who, p);
  const s = who[style];
  const [armBack, armFront] = p.arms;
  sleeve(c, f.shoulders[0], armBack, 32, 0.86, s.jacket, 5.6);
  if (style === 'office') {
    const body = rrect(f.x0 - 1.5, P_NECK - 1, f.bw + 3, P_HIP - P_NECK + 4, 10);
    outlined(c, body, s.jacket, 2.6);
    if (s.open) c.fill([[[P_CX - 6, P_NECK], [P_CX + 8, P_NECK], [P_CX + 6, P_HIP + 2], [P_CX - 4, P_HIP + 2]]], who.top);
    else {
      c.fill([[[P_CX - 7, P_NECK], [P_CX + 9, P_NECK], [P_CX + 1, P_NECK + 22]]], '#f8fafc');
      c.fill([[[P_CX - 1, P_NECK + 1], [P_CX + 3.5, P_NECK + 1], [P_CX + 4, P_NECK + 18], [P_CX + 1, P_NECK + 21], [P_CX - 1.5, P_NECK + 18]]], who.tie ?? '#dc2626');
      c.circle(P_CX + 4, P_NECK + 28, 1.6, '#d1d5db');
    }
    c.polyline([[P_CX - 7, P_NECK], [P_CX - 1, P_NECK + 22], [P_CX - 4, P_HIP]], 1.6, '#111827');
    c.fill([[[f.x0 + f.bw - 10, P_NECK + 12], [f.x0 + f.bw - 3, P_NECK + 12], [f.x0 + f.bw - 4, P_NECK + 15], [f.x0 + f.bw - 10, P_NECK + 15]]], '#f8fafc');
  } else {
    outlined(c, rrect(f.x0 - 2, P_NECK - 2, f.bw + 4, P_HIP - P_NECK + 6, 11), s.jacket, 2.6);
    c.fill([ell(P_CX + 2, P_NECK + 2, f.bw * 0.42, 6)], s.collar);
    c.line(P_CX - 2, P_NECK + 5, P_CX - 3, P_NECK + 18, 1.5, '#ffffff');
    c.line(P_CX + 7, P_NECK + 5, P_CX + 8, P_NECK + 18, 1.5, '#ffffff');
    outlined(c, rrect(P_CX - 11, P_HIP - 17, 26, 12, 5), s.pocket, 1.6, s.collar);
  }
  sleeve(c, f.shoulders[1], armFront, 32, 0.86, s.sleeve, 5.6);
}

// ---------------------------------------------------------------------------------------------
// Hats and badges, one of each per character.

function zeltroHat(c) {
  c.with(
    (k) => {
      k.translate(62, 30);
      k.rotate(-0.22);
    },
    (k) => {
      outlined(k, rrect(-15, -20, 30, 20, 12), '#1e293b', 2.6);
      k.rect(-15, -8, 30, 5, '#dc2626');
      outlined(k, ell(0, 0, 25, 5.5), '#334155', 2.4);
    },
  );
}

const HATS = {
  zeltro: zeltroHat,
  intern: (c) => {
    outlined(c, ell(P_CX - 1, 42, 22, 18, 48).filter(([, y]) => y <= 42.01), '#dc2626', 2.6);
    outlined(c, ell(P_CX + 24, 41, 15, 4.2), '#b91c1c', 2.2);
    c.circle(P_CX - 1, 25, 2.6, '#fecaca');
    c.rect(P_CX - 8, 31, 12, 6, '#ffffff');
  },
  coo: (c) => {
    outlined(c, ell(P_CX - 1, 38, 31, 5.5), '#292524', 2.4);
    outlined(c, rrect(P_CX - 18, 16, 34, 22, 9), '#44403c', 2.6);
    c.rect(P_CX - 18, 30, 34, 5, '#a16207');
    c.line(P_CX - 10, 18, P_CX + 6, 18, 2, hex('#78716c', 0.9));
  },
};

const BADGES = {
  zeltro: (c) => badge(c, 84, 104, 95),
  intern: (c) => badge(c, P_CX + 6, 98, P_NECK + 1),
  coo: (c) => badge(c, P_CX + 8, 100, P_NECK + 1),
};

// ---------------------------------------------------------------------------------------------
// What the art generator asks for: one layer of one character in one pose.

export const CHARACTERS = ['zeltro', 'intern', 'coo'];
export const HEAD_FRACTION = { zeltro: 0.58, intern: 0.4, coo: 0.4 };

/** The pose a frame name stands for: Zeltro has all 24, the others repeat their four idle poses. */
function poseOf(character, name) {
  if (character === 'zeltro') return zeltroPose(name);
  return PEOPLE[character].poses[Number(name.split('_')[1]) - 1];
}

/** The drawing a character's frame uses; the intern's and the COO's every frame is an idle one. */
export function drawingName(character, name) {
  return character === 'zeltro' ? name : `idle_${name.split('_')[1]}`;
}

/** Draws one layer ("body", "head", "clothes/<style>") of a character's frame into the cell at (0, 0). */
export function drawLayer(c, character, layer, name, light = 'left') {
  const [body, face] = poseOf(character, name);
  const o = { light };
  if (character === 'zeltro') {
    if (layer === 'body') zeltroBody(c, body, o);
    else if (layer === 'head') zeltroHead(c, face, o);
    else zeltroClothes(c, body, layer.split('/')[1]);
    return;
  }
  const who = PEOPLE[character];
  if (layer === 'body') personBody(c, who, body, o);
  else if (layer === 'head') personHead(c, who, character, face, o);
  else personClothes(c, who, body, layer.split('/')[1]);
}

export function drawAccessory(c, character, kind) {
  (kind === 'hat' ? HATS : BADGES)[character](c);
}

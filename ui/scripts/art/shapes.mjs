// Shape helpers shared by the character and critter drawings: outlined fills, capsules (limbs),
// small marks (sleep letters, sparkles) and a mirror for the lighting of the west-facing frames.
import { ellipsePoints, hex, roundRect } from './raster.mjs';

export const INK = '#1e3a5f';

/** A polygon with an outline of `w` pixels around it. */
export function outlined(c, poly, fill, w = 3, ink = INK) {
  c.polyline([...poly, poly[0]], w, ink);
  c.fill([poly], fill);
}

export const rrect = (x, y, w, h, r) => roundRect(x, y, w, h, Math.min(r, w / 2, h / 2));
export const ell = (cx, cy, rx, ry, steps = 40) => ellipsePoints(cx, cy, rx, ry, steps);

/** A rounded bar from (x1, y1) to (x2, y2) of radius r: arms, legs, sleeves. */
export function capsule(x1, y1, x2, y2, r, steps = 10) {
  const a = Math.atan2(y2 - y1, x2 - x1);
  const pts = [];
  for (let i = 0; i <= steps; i++) {
    const t = a - Math.PI / 2 + (i / steps) * Math.PI;
    pts.push([x2 + Math.cos(t) * r, y2 + Math.sin(t) * r]);
  }
  for (let i = 0; i <= steps; i++) {
    const t = a + Math.PI / 2 + (i / steps) * Math.PI;
    pts.push([x1 + Math.cos(t) * r, y1 + Math.sin(t) * r]);
  }
  return pts;
}

/** The end of a limb of length `len` hanging from (x, y), turned by `angle` (positive: forward, east). */
export function limbEnd(x, y, angle, len) {
  return [x + Math.sin(angle) * len, y + Math.cos(angle) * len];
}

export function sleepZ(c, x, y, s, color = '#0369a1', alpha = 1) {
  c.polyline([[x, y], [x + s, y], [x, y + s], [x + s, y + s]], Math.max(1.6, s / 4.5), hex(color, alpha));
}

export function sparkle(c, x, y, r, color = '#facc15') {
  const pts = [];
  for (let k = 0; k < 8; k++) {
    const rr = k % 2 ? r * 0.32 : r;
    const t = (k / 8) * Math.PI * 2 - Math.PI / 2;
    pts.push([x + Math.cos(t) * rr, y + Math.sin(t) * rr]);
  }
  c.fill([pts], color);
}

/** Short speed lines trailing behind a running figure. */
export function speedLines(c, x, y, n, len, color = '#94a3b8') {
  for (let i = 0; i < n; i++) c.line(x - len, y + i * 9, x, y + i * 9, 2.4, hex(color, 0.8));
}

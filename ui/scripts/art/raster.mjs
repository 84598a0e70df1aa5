// A small anti-aliased rasteriser and PNG encoder for the art generator. Shapes are filled at `ss`
// times the output size and averaged down; an affine transform (translate, scale, rotate) applies
// to every point drawn while it is set.
import { deflateSync } from 'node:zlib';

export function hex(color, alpha = 1) {
  const c = color.replace('#', '');
  return [parseInt(c.slice(0, 2), 16), parseInt(c.slice(2, 4), 16), parseInt(c.slice(4, 6), 16), alpha];
}

export class Canvas {
  constructor(width, height, ss = 4) {
    this.width = width;
    this.height = height;
    this.ss = ss;
    this.w = width * ss;
    this.h = height * ss;
    this.px = new Float32Array(this.w * this.h * 4);
    this.m = [1, 0, 0, 1, 0, 0];
    this.stack = [];
  }

  save() {
    this.stack.push(this.m.slice());
  }

  restore() {
    this.m = this.stack.pop() ?? [1, 0, 0, 1, 0, 0];
  }

  transform(a, b, c, d, e, f) {
    const [ma, mb, mc, md, me, mf] = this.m;
    this.m = [ma * a + mc * b, mb * a + md * b, ma * c + mc * d, mb * c + md * d, ma * e + mc * f + me, mb * e + md * f + mf];
  }

  translate(x, y) {
    this.transform(1, 0, 0, 1, x, y);
  }

  scale(sx, sy = sx) {
    this.transform(sx, 0, 0, sy, 0, 0);
  }

  rotate(angle) {
    const c = Math.cos(angle);
    const s = Math.sin(angle);
    this.transform(c, s, -s, c, 0, 0);
  }

  /** Runs `draw` with the transform moved, then puts it back. */
  with(setup, draw) {
    this.save();
    setup(this);
    draw(this);
    this.restore();
  }

  blend(i, [r, g, b, a]) {
    const p = this.px;
    const da = p[i + 3];
    const oa = a + da * (1 - a);
    if (oa <= 0) return;
    p[i] = (r * a + p[i] * da * (1 - a)) / oa;
    p[i + 1] = (g * a + p[i + 1] * da * (1 - a)) / oa;
    p[i + 2] = (b * a + p[i + 2] * da * (1 - a)) / oa;
    p[i + 3] = oa;
  }

  /** Fills polygons (lists of [x, y] in output pixels) with the even-odd rule. */
  fill(polys, color) {
    const col = typeof color === 'string' ? hex(color) : color;
    const s = this.ss;
    const edges = [];
    let minY = Infinity;
    let maxY = -Infinity;
    const [ma, mb, mc, md, me, mf] = this.m;
    const map = ([x, y]) => [ma * x + mc * y + me, mb * x + md * y + mf];
    for (const source of polys) {
      const poly = source.map(map);
      for (let i = 0; i < poly.length; i++) {
        const [x1, y1] = poly[i];
        const [x2, y2] = poly[(i + 1) % poly.length];
        if (y1 === y2) continue;
        edges.push([x1 * s, y1 * s, x2 * s, y2 * s]);
        minY = Math.min(minY, y1 * s, y2 * s);
        maxY = Math.max(maxY, y1 * s, y2 * s);
      }
    }
    const y0 = Math.max(0, Math.floor(minY));
    const y1 = Math.min(this.h - 1, Math.ceil(maxY));
    for (let y = y0; y <= y1; y++) {
      const cy = y + 0.5;
      const xs = [];
      for (const [ax, ay, bx, by] of edges) {
        if ((cy >= ay && cy < by) || (cy >= by && cy < ay)) xs.push(ax + ((cy - ay) / (by - ay)) * (bx - ax));
      }
      xs.sort((a, b) => a - b);
      for (let k = 0; k + 1 < xs.length; k += 2) {
        const xa = Math.max(0, Math.ceil(xs[k] - 0.5));
        const xb = Math.min(this.w - 1, Math.floor(xs[k + 1] - 0.5));
        for (let x = xa; x <= xb; x++) this.blend((y * this.w + x) * 4, col);
      }
    }
  }

  rect(x, y, w, h, color) {
    this.fill([[[x, y], [x + w, y], [x + w, y + h], [x, y + h]]], color);
  }

  round(x, y, w, h, r, color) {
    this.fill([roundRect(x, y, w, h, r)], color);
  }

  ellipse(cx, cy, rx, ry, color) {
    this.fill([ellipsePoints(cx, cy, rx, ry)], color);
  }

  circle(cx, cy, r, color) {
    this.ellipse(cx, cy, r, r, color);
  }

  line(x1, y1, x2, y2, width, color) {
    const dx = x2 - x1;
    const dy = y2 - y1;
    const len = Math.hypot(dx, dy) || 1;
    const nx = (-dy / len) * (width / 2);
    const ny = (dx / len) * (width / 2);
    this.fill([[[x1 + nx, y1 + ny], [x2 + nx, y2 + ny], [x2 - nx, y2 - ny], [x1 - nx, y1 - ny]]], color);
    this.circle(x1, y1, width / 2, color);
    this.circle(x2, y2, width / 2, color);
  }

  polyline(points, width, color) {
    for (let i = 0; i + 1 < points.length; i++) this.line(...points[i], ...points[i + 1], width, color);
  }

  /** Vertical gradient over a rectangle, drawn as thin bands. */
  gradient(x, y, w, h, top, bottom) {
    const a = hex(top);
    const b = hex(bottom);
    const bands = Math.max(2, Math.ceil(h));
    for (let i = 0; i < bands; i++) {
      const t = i / (bands - 1);
      const c = [0, 1, 2].map((k) => a[k] + (b[k] - a[k]) * t);
      this.rect(x, y + (h * i) / bands, w, h / bands + 0.6, [...c, 1]);
    }
  }

  /** The coverage (0 to 1, supersampled) of whatever `draw` fills, drawn apart from this canvas. */
  mask(draw) {
    const layer = new Canvas(this.width, this.height, this.ss);
    layer.m = this.m.slice();
    draw(layer);
    const out = new Float32Array(this.w * this.h);
    for (let i = 0; i < out.length; i++) out[i] = layer.px[i * 4 + 3];
    return out;
  }

  /** Paints a colour through a coverage mask, its alpha scaled by `alpha`. */
  paintMask(mask, color, alpha = 1) {
    const [r, g, b] = typeof color === 'string' ? hex(color) : color;
    for (let i = 0; i < mask.length; i++) if (mask[i] > 0) this.blend(i * 4, [r, g, b, mask[i] * alpha]);
  }

  /** Averages the supersampled pixels into 8-bit RGBA. */
  pixels() {
    const out = Buffer.alloc(this.width * this.height * 4);
    const s = this.ss;
    const n = s * s;
    for (let y = 0; y < this.height; y++) {
      for (let x = 0; x < this.width; x++) {
        let r = 0;
        let g = 0;
        let b = 0;
        let a = 0;
        for (let j = 0; j < s; j++) {
          for (let i = 0; i < s; i++) {
            const k = ((y * s + j) * this.w + (x * s + i)) * 4;
            const pa = this.px[k + 3];
            r += this.px[k] * pa;
            g += this.px[k + 1] * pa;
            b += this.px[k + 2] * pa;
            a += pa;
          }
        }
        const o = (y * this.width + x) * 4;
        out[o] = a ? Math.round(r / a) : 0;
        out[o + 1] = a ? Math.round(g / a) : 0;
        out[o + 2] = a ? Math.round(b / a) : 0;
        out[o + 3] = Math.round((a / n) * 255);
      }
    }
    return out;
  }
}

export function roundRect(x, y, w, h, r) {
  const pts = [];
  const corners = [
    [x + w - r, y + r, -Math.PI / 2],
    [x + w - r, y + h - r, 0],
    [x + r, y + h - r, Math.PI / 2],
    [x + r, y + r, Math.PI],
  ];
  for (const [cx, cy, start] of corners) {
    for (let i = 0; i <= 8; i++) {
      const t = start + (i / 8) * (Math.PI / 2);
      pts.push([cx + Math.cos(t) * r, cy + Math.sin(t) * r]);
    }
  }
  return pts;
}

export function ellipsePoints(cx, cy, rx, ry, steps = 48) {
  const pts = [];
  for (let i = 0; i < steps; i++) {
    const t = (i / steps) * Math.PI * 2;
    pts.push([cx + Math.cos(t) * rx, cy + Math.sin(t) * ry]);
  }
  return pts;
}

// A deterministic random source, so that the pictures come out the same on every run.
export function rng(seed) {
  let s = seed >>> 0;
  return () => {
    s = (s * 1664525 + 1013904223) >>> 0;
    return s / 4294967296;
  };
}

// ---------------------------------------------------------------------------------------------
// PNG encoding.

const crcTable = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});

function crc32(buf) {
  let c = 0xffffffff;
  for (const b of buf) c = crcTable[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

function chunk(type, data) {
  const len = Buffer.alloc(4);
  len.writeUInt32BE(data.length);
  const body = Buffer.concat([Buffer.from(type, 'ascii'), data]);
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(body));
  return Buffer.concat([len, body, crc]);
}

export function png(canvas) {
  return encodePng(canvas.width, canvas.height, canvas.pixels());
}

/** Encodes 8-bit RGBA rows (not premultiplied) as a PNG file. */
export function encodePng(width, height, rgba) {
  const stride = width * 4;
  const raw = Buffer.alloc((stride + 1) * height);
  for (let y = 0; y < height; y++) rgba.copy(raw, y * (stride + 1) + 1, y * stride, (y + 1) * stride);
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(width, 0);
  ihdr.writeUInt32BE(height, 4);
  ihdr[8] = 8;
  ihdr[9] = 6;
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', ihdr),
    chunk('IDAT', deflateSync(raw, { level: 9 })),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}

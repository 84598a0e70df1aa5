#!/usr/bin/env node
// Draws the interface's pictures: the logo, the chalk theme art, the theme hover pictures, the
// office objects and the pet stage's sprite frames and character rig (art/pet.mjs). Run `npm run art` after changing a drawing; the results are committed under public/.
// PNG files are encoded here; the three JPEG textures are converted with ImageMagick's `convert`.
import { execFileSync } from 'node:child_process';
import { mkdirSync, rmSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { petArt } from './art/pet.mjs';
import { Canvas, ellipsePoints, hex, png, rng, roundRect } from './art/raster.mjs';

const root = join(dirname(fileURLToPath(import.meta.url)), '..', 'public');

function save(path, data) {
  const full = join(root, path);
  mkdirSync(dirname(full), { recursive: true });
  writeFileSync(full, data);
}

function saveJpeg(path, canvas) {
  const full = join(root, path);
  const tmp = `${full}.tmp.png`;
  mkdirSync(dirname(full), { recursive: true });
  writeFileSync(tmp, png(canvas));
  try {
    execFileSync('convert', [tmp, '-background', 'white', '-flatten', '-quality', '84', full]);
  } finally {
    rmSync(tmp, { force: true });
  }
}

// ---------------------------------------------------------------------------------------------
// The logo: a friendly companion in a rounded tile.

function drawLogo() {
  const c = new Canvas(256, 256, 4);
  c.round(8, 8, 240, 240, 56, '#0369a1');
  c.fill([roundRect(8, 8, 240, 150, 56)], hex('#38bdf8', 0.55));
  c.circle(196, 62, 30, hex('#ffffff', 0.12));
  // head
  c.round(52, 70, 152, 132, 58, '#ffffff');
  c.round(66, 86, 124, 98, 44, '#e0f2fe');
  c.ellipse(103, 132, 11, 15, '#0f172a');
  c.ellipse(153, 132, 11, 15, '#0f172a');
  c.circle(107, 126, 4, '#ffffff');
  c.circle(157, 126, 4, '#ffffff');
  c.ellipse(86, 158, 11, 6, hex('#f472b6', 0.45));
  c.ellipse(170, 158, 11, 6, hex('#f472b6', 0.45));
  c.polyline([[114, 160], [122, 167], [134, 167], [142, 160]], 6, '#0f172a');
  // antenna leaf
  c.line(128, 70, 128, 44, 7, '#ffffff');
  c.fill([[[128, 46], [150, 26], [168, 30], [150, 46]]], '#d4a84b');
  c.fill([[[128, 46], [110, 28], [96, 34], [110, 46]]], '#fde68a');
  return c;
}

// ---------------------------------------------------------------------------------------------
// Chalk theme art.

function chalkStroke(c, points, color, width, rand) {
  for (let pass = 0; pass < 3; pass++) {
    const jitter = points.map(([x, y]) => [x + (rand() - 0.5) * 2, y + (rand() - 0.5) * 2]);
    c.polyline(jitter, width * (0.6 + pass * 0.2), hex(color, 0.35));
  }
}

function drawBoard(c, rand) {
  c.gradient(0, 0, c.width, c.height, '#2f4f3e', '#243f31');
  for (let i = 0; i < (c.width * c.height) / 90; i++) {
    c.circle(rand() * c.width, rand() * c.height, rand() * 1.6 + 0.3, hex('#ffffff', rand() * 0.05));
  }
}

function drawDoodles(c, rand, count) {
  const colors = ['#fef3c7', '#bfdbfe', '#fbcfe8', '#bbf7d0', '#ffffff'];
  for (let i = 0; i < count; i++) {
    const x = rand() * c.width;
    const y = rand() * c.height;
    const s = 14 + rand() * 26;
    const color = colors[Math.floor(rand() * colors.length)];
    const kind = Math.floor(rand() * 4);
    if (kind === 0) {
      const star = [];
      for (let k = 0; k <= 10; k++) {
        const r = k % 2 ? s * 0.45 : s;
        const t = (k / 10) * Math.PI * 2 - Math.PI / 2;
        star.push([x + Math.cos(t) * r, y + Math.sin(t) * r]);
      }
      chalkStroke(c, star, color, 3, rand);
    } else if (kind === 1) {
      chalkStroke(c, ellipsePoints(x, y, s, s, 20).concat([[x + s, y]]), color, 3, rand);
    } else if (kind === 2) {
      const wave = Array.from({ length: 8 }, (_, k) => [x + k * s * 0.4, y + Math.sin(k) * s * 0.3]);
      chalkStroke(c, wave, color, 3, rand);
    } else {
      chalkStroke(c, [[x - s, y + s * 0.4], [x, y - s * 0.6], [x + s, y + s * 0.4], [x - s, y + s * 0.4]], color, 3, rand);
    }
  }
}

function drawCrayonFill() {
  const c = new Canvas(512, 512, 1);
  const rand = rng(7);
  c.rect(0, 0, 512, 512, '#f59e0b');
  for (let i = 0; i < 900; i++) {
    const x = rand() * 560 - 24;
    const y = rand() * 560 - 24;
    c.line(x, y, x + 40 + rand() * 40, y - 12 - rand() * 20, 2 + rand() * 3, hex(rand() < 0.5 ? '#fbbf24' : '#d97706', 0.25));
  }
  return c;
}

const CHALK_SVG = {
  'assets/ui/chalk-frame.svg':
    '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 200 120" preserveAspectRatio="none"><rect x="4" y="4" width="192" height="112" rx="10" fill="none" stroke="#fef3c7" stroke-width="3" stroke-dasharray="10 4 2 4" opacity=".8"/></svg>\n',
  'assets/ui/chalk-underline.svg':
    '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 120 8" preserveAspectRatio="none"><path d="M2 5 C 20 2, 40 7, 60 4 S 100 2, 118 5" fill="none" stroke="#fde68a" stroke-width="2.5" stroke-linecap="round" opacity=".85"/></svg>\n',
  'assets/ui/paper-grain.svg':
    '<svg xmlns="http://www.w3.org/2000/svg" width="160" height="160"><filter id="g"><feTurbulence type="fractalNoise" baseFrequency=".9" numOctaves="2" stitchTiles="stitch"/><feColorMatrix values="0 0 0 0 .45 0 0 0 0 .38 0 0 0 0 .3 0 0 0 .08 0"/></filter><rect width="160" height="160" filter="url(#g)"/></svg>\n',
  'assets/ui/washi-stripe.svg':
    '<svg xmlns="http://www.w3.org/2000/svg" width="48" height="8"><rect width="48" height="8" fill="#fbcfe8" opacity=".7"/><path d="M0 8 L8 0 M12 8 L20 0 M24 8 L32 0 M36 8 L44 0" stroke="#f9a8d4" stroke-width="3"/></svg>\n',
};

// ---------------------------------------------------------------------------------------------
// Theme hover pictures (1536 x 1024).

function drawOfficeScene(c, rand) {
  const W = c.width;
  const H = c.height;
  c.gradient(0, 0, W, H * 0.66, '#e0f2fe', '#f8fafc');
  c.gradient(0, H * 0.66, W, H * 0.34, '#e7d7c1', '#d6c0a4');
  for (let x = 0; x < W; x += 96) c.rect(x, H * 0.66, 2, H * 0.34, hex('#78543a', 0.12));
  // window with sky
  c.round(W * 0.08, H * 0.1, W * 0.3, H * 0.34, 14, '#ffffff');
  c.gradient(W * 0.09, H * 0.115, W * 0.28, H * 0.31, '#7dd3fc', '#e0f2fe');
  c.ellipse(W * 0.18, H * 0.27, 70, 26, hex('#ffffff', 0.9));
  c.ellipse(W * 0.25, H * 0.22, 52, 20, hex('#ffffff', 0.8));
  c.rect(W * 0.229, H * 0.115, 8, H * 0.31, '#ffffff');
  // shelf and books
  c.rect(W * 0.6, H * 0.3, W * 0.28, 14, '#b08968');
  const bookColors = ['#0369a1', '#f59e0b', '#10b981', '#ef4444', '#8b5cf6', '#0ea5e9'];
  for (let i = 0; i < 10; i++) {
    const bh = 60 + rand() * 40;
    c.rect(W * 0.61 + i * 34, H * 0.3 - bh, 28, bh, bookColors[i % bookColors.length]);
  }
  // desk with monitor, plant and mug
  c.round(W * 0.3, H * 0.58, W * 0.42, 36, 10, '#a47551');
  c.rect(W * 0.33, H * 0.58 + 30, 22, H * 0.24, '#8a5a3b');
  c.rect(W * 0.67, H * 0.58 + 30, 22, H * 0.24, '#8a5a3b');
  c.round(W * 0.43, H * 0.36, W * 0.16, H * 0.18, 12, '#1e293b');
  c.round(W * 0.438, H * 0.372, W * 0.144, H * 0.152, 8, '#38bdf8');
  c.rect(W * 0.505, H * 0.54, 16, H * 0.04, '#334155');
  c.round(W * 0.62, H * 0.5, 44, 50, 10, '#f8fafc');
  c.ellipse(W * 0.62 + 22, H * 0.5, 22, 8, '#7c4a2d');
  c.round(W * 0.33, H * 0.47, 70, 64, 12, '#d97706');
  for (let i = 0; i < 7; i++) {
    const a = -Math.PI / 2 + (i - 3) * 0.35;
    c.ellipse(W * 0.33 + 35 + Math.cos(a) * 40, H * 0.47 - 10 + Math.sin(a) * 50, 16, 34, '#16a34a');
  }
}

function drawChalkScene(c, rand) {
  drawBoard(c, rand);
  c.rect(0, c.height - 60, c.width, 60, '#8b5e3c');
  c.rect(0, c.height - 64, c.width, 8, '#a47551');
  drawDoodles(c, rand, 60);
  chalkStroke(c, [[300, 520], [520, 380], [760, 520], [1000, 360], [1240, 500]], '#fde68a', 6, rand);
}

function drawCatForest(c, rand) {
  c.gradient(0, 0, c.width, c.height, '#bbf7d0', '#dcfce7');
  c.gradient(0, c.height * 0.7, c.width, c.height * 0.3, '#86efac', '#4ade80');
  for (let i = 0; i < 14; i++) {
    const x = rand() * c.width;
    const h = 300 + rand() * 400;
    const base = c.height * 0.75;
    c.rect(x - 14, base - h * 0.3, 28, h * 0.3 + 20, '#92400e');
    c.fill([[[x - 110, base - h * 0.25], [x, base - h], [x + 110, base - h * 0.25]]], hex('#15803d', 0.92));
    c.fill([[[x - 90, base - h * 0.5], [x, base - h * 1.1], [x + 90, base - h * 0.5]]], hex('#16a34a', 0.92));
  }
  for (let i = 0; i < 5; i++) {
    const x = 160 + i * 290 + rand() * 60;
    const y = c.height * 0.82;
    const color = ['#f97316', '#1f2937', '#f5f5f4', '#a16207', '#64748b'][i];
    c.ellipse(x, y, 48, 34, color);
    c.circle(x + 40, y - 34, 26, color);
    c.fill([[[x + 20, y - 52], [x + 26, y - 80], [x + 40, y - 58]]], color);
    c.fill([[[x + 44, y - 58], [x + 58, y - 80], [x + 62, y - 50]]], color);
    c.polyline([[x - 44, y], [x - 72, y - 20], [x - 70, y - 52]], 10, color);
    c.circle(x + 32, y - 38, 4, '#0f172a');
    c.circle(x + 50, y - 38, 4, '#0f172a');
  }
}

// ---------------------------------------------------------------------------------------------
// Office objects, 32 x 32, seen from the front ("south").

const OBJECTS = {
  air_purifier: (c) => { c.round(10, 4, 12, 26, 4, '#e2e8f0'); c.circle(16, 12, 4, '#38bdf8'); for (let y = 19; y < 28; y += 3) c.rect(12, y, 8, 1.2, '#94a3b8'); },
  binder: (c) => { c.round(8, 5, 16, 23, 2, '#2563eb'); c.rect(10, 5, 3, 23, '#1d4ed8'); c.rect(15, 10, 7, 4, '#ffffff'); },
  cabinet: (c) => furniture(c, '#94a3b8', 3),
  calculator: (c) => { c.round(9, 5, 14, 23, 3, '#334155'); c.rect(11, 7, 10, 5, '#bbf7d0'); for (let y = 14; y < 26; y += 4) for (let x = 11; x < 21; x += 4) c.rect(x, y, 2.6, 2.6, '#e2e8f0'); },
  chair: (c) => { c.round(9, 4, 14, 13, 4, '#0369a1'); c.round(7, 16, 18, 5, 2, '#0c4a6e'); c.rect(15, 21, 2, 6, '#475569'); c.line(10, 28, 22, 28, 2, '#475569'); },
  clipboard: (c) => { c.round(8, 5, 16, 24, 2, '#b45309'); c.rect(10, 8, 12, 19, '#ffffff'); c.round(12, 3, 8, 4, 1, '#94a3b8'); for (let y = 12; y < 25; y += 4) c.rect(12, y, 8, 1.2, '#94a3b8'); },
  coat_rack: (c) => { c.rect(15, 5, 2, 23, '#78350f'); c.line(16, 8, 10, 12, 2, '#78350f'); c.line(16, 8, 22, 12, 2, '#78350f'); c.line(11, 28, 21, 28, 2, '#78350f'); c.round(18, 11, 6, 10, 2, '#dc2626'); },
  coffee_machine: (c) => { c.round(8, 4, 16, 24, 3, '#1f2937'); c.rect(11, 16, 10, 8, '#111827'); c.round(13, 19, 6, 5, 1, '#f8fafc'); c.circle(20, 9, 2, '#22c55e'); },
  computer: (c) => { monitor(c); c.round(22, 18, 7, 11, 1, '#cbd5e1'); },
  desk: (c) => { c.round(3, 12, 26, 5, 1.5, '#a47551'); c.rect(5, 17, 3, 11, '#8a5a3b'); c.rect(24, 17, 3, 11, '#8a5a3b'); c.rect(16, 17, 8, 6, '#b08968'); },
  desk_fan: (c) => { c.circle(16, 12, 8, '#cbd5e1'); c.circle(16, 12, 6, '#e2e8f0'); c.circle(16, 12, 2, '#64748b'); c.rect(15, 19, 2, 7, '#64748b'); c.round(10, 26, 12, 3, 1.5, '#475569'); },
  desk_lamp: (c) => { c.fill([[[10, 6], [20, 6], [23, 13], [7, 13]]], '#f59e0b'); c.line(15, 13, 18, 24, 2, '#475569'); c.round(11, 24, 14, 4, 2, '#334155'); c.ellipse(15, 14, 6, 2, '#fef3c7'); },
  desk_phone: (c) => { c.round(6, 14, 20, 13, 3, '#334155'); c.round(7, 9, 18, 6, 3, '#1e293b'); for (let x = 12; x < 22; x += 3.5) c.rect(x, 18, 2, 2, '#cbd5e1'); },
  door: (c) => { c.round(8, 2, 16, 28, 1.5, '#92400e'); c.rect(10, 5, 12, 10, '#b45309'); c.rect(10, 17, 12, 10, '#b45309'); c.circle(21, 17, 1.4, '#fcd34d'); },
  envelope: (c) => { c.round(5, 9, 22, 15, 1.5, '#f8fafc'); c.fill([[[5, 9], [16, 18], [27, 9]]], '#e2e8f0'); c.polyline([[5, 9], [16, 18], [27, 9]], 1, '#94a3b8'); c.circle(22, 20, 2, '#ef4444'); },
  eraser: (c) => { c.fill([[[6, 18], [18, 10], [26, 15], [14, 23]]], '#f9a8d4'); c.fill([[[14, 23], [26, 15], [26, 19], [14, 27]]], '#ec4899'); c.fill([[[6, 18], [14, 23], [14, 27], [6, 22]]], '#3b82f6'); },
  file_shelf: (c) => { c.rect(5, 4, 22, 25, '#a47551'); for (let y = 5; y < 28; y += 8) for (let x = 6; x < 26; x += 4) c.rect(x, y, 3, 7, ['#2563eb', '#f59e0b', '#10b981', '#ef4444', '#8b5cf6'][(x + y) % 5]); },
  fire_extinguisher: (c) => { c.round(11, 8, 10, 21, 4, '#dc2626'); c.rect(14, 4, 4, 5, '#1f2937'); c.line(18, 6, 23, 12, 2, '#1f2937'); c.rect(12, 15, 8, 5, '#ffffff'); },
  first_aid_kit: (c) => { c.round(5, 9, 22, 17, 3, '#ffffff'); c.round(12, 6, 8, 4, 1, '#94a3b8'); c.rect(14.5, 12, 3, 11, '#ef4444'); c.rect(10.5, 16, 11, 3, '#ef4444'); },
  folder: (c) => { c.round(4, 8, 12, 6, 1.5, '#fbbf24'); c.round(4, 11, 24, 16, 1.5, '#f59e0b'); },
  fridge: (c) => { c.round(8, 2, 16, 28, 2.5, '#e2e8f0'); c.rect(8, 12, 16, 1, '#94a3b8'); c.rect(20, 6, 1.5, 4, '#64748b'); c.rect(20, 15, 1.5, 6, '#64748b'); },
  fruit_bowl: (c) => { c.circle(11, 17, 4, '#ef4444'); c.circle(17, 15, 4, '#f59e0b'); c.circle(21, 18, 3.5, '#84cc16'); c.fill([[[5, 19], [27, 19], [23, 27], [9, 27]]], '#b45309'); },
  headset: (c) => { c.polyline(ellipsePoints(16, 16, 10, 10, 24).slice(12, 25), 2.5, '#334155'); c.round(4, 15, 6, 9, 2, '#0f172a'); c.round(22, 15, 6, 9, 2, '#0f172a'); c.line(9, 22, 14, 26, 1.5, '#334155'); },
  highlighter: (c) => { c.fill([[[8, 24], [20, 8], [25, 12], [13, 28]]], '#facc15'); c.fill([[[20, 8], [23, 4], [28, 8], [25, 12]]], '#a16207'); },
  hole_punch: (c) => { c.round(5, 16, 22, 10, 2, '#475569'); c.fill([[[7, 16], [25, 12], [25, 16]]], '#64748b'); c.circle(11, 21, 1.5, '#1e293b'); c.circle(21, 21, 1.5, '#1e293b'); },
  kettle: (c) => { c.round(8, 10, 16, 17, 5, '#e2e8f0'); c.fill([[[8, 14], [3, 10], [4, 9], [9, 12]]], '#cbd5e1'); c.polyline([[11, 10], [16, 5], [21, 10]], 2, '#334155'); c.rect(8, 24, 16, 3, '#94a3b8'); },
  keyboard: (c) => { c.round(3, 12, 26, 11, 2, '#334155'); for (let y = 14; y < 21; y += 3) for (let x = 5; x < 27; x += 3) c.rect(x, y, 2.2, 2, '#e2e8f0'); },
  kitchen_counter: (c) => { c.rect(2, 12, 28, 4, '#e2e8f0'); c.rect(3, 16, 26, 13, '#f8fafc'); c.rect(3, 16, 13, 13, '#e5e7eb'); c.rect(14, 20, 1.5, 4, '#94a3b8'); c.rect(17, 20, 1.5, 4, '#94a3b8'); c.round(18, 8, 8, 4, 2, '#94a3b8'); },
  laptop: (c) => { c.round(7, 7, 18, 13, 1.5, '#334155'); c.rect(8.5, 8.5, 15, 10, '#38bdf8'); c.fill([[[4, 20], [28, 20], [26, 25], [6, 25]]], '#94a3b8'); },
  low_cabinet: (c) => furniture(c, '#a47551', 1, 14),
  meeting_table: (c) => { c.ellipse(16, 14, 14, 5, '#a47551'); c.rect(8, 17, 2.5, 11, '#8a5a3b'); c.rect(21.5, 17, 2.5, 11, '#8a5a3b'); c.round(5, 19, 5, 7, 1.5, '#0369a1'); c.round(22, 19, 5, 7, 1.5, '#0369a1'); },
  microwave: (c) => { c.round(3, 9, 26, 16, 2, '#475569'); c.rect(5, 11, 16, 12, '#1e293b'); c.rect(23, 12, 4, 2, '#22c55e'); for (let y = 16; y < 23; y += 3) c.rect(23, y, 4, 1.5, '#94a3b8'); },
  monitor: (c) => monitor(c),
  mouse: (c) => { c.ellipse(16, 17, 7, 10, '#e2e8f0'); c.line(16, 8, 16, 14, 1.2, '#94a3b8'); c.polyline([[16, 7], [18, 3], [22, 2]], 1.2, '#64748b'); },
  mug: (c) => { c.round(8, 10, 13, 17, 3, '#ffffff'); c.polyline(ellipsePoints(22, 18, 4, 4.5, 24).slice(18, 31), 2.2, '#e2e8f0'); c.ellipse(14.5, 11, 6, 2, '#7c4a2d'); c.rect(11, 17, 7, 3, '#38bdf8'); },
  napkin_holder: (c) => { c.rect(8, 12, 16, 14, '#f8fafc'); c.round(6, 18, 20, 9, 2, '#94a3b8'); },
  notebook: (c) => { c.round(8, 4, 17, 24, 2, '#0ea5e9'); for (let y = 7; y < 27; y += 3) c.rect(6.5, y, 3, 1.2, '#334155'); c.rect(12, 9, 10, 4, '#e0f2fe'); },
  paper_cup: (c) => { c.fill([[[9, 8], [23, 8], [21, 28], [11, 28]]], '#f8fafc'); c.rect(9, 8, 14, 2, '#e2e8f0'); c.fill([[[10, 15], [22, 15], [21.5, 20], [10.5, 20]]], '#38bdf8'); },
  paperclip: (c) => { c.polyline([[12, 26], [12, 9], [15, 5], [19, 9], [19, 24], [16, 27], [14, 24], [14, 11]], 1.8, '#94a3b8'); },
  pen: (c) => { c.line(8, 25, 23, 8, 3, '#1d4ed8'); c.line(21, 10, 24, 7, 3, '#0f172a'); c.fill([[[6.5, 26.5], [8.5, 23], [10, 25]]], '#0f172a'); },
  pencil: (c) => { c.line(9, 24, 23, 10, 4, '#facc15'); c.line(22, 11, 25, 8, 4, '#f9a8d4'); c.fill([[[6, 27], [8, 22.5], [11, 25.5]]], '#fcd9a8'); c.circle(6.5, 26.5, 0.9, '#1f2937'); },
  plant: (c) => { c.fill([[[10, 19], [22, 19], [20, 29], [12, 29]]], '#d97706'); for (const [dx, dy, r] of [[-5, -5, 0.5], [5, -5, -0.5], [0, -10, 0], [-3, -9, 0.2], [4, -9, -0.2]]) c.ellipse(16 + dx, 16 + dy, 3.5, 7, '#16a34a'); c.ellipse(16, 14, 2.5, 6, '#22c55e'); },
  printer: (c) => { c.round(4, 12, 24, 12, 2, '#e2e8f0'); c.rect(9, 6, 14, 7, '#ffffff'); c.rect(8, 22, 16, 6, '#f8fafc'); c.rect(20, 15, 5, 2, '#22c55e'); },
  push_pin: (c) => { c.circle(16, 11, 6, '#ef4444'); c.round(13, 15, 6, 4, 1.5, '#dc2626'); c.line(16, 19, 16, 28, 1.2, '#94a3b8'); },
  reception_desk: (c) => { c.rect(2, 13, 28, 15, '#0369a1'); c.rect(2, 11, 28, 3, '#e0f2fe'); c.rect(6, 17, 20, 2, '#38bdf8'); c.circle(24, 8, 2.5, '#fbbf24'); },
  recycling_bin: (c) => { c.fill([[[8, 9], [24, 9], [22, 28], [10, 28]]], '#16a34a'); c.rect(7, 7, 18, 3, '#15803d'); c.polyline(ellipsePoints(16, 18, 4, 4, 12).slice(0, 10), 1.5, '#ffffff'); },
  round_table: (c) => { c.ellipse(16, 13, 12, 4.5, '#a47551'); c.rect(15, 16, 2.5, 10, '#8a5a3b'); c.ellipse(16, 27, 7, 2, '#8a5a3b'); },
  router: (c) => { c.round(5, 17, 22, 8, 2, '#1e293b'); c.line(9, 17, 7, 7, 1.6, '#334155'); c.line(23, 17, 25, 7, 1.6, '#334155'); for (let x = 10; x < 22; x += 3) c.circle(x, 21, 1, '#22c55e'); },
  rubber_band: (c) => { c.polyline(ellipsePoints(16, 16, 9, 6, 24).concat([[25, 16]]), 2, '#f97316'); },
  ruler: (c) => { c.fill([[[4, 21], [24, 5], [28, 10], [8, 26]]], '#fde68a'); for (let i = 1; i < 8; i++) c.line(4 + i * 2.6, 21 - i * 2.1, 5.5 + i * 2.6, 22.5 - i * 2.1, 0.8, '#92400e'); },
  sandwich: (c) => { c.fill([[[5, 20], [16, 9], [27, 20]]], '#fde68a'); c.rect(5, 20, 22, 2, '#84cc16'); c.rect(5, 22, 22, 2, '#ef4444'); c.round(5, 24, 22, 4, 1, '#fbbf24'); },
  scissors: (c) => { c.line(10, 9, 22, 23, 2, '#94a3b8'); c.line(22, 9, 10, 23, 2, '#94a3b8'); c.polyline(ellipsePoints(9, 25, 3.5, 3.5, 16).concat([[12.5, 25]]), 2, '#ef4444'); c.polyline(ellipsePoints(23, 25, 3.5, 3.5, 16).concat([[26.5, 25]]), 2, '#ef4444'); },
  server_rack: (c) => { c.round(8, 2, 16, 28, 2, '#1e293b'); for (let y = 5; y < 28; y += 5) { c.rect(10, y, 12, 3.5, '#334155'); c.circle(20, y + 1.7, 0.9, '#22c55e'); } },
  shredder: (c) => { c.round(7, 11, 18, 17, 2, '#475569'); c.rect(7, 9, 18, 3, '#334155'); for (let x = 10; x < 23; x += 2.5) c.rect(x, 13, 1.2, 6, '#f8fafc'); },
  snack_box: (c) => { c.round(5, 12, 22, 14, 2, '#f97316'); c.rect(5, 12, 22, 4, '#ea580c'); c.circle(12, 21, 2.5, '#fde68a'); c.circle(19, 21, 2.5, '#fde68a'); },
  stamp: (c) => { c.round(12, 4, 8, 10, 3, '#7c2d12'); c.rect(14, 13, 4, 5, '#92400e'); c.round(8, 18, 16, 5, 1.5, '#b45309'); c.rect(9, 23, 14, 3, '#ef4444'); },
  stapler: (c) => { c.fill([[[5, 18], [25, 13], [27, 16], [7, 21]]], '#dc2626'); c.round(4, 21, 24, 5, 2, '#334155'); },
  sticky_notes: (c) => { c.rect(7, 9, 16, 16, '#fde047'); c.rect(10, 6, 16, 16, '#facc15'); c.rect(12, 10, 10, 1.2, '#a16207'); c.rect(12, 14, 8, 1.2, '#a16207'); },
  stool: (c) => { c.ellipse(16, 11, 9, 3.5, '#0ea5e9'); c.line(10, 13, 8, 28, 2, '#475569'); c.line(22, 13, 24, 28, 2, '#475569'); c.line(9, 21, 23, 21, 1.5, '#475569'); },
  sugar_jar: (c) => { c.round(9, 11, 14, 17, 4, hex('#e0f2fe', 0.9)); c.round(9, 18, 14, 10, 4, '#ffffff'); c.round(10, 7, 12, 5, 2, '#0369a1'); },
  tape_dispenser: (c) => { c.fill([[[4, 25], [8, 14], [24, 14], [28, 25]]], '#334155'); c.circle(14, 16, 6, '#e2e8f0'); c.circle(14, 16, 3, '#94a3b8'); c.rect(24, 13, 4, 2, '#94a3b8'); },
  teapot: (c) => { c.ellipse(16, 19, 9, 8, '#f8fafc'); c.fill([[[24, 17], [30, 11], [30, 13], [25, 21]]], '#e2e8f0'); c.polyline(ellipsePoints(7, 19, 3.5, 4, 20).slice(5, 16), 2, '#e2e8f0'); c.round(13, 9, 6, 3, 1.5, '#0369a1'); c.rect(9, 18, 14, 2, '#38bdf8'); },
  trash_bin: (c) => { c.fill([[[9, 10], [23, 10], [21, 28], [11, 28]]], '#64748b'); c.rect(8, 8, 16, 3, '#475569'); for (let x = 13; x < 21; x += 3) c.rect(x, 13, 1.2, 12, '#94a3b8'); },
  tv_screen: (c) => { c.round(2, 6, 28, 18, 2, '#0f172a'); c.rect(3.5, 7.5, 25, 15, '#6366f1'); c.polyline([[6, 19], [11, 14], [15, 17], [21, 10], [26, 13]], 1.4, '#e0e7ff'); c.rect(13, 24, 6, 4, '#334155'); },
  umbrella_stand: (c) => { c.round(10, 15, 12, 14, 2, '#0369a1'); c.line(14, 15, 11, 4, 1.5, '#dc2626'); c.line(18, 15, 21, 5, 1.5, '#16a34a'); c.polyline([[11, 4], [9, 5]], 1.5, '#dc2626'); },
  vending_machine: (c) => { c.round(7, 2, 18, 28, 2, '#dc2626'); c.rect(9, 4, 10, 18, '#e0f2fe'); for (let y = 6; y < 20; y += 4) for (let x = 10; x < 18; x += 3) c.rect(x, y, 2, 2.5, ['#f59e0b', '#22c55e', '#3b82f6'][(x + y) % 3]); c.rect(20, 6, 3, 8, '#1f2937'); c.rect(9, 24, 10, 3, '#1f2937'); },
  wall_clock: (c) => { c.circle(16, 16, 12, '#334155'); c.circle(16, 16, 10.5, '#ffffff'); c.line(16, 16, 16, 9, 1.6, '#0f172a'); c.line(16, 16, 21, 18, 1.4, '#0f172a'); c.circle(16, 16, 1.2, '#dc2626'); },
  water_cooler: (c) => { c.round(11, 2, 10, 11, 3, hex('#38bdf8', 0.8)); c.round(9, 12, 14, 18, 2, '#e2e8f0'); c.rect(13, 16, 2, 3, '#3b82f6'); c.rect(17, 16, 2, 3, '#ef4444'); },
  webcam: (c) => { c.circle(16, 13, 7, '#1e293b'); c.circle(16, 13, 3.5, '#38bdf8'); c.circle(17, 12, 1, '#ffffff'); c.rect(14, 20, 4, 4, '#334155'); c.round(9, 24, 14, 3, 1.5, '#475569'); },
  whiteboard: (c) => { c.round(3, 5, 26, 18, 1.5, '#94a3b8'); c.rect(4.5, 6.5, 23, 15, '#ffffff'); c.polyline([[7, 17], [12, 11], [16, 15], [23, 9]], 1.3, '#2563eb'); c.line(9, 23, 7, 29, 1.5, '#64748b'); c.line(23, 23, 25, 29, 1.5, '#64748b'); },
};

function furniture(c, color, drawers, top = 5) {
  c.round(6, top, 20, 29 - top, 2, color);
  const h = (29 - top - 4) / drawers;
  for (let i = 0; i < drawers; i++) {
    c.rect(8, top + 2 + i * h, 16, h - 1.5, hex('#ffffff', 0.25));
    c.rect(14, top + 2 + i * h + h / 2 - 1.5, 4, 1.4, '#334155');
  }
}

function monitor(c) {
  c.round(4, 5, 24, 16, 2, '#1e293b');
  c.rect(5.5, 6.5, 21, 13, '#38bdf8');
  c.rect(7, 8, 10, 1.5, hex('#ffffff', 0.7));
  c.rect(7, 11, 14, 1.5, hex('#ffffff', 0.5));
  c.rect(14.5, 21, 3, 4, '#334155');
  c.round(10, 25, 12, 3, 1.5, '#475569');
}

// ---------------------------------------------------------------------------------------------

const logo = png(drawLogo());
save('assets/ui/app-logo.png', logo);
save('assets/ui/brand-mark.png', logo);

for (const [path, svg] of Object.entries(CHALK_SVG)) save(path, svg);
saveJpeg('assets/ui/chalk-crayon-fill.jpg', drawCrayonFill());
{
  const chat = new Canvas(960, 640, 1);
  const rand = rng(11);
  drawBoard(chat, rand);
  drawDoodles(chat, rand, 24);
  saveJpeg('assets/ui/chalk-doodle-chat.jpg', chat);
  const rail = new Canvas(240, 720, 1);
  const rand2 = rng(12);
  drawBoard(rail, rand2);
  drawDoodles(rail, rand2, 10);
  saveJpeg('assets/ui/chalk-doodle-rail.jpg', rail);
}

const scenes = { 'hover-default.png': drawOfficeScene, 'hover-chalk.png': drawChalkScene, 'hover-cat-forest.png': drawCatForest };
let seed = 21;
for (const [name, draw] of Object.entries(scenes)) {
  const c = new Canvas(1536, 1024, 1);
  draw(c, rng(seed++));
  save(`assets/themes/${name}`, png(c));
}

for (const [name, draw] of Object.entries(OBJECTS)) {
  const c = new Canvas(32, 32, 8);
  draw(c);
  const bytes = png(c);
  save(`assets/objects/${name}/south.png`, bytes);
  save(`objects/object_${name}.png`, bytes);
}
const pet = petArt();
for (const [base, path, bytes] of pet) {
  const full = join(base === 'src' ? join(root, '..', 'src') : root, path);
  mkdirSync(dirname(full), { recursive: true });
  writeFileSync(full, bytes);
}
console.log(`art: logo, chalk art, 3 theme pictures, ${Object.keys(OBJECTS).length} objects and ${pet.length} pet files written`);

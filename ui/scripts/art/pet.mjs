// The pet stage's pictures: the eleven sprite frame sets (256 x 256, facing east, feet on the
// bottom edge), imported by the stage so that the bundler names them "<set>-<n>-<hash>.png", and
// the office crew's skeletal rig: skeleton data, atlas, its 2048 x 2048 page, a manifest, a read-me
// and a picture that shows the head over the body in the cell.
import { Canvas, encodePng, png } from './raster.mjs';
import { ANIMATIONS, CHARACTERS, FRAME_NAMES, HEAD_FRACTION, drawAccessory, drawLayer, drawingName } from './crew.mjs';
import { bubble, mouseRun, mouseStartled, pop } from './critters.mjs';

const CELL = 160;
const SPRITE = 256;
// Where the rig's cell sits inside a sprite frame, so that rig and sprites show the same figure
// at the same size and place in the 88-pixel pet box (88 / 256 per frame pixel in both).
const CELL_IN_SPRITE = [(SPRITE - CELL) / 2, SPRITE - CELL];

function zeltroSprite(name, light) {
  return (c) => {
    c.translate(...CELL_IN_SPRITE);
    drawLayer(c, 'zeltro', 'body', name, light);
    drawLayer(c, 'zeltro', 'head', name, light);
  };
}

const frames = (anim, light = 'left') => [1, 2, 3, 4].map((n) => zeltroSprite(`${anim}_${n}`, light));

/** The sets: folder under src/pet/frames, the file's base name, and the four drawings. */
export const SPRITE_SETS = [
  ['idle', 'idle', frames('idle')],
  ['walk-east', 'walk', frames('walk')],
  // Drawn with the light on the other side: the stage shows this set mirrored, so the light then
  // falls from the same side as in every other frame.
  ['walk-west', 'walk', frames('walk', 'right')],
  ['chase', 'chase', frames('chase')],
  ['catch', 'catch', frames('catch')],
  ['sleep', 'sleep', frames('sleep')],
  ['wake', 'wake', frames('wake')],
  ['mouse-run', 'mouse', mouseRun],
  ['mouse-startled', 'mouse', mouseStartled],
  ['bubble', 'bubble', bubble],
  ['pop', 'pop', pop],
];

// ---------------------------------------------------------------------------------------------
// The rig.

const PAGE = 2048;
const PAD = 2;
const PER_ROW = Math.floor(PAGE / (CELL + PAD));
const STYLES = ['office', 'hoodie'];
const KINDS = ['hat', 'badge'];

/** Every region of the atlas with its drawing, in page order. */
function rigRegions() {
  const regions = [];
  for (const ch of CHARACTERS) {
    const names = ch === 'zeltro' ? FRAME_NAMES : [1, 2, 3, 4].map((n) => `idle_${n}`);
    for (const layer of ['body', 'head', ...STYLES.map((s) => `clothes/${s}`)]) {
      for (const name of names) {
        const path = layer.startsWith('clothes/') ? `${layer}/${ch}/${name}` : `${ch}/${layer}/${name}`;
        regions.push([path, (c) => drawLayer(c, ch, layer, name)]);
      }
    }
  }
  for (const kind of KINDS) for (const ch of CHARACTERS) regions.push([`accessories/${kind}/${ch}`, (c) => drawAccessory(c, ch, kind)]);
  return regions;
}

function atlasText(placed) {
  const lines = ['office-crew.png', `size:${PAGE},${PAGE}`, 'filter:Linear,Linear', 'format:RGBA8888', 'repeat:none'];
  for (const [name, x, y] of placed) lines.push(name, `bounds:${x},${y},${CELL},${CELL}`);
  return `${lines.join('\n')}\n`;
}

const region = (name) => ({ name, y: 8, scaleX: 0.55, scaleY: 0.55, width: CELL, height: CELL });

function frameSkin(name, slots, regionOf) {
  const attachments = {};
  for (const slot of slots) {
    attachments[slot] = {};
    for (const frame of FRAME_NAMES) attachments[slot][frame] = region(regionOf(slot, frame));
  }
  return { name, attachments };
}

function skins() {
  const list = [frameSkin('default', ['body', 'head'], (slot, f) => `zeltro/${slot}/${f}`)];
  for (const ch of CHARACTERS) list.push(frameSkin(ch, ['body', 'head'], (slot, f) => `${ch}/${slot}/${drawingName(ch, f)}`));
  for (const style of STYLES) {
    for (const ch of CHARACTERS) list.push(frameSkin(`clothes/${style}/${ch}`, ['clothes'], (_s, f) => `clothes/${style}/${ch}/${drawingName(ch, f)}`));
  }
  for (const kind of KINDS) {
    for (const ch of CHARACTERS) list.push({ name: `accessories/${kind}/${ch}`, attachments: { accessory: { [kind]: region(`accessories/${kind}/${ch}`) } } });
  }
  return list;
}

const key = (time, rest) => (time ? { time, ...rest } : rest);

function frameKeys(anim, times) {
  return times.map((t, i) => key(t, { name: `${anim}_${(i % 4) + 1}` }));
}

function yKeys(values, times) {
  return values.map((v, i) => key(times[i], { value: v }));
}

function animations() {
  const switched = (keys) => ({ body: { attachment: keys }, clothes: { attachment: keys }, head: { attachment: keys } });
  const bob = { translatey: yKeys([0, 3, 0, 3, 0], [0, 0.12, 0.24, 0.36, 0.48]) };
  return {
    idle: {
      slots: switched(frameKeys('idle', [0, 0.14, 0.28, 0.42, 0.56])),
      bones: { torso: { translatey: yKeys([0, 2, 0], [0, 0.28, 0.56]) } },
    },
    walk: { slots: switched(frameKeys('walk', [0, 0.18, 0.36, 0.54, 0.72])), bones: { torso: bob, hip: bob } },
    chase: { slots: switched(frameKeys('chase', [0, 0.095, 0.19, 0.285, 0.38])), bones: { torso: bob, hip: bob } },
    catch: {
      slots: switched(frameKeys('catch', [0, 0.24, 0.33, 0.81])),
      bones: {
        torso: {
          translate: [[0, 0, 0], [0.24, 0, -2], [0.33, 6, 3], [0.81, 0, 0], [1.53, 0, 0]].map(([t, x, y]) => key(t, { x, y })),
        },
      },
    },
    sleep: {
      slots: switched(frameKeys('sleep', [0, 0.2, 0.4, 0.6, 0.8])),
      bones: { torso: { translatey: yKeys([0, 1, 0], [0, 0.4, 0.8]) } },
    },
    wake: {
      slots: {
        body: { attachment: [{ name: 'sleep_1' }] },
        clothes: { attachment: [{ name: 'sleep_1' }] },
        head: { attachment: frameKeys('wake', [0, 0.12, 0.28, 0.8]) },
      },
    },
  };
}

function skeletonData() {
  return {
    skeleton: { hash: 'quorvinelda-office-crew-v3', spine: '4.2.33', x: -44, y: 0, width: 88, height: 110, images: './images/', audio: '' },
    bones: [{ name: 'root' }, { name: 'hip', parent: 'root', y: 28 }, { name: 'torso', parent: 'hip', y: 22 }, { name: 'head', parent: 'torso', y: 40 }],
    slots: [
      { name: 'body', bone: 'torso', attachment: 'idle_1' },
      { name: 'clothes', bone: 'torso' },
      { name: 'head', bone: 'torso', attachment: 'idle_1' },
      { name: 'accessory', bone: 'torso' },
    ],
    skins: skins(),
    animations: animations(),
  };
}

function alignmentPicture() {
  const c = new Canvas(CELL, CELL, 4);
  c.rect(0, 0, CELL, CELL, '#f8fafc');
  drawLayer(c, 'zeltro', 'body', 'idle_1');
  drawLayer(c, 'zeltro', 'head', 'idle_1');
  const top = 8;
  const split = top + (CELL - top) * HEAD_FRACTION.zeltro;
  c.rect(0, split - 0.5, CELL, 1, [0.86, 0.15, 0.15, 0.9]);
  // The torso bone: the cell's centre lies 8 skeleton units (8 / 0.55 cell pixels) above it.
  const boneY = CELL / 2 + 8 / 0.55;
  c.rect(CELL / 2 - 6, boneY - 0.5, 12, 1, [0.02, 0.52, 0.78, 1]);
  c.rect(CELL / 2 - 0.5, boneY - 6, 1, 12, [0.02, 0.52, 0.78, 1]);
  c.rect(0, 0, CELL, 1, [0.4, 0.45, 0.55, 1]);
  c.rect(0, CELL - 1, CELL, 1, [0.4, 0.45, 0.55, 1]);
  return png(c);
}

const README = `# Office crew rig

Skeleton data (\`office-crew.json\`), atlas (\`office-crew.atlas\`) and its page (\`office-crew.png\`) of the
pet stage's characters: Zeltro (the mascot), the intern and the COO. Drawn by
\`ui/scripts/generate-art.mjs\` (\`npm run art\`); do not edit the files by hand.

- Bones: root, hip (y 28), torso (y 22), head (y 40). Slots, in draw order, all on torso: body,
  clothes, head, accessory.
- Every region is a 160 x 160 cell, drawn at (0, 8) from the torso with scale 0.55 (88 x 88 units).
  All layers of a character share the cell, so they stay aligned; feet rest on the cell's bottom.
- Skins: default and zeltro (24 frames), intern and coo (their four idle drawings under all 24
  names), clothes/<office|hoodie>/<character>, accessories/<hat|badge>/<character>.
- Animations: idle, walk, chase, catch, sleep, wake.
- \`manifest.json\` lists slots, skins and each character's head fraction (the share of the figure's
  height, from the top, that the head layer covers). \`debug-zeltro-align.png\` shows Zeltro's head
  over its body in the cell: the red line is the head fraction, the blue cross the torso bone.
`;

/** Every file of the pet art: [root ("public" or "src"), path, bytes]. */
export function petArt() {
  const out = [];
  for (const [folder, base, drawings] of SPRITE_SETS) {
    drawings.forEach((draw, i) => {
      const c = new Canvas(SPRITE, SPRITE, 4);
      draw(c);
      out.push(['src', `pet/frames/${folder}/${base}-${i + 1}.png`, png(c)]);
    });
  }
  const page = Buffer.alloc(PAGE * PAGE * 4);
  const placed = [];
  rigRegions().forEach(([name, draw], i) => {
    const x = (i % PER_ROW) * (CELL + PAD);
    const y = Math.floor(i / PER_ROW) * (CELL + PAD);
    const c = new Canvas(CELL, CELL, 4);
    draw(c);
    const px = c.pixels();
    for (let row = 0; row < CELL; row++) px.copy(page, ((y + row) * PAGE + x) * 4, row * CELL * 4, (row + 1) * CELL * 4);
    placed.push([name, x, y]);
  });
  const data = skeletonData();
  const manifest = {
    name: 'office-crew',
    version: 3,
    slots: data.slots.map((s) => s.name),
    skins: data.skins.map((s) => s.name),
    animations: ANIMATIONS,
    characters: Object.fromEntries(CHARACTERS.map((ch) => [ch, { headFraction: HEAD_FRACTION[ch] }])),
  };
  const dir = 'spine/office-crew';
  out.push(['public', `${dir}/office-crew.json`, Buffer.from(`${JSON.stringify(data, null, 1)}\n`)]);
  out.push(['public', `${dir}/office-crew.atlas`, Buffer.from(atlasText(placed))]);
  out.push(['public', `${dir}/office-crew.png`, encodePng(PAGE, PAGE, page)]);
  out.push(['public', `${dir}/manifest.json`, Buffer.from(`${JSON.stringify(manifest, null, 2)}\n`)]);
  out.push(['public', `${dir}/debug-zeltro-align.png`, alignmentPicture()]);
  out.push(['public', 'spine/office-crew/README.md', Buffer.from(README)]);
  return out;
}

import { beforeEach, describe, expect, it } from 'vitest';
import { applyTheme, artAddress } from './apply-theme';
import { builtInTheme } from './builtin-themes';
import { themeColor, themeFamily } from './theme-ids';

/** Everything a theme left on a root: its inline properties and its attributes. */
function snapshot(root: HTMLElement): Record<string, string> {
  const out: Record<string, string> = {};
  for (let i = 0; i < root.style.length; i++) {
    const prop = root.style.item(i);
    out[prop] = root.style.getPropertyValue(prop);
  }
  for (const attr of Array.from(root.attributes)) if (attr.name !== 'style') out[`@${attr.name}`] = attr.value;
  return out;
}

function applied(doc: Record<string, unknown>): Record<string, string> {
  const root = document.createElement('div');
  applyTheme(doc, root);
  return snapshot(root);
}

let root: HTMLElement;
beforeEach(() => {
  root = document.createElement('div');
});

describe('theme ids and colours', () => {
  it.each([
    ['skin_paper', 'cartoon'],
    ['paper.json', 'cartoon'],
    ['tavern', 'dark'],
    ['forest', 'light'],
    ['not_a_known_theme', 'light'],
  ])('family of %s is %s', (id, family) => {
    expect(themeFamily(id)).toBe(family);
  });

  it.each([
    ['#ABCdef', '#ABCdef'],
    ['0f172ab8', '#0f172ab8'],
    ['abc12', undefined],
    ['1234567', undefined],
    ['red', undefined],
    ['##123456', undefined],
    [123456, undefined],
  ])('colour %j reads as %s', (value, expected) => {
    expect(themeColor(value)).toBe(expected);
  });
});

describe('applying a document', () => {
  it('leaves nothing of the previous theme behind', () => {
    const neon = builtInTheme('neon_dark')!;
    const forest = builtInTheme('forest')!;
    applyTheme({ ...neon, art: { rail: { src: 'rail.png' }, stamp_b: { src: '/assets/ui/x.png' } } }, root);
    applyTheme(forest, root);
    expect(snapshot(root)).toEqual(applied(forest));
    expect(root.getAttribute('data-art-rail')).toBeNull();
  });

  it('marks the root with the id, the family and the interface variant', () => {
    const cases: [Record<string, unknown>, string, string, string | null][] = [
      [{ id: 'chalk' }, 'chalk', 'cartoon', 'chalk'],
      [{ id: 'cat_forest' }, 'cat_forest', 'cartoon', 'storybook'],
      [{ id: 'forest', ui: 'manus' }, 'forest', 'light', 'manus'],
      [{ id: 'tavern', ui: 7 }, 'tavern', 'dark', null],
      [{}, 'default', 'light', null],
    ];
    for (const [doc, theme, family, variant] of cases) {
      applyTheme(doc, root);
      expect([root.dataset.theme, root.dataset.themeFamily, root.getAttribute('data-ui')]).toEqual([theme, family, variant]);
    }
  });

  it.each([
    ['light', 'forest', 0, '12px'],
    ['dark', 'tavern', 0, '12px'],
    ['cartoon', 'paper', 0, '0px'],
    ['light, at least 8', 'forest', 9, '9px'],
    ['light, a text is no number', 'forest', '20', '12px'],
    ['cartoon, negative', 'chalk', -4, '0px'],
    ['cartoon, none given', 'chalk', undefined, ''],
  ])('button radius in a %s theme', (_name, id, radius, expected) => {
    applyTheme({ id, surfaces: { button_primary: { radius } } }, root);
    expect(root.style.getPropertyValue('--btn-radius')).toBe(expected);
  });

  it('sets the nine button properties from the surface and the theme colours', () => {
    const doc = {
      id: 'forest',
      colors: { office_panel: 'FFFFFF', office_border: 'aabbcc', office_accent: '112233', office_text: '222222' },
      surfaces: {
        button_secondary: { background_color: '#ffffff', border_color: 'FFFFFF', border_width: 3, hover_color: 'eeeeee' },
        button_danger: { border_width: 'wide' },
      },
    };
    const s = applied(doc);
    expect(s['--btn-secondary-border-hover']).toBe('#aabbcc');
    expect(s['--btn-secondary-border']).toBe('color-mix(in srgb, #aabbcc 32%, #ffffff)');
    expect(s['--btn-secondary-border-idle']).toBe(s['--btn-secondary-border']);
    expect(s['--btn-secondary-border-width']).toBe('3px');
    expect([s['--btn-secondary-hover'], s['--btn-secondary-pressed'], s['--btn-secondary-text']]).toEqual(['#eeeeee', '#eeeeee', '#222222']);
    expect([s['--btn-bg'], s['--btn-border'], s['--btn-border-width'], s['--btn-text']]).toEqual(['#112233', '#112233', '0px', '#ffffff']);
    expect([s['--btn-danger-bg'], s['--btn-danger-border'], s['--btn-danger-border-width']]).toEqual(['#dc2626', '#991b1b', '0px']);
    expect([s['--btn-ghost-bg'], s['--btn-ghost-border-width']]).toEqual(['#f0f4f8', '1px']);
  });

  it('keeps a cartoon border as it is', () => {
    const s = applied({ id: 'paper', colors: { office_border: '2c2a27' }, surfaces: { button_ghost: { border_width: 2 } } });
    expect([s['--btn-ghost-border'], s['--btn-ghost-border-width']]).toEqual(['#2c2a27', '2px']);
  });

  it('reads colours over surfaces, and fills what a theme leaves out', () => {
    const s = applied({
      id: 'x',
      colors: { rail_bg: '010203', office_panel: 'nonsense', office_text_sec: '445566', input_background: '', card_border: 'bad' },
      surfaces: { left_panel: { background_color: '999999', border_color: '888888' }, inner_panel: { background_color: 'abcdef' } },
      stage: { background_color: '123123', floor_color: 'not a colour' },
    });
    expect([s['--rail-bg'], s['--rail-border']]).toEqual(['#010203', '#888888']);
    expect(s['--office-panel']).toBe('#fafbff');
    expect([s['--btn-secondary-bg'], s['--chat-user-background']]).toEqual(['#fafbff', '#fafbff']);
    expect(s['--input-background']).toBeUndefined();
    expect([s['--inner-panel'], s['--chat-assistant-background'], s['--error-background']]).toEqual(['#abcdef', '#abcdef', '#abcdef']);
    expect(s['--card-border']).toBe('#fafbff');
    expect(s['--placeholder-text']).toBe('#445566');
    expect([s['--stage-sky'], s['--stage-floor']]).toEqual(['#123123', undefined]);
    expect([s['--nav-active-bg'], s['--nav-active-border'], s['--focus-ring']]).toEqual(['#abcdef', '#0369a1', '#0369a1']);
  });

  it('never fails on members of the wrong type', () => {
    expect(() => applied({ id: 5, colors: 'red', surfaces: [1], stage: null, art: 'x', ui: {} })).not.toThrow();
    expect(applied({ colors: [] })['--office-bg']).toBeUndefined();
  });
});

describe('art', () => {
  it.each([
    ['art/rail.png', '/data/skins/art/rail.png'],
    ['rail.png', '/data/skins/forest/rail.png'],
    ['  /assets/ui/paper-grain.svg ', '/assets/ui/paper-grain.svg'],
    ['data:image/png;base64,AAAA', 'data:image/png;base64,AAAA'],
    ['asset://localhost/%2Fhome%2Fu%2Fart.png', 'asset://localhost/%2Fhome%2Fu%2Fart.png'],
    ['https://cdn.example/rail.png', ''],
    ['HTTP://asset.localhost/rail.png', ''],
    ['https:asset.localhost/x.png', ''],
    ['//elsewhere.example/x.png', ''],
    ['asset://elsewhere/x.png', ''],
    ['', ''],
  ])('%j is shown from %j', (src, address) => {
    expect(artAddress(src, 'forest')).toBe(address);
  });

  it('sets the six properties and the flag of a slot', () => {
    applyTheme({ id: 'forest', art: { chat_rail: { src: 'a.png', fit: 'REPEAT', opacity: 7, position: 'top', blend: 'multiply' } } }, root);
    const s = snapshot(root);
    expect(s['@data-art-chat-rail']).toBe('1');
    expect(s['--skin-art-chat-rail']).toBe('url("/data/skins/forest/a.png")');
    expect([s['--skin-art-chat-rail-opacity'], s['--skin-art-chat-rail-size'], s['--skin-art-chat-rail-repeat']]).toEqual(['1', 'auto', 'repeat']);
    expect([s['--skin-art-chat-rail-position'], s['--skin-art-chat-rail-blend']]).toEqual(['top', 'multiply']);
    applyTheme({ id: 'forest', art: { chat_rail: { src: 'https://x.example/a.png' } } }, root);
    expect(Object.keys(snapshot(root)).filter((k) => k.includes('art'))).toEqual([]);
  });
});

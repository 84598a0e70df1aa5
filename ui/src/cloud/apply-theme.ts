// Turns a theme document into the look of the whole interface: attributes and custom properties
// on the root element, which the style sheet reads. Everything the previous theme set is cleared
// first, so themes never leak into each other.
import { asObject, type JsonObject } from '../shell/values';
import { sanitizeThemeId, themeColor, themeColors, themeFamily, type ThemeDocument } from './theme-ids';

/** Property and the `colors` key it takes. */
const COLOR_TABLE: readonly [string, string][] = [
  ['--office-bg', 'office_bg'], ['--office-panel', 'office_panel'], ['--office-border', 'office_border'],
  ['--office-text', 'office_text'], ['--office-text-sec', 'office_text_sec'], ['--office-accent', 'office_accent'],
  ['--exp-bar', 'exp_bar'], ['--gold', 'gold'], ['--text-gold', 'text_gold'], ['--placeholder-text', 'placeholder_text'],
  ['--success-text', 'success_text'], ['--success-border', 'success_border'],
  ['--success-background', 'success_background'], ['--error-text', 'error_text'], ['--error-border', 'error_border'],
  ['--error-background', 'error_background'], ['--warning-text', 'warning_text'],
  ['--warning-border', 'warning_border'], ['--warning-background', 'warning_background'],
  ['--info-text', 'info_text'], ['--info-border', 'info_border'], ['--info-background', 'info_background'],
  ['--link-text', 'link_text'], ['--link-hover', 'link_hover'], ['--focus-ring', 'focus_ring'],
  ['--overlay-background', 'overlay_background'], ['--input-background', 'input_background'],
  ['--input-border', 'input_border'], ['--progress-track', 'progress_track'], ['--progress-fill', 'progress_fill'],
  ['--chat-user-background', 'chat_user_background'], ['--chat-assistant-background', 'chat_assistant_background'],
  ['--rail-bg', 'rail_bg'], ['--rail-border', 'rail_border'], ['--identity-panel', 'identity_panel'],
  ['--identity-border', 'identity_border'], ['--rail-card', 'rail_card'], ['--rail-card-border', 'rail_card_border'],
  ['--workspace-bg', 'workspace_bg'], ['--content-panel', 'content_panel'],
  ['--content-panel-border', 'content_panel_border'], ['--chat-panel', 'chat_panel'],
  ['--chat-panel-border', 'chat_panel_border'], ['--chat-rail-bg', 'chat_rail_bg'],
  ['--chat-rail-border', 'chat_rail_border'], ['--card-panel', 'card_panel'], ['--card-panel-border', 'card_border'],
  ['--account-panel', 'account_panel'], ['--account-border', 'account_border'], ['--dialog-panel', 'dialog_panel'],
  ['--dialog-border', 'dialog_border'], ['--rail-footer-panel', 'rail_footer_panel'],
  ['--rail-footer-border', 'rail_footer_border'], ['--stage-panel', 'stage_panel'], ['--stage-border', 'stage_border'],
  ['--stage-sky', 'stage_sky'], ['--stage-floor', 'stage_floor'], ['--station-cell-bg', 'station_cell_bg'],
  ['--station-cell-border', 'station_cell_border'], ['--composer-panel', 'composer_panel'],
  ['--composer-border', 'composer_border'], ['--settings-cell-bg', 'settings_cell_bg'],
  ['--settings-cell-border', 'settings_cell_border'], ['--process-text', 'process_text'],
];

/** Surface, background property, border property. */
const SURFACE_TABLE: readonly [string, string, string | null][] = [
  ['left_panel', '--rail-bg', '--rail-border'],
  ['function_panel', '--rail-card', '--rail-card-border'],
  ['function_panel', '--identity-panel', '--identity-border'],
  ['function_panel', '--rail-footer-panel', '--rail-footer-border'],
  ['chat', '--chat-panel', '--chat-panel-border'],
  ['chat_channel_rail', '--chat-rail-bg', '--chat-rail-border'],
  ['middle_panel', '--content-panel', '--content-panel-border'],
  ['app_background', '--workspace-bg', null],
  ['card', '--card-panel', '--card-panel-border'],
  ['window', '--dialog-panel', '--dialog-border'],
  ['account_menu', '--account-panel', '--account-border'],
  ['input', '--composer-panel', '--composer-border'],
  ['station_cell', '--station-cell-bg', '--station-cell-border'],
];

export const ART_SLOTS: readonly string[] = [
  'rail', 'chat', 'chat_rail', 'workspace', 'button_fill', 'grain', 'frame', 'stamp', 'stamp_b', 'stamp_c', 'stamp_d',
];

const BUTTON_SUFFIXES = ['-bg', '-hover', '-pressed', '-border', '-border-width', '-border-idle', '-border-hover', '-radius', '-text'];
const BUTTON_PREFIXES = ['--btn', '--btn-secondary', '--btn-danger', '--btn-ghost'];
const ART_SUFFIXES = ['', '-opacity', '-size', '-repeat', '-position', '-blend'];
const VARIANT_IDS = new Set(['chalk', 'manus', 'mist', 'linen']);

function variantOf(doc: ThemeDocument, id: string): string {
  if (typeof doc.ui === 'string' && doc.ui !== '') return doc.ui;
  if (VARIANT_IDS.has(id)) return id;
  return id === 'cat_forest' ? 'storybook' : '';
}

/** An http or https address, judged by what the text parses to (blanks and letter case included). */
export function isWebAddress(text: string): boolean {
  try {
    const { protocol } = new URL(text);
    return protocol === 'http:' || protocol === 'https:';
  } catch {
    return false;
  }
}

function pageOrigin(): { protocol: string; host: string } | null {
  try {
    const { protocol, host } = new URL(window.location.href);
    return { protocol, host };
  } catch {
    return null;
  }
}

/**
 * The address an art `src` may be shown from, or '' for none. Web addresses never load (remote
 * images are refused, judged by what the address parses to); a rooted path must stay on the
 * page's own origin, so "//host/x" cannot reach another host; an asset address must name the
 * shell's own asset host. Any other text is a file of the theme's own data.
 */
export function artAddress(src: unknown, themeId: string): string {
  const text = typeof src === 'string' ? src.trim() : '';
  if (!text) return '';
  if (isWebAddress(text)) return '';
  const lower = text.toLowerCase();
  if (lower.startsWith('data:') || lower.startsWith('blob:')) return text;
  if (lower.startsWith('asset:')) {
    try {
      return new URL(text).host === 'localhost' ? text : '';
    } catch {
      return '';
    }
  }
  if (text.startsWith('/')) {
    const page = pageOrigin();
    if (!page) return text;
    try {
      const resolved = new URL(text, window.location.href);
      return resolved.protocol === page.protocol && resolved.host === page.host ? text : '';
    } catch {
      return '';
    }
  }
  if (text.includes('/')) return `/data/skins/${text.replace(/^\/+/, '')}`;
  return `/data/skins/${sanitizeThemeId(themeId)}/${text}`;
}

function applyArt(root: HTMLElement, doc: ThemeDocument, themeId: string): void {
  const art = asObject(doc.art);
  for (const slot of ART_SLOTS) {
    const name = slot.replace(/_/g, '-');
    const prop = `--skin-art-${name}`;
    const entry = asObject(art[slot]);
    const address = artAddress(entry.src, themeId);
    if (!address) {
      for (const suffix of ART_SUFFIXES) root.style.removeProperty(prop + suffix);
      root.removeAttribute(`data-art-${name}`);
      continue;
    }
    const fit = typeof entry.fit === 'string' ? entry.fit.toLowerCase() : '';
    const opacity = typeof entry.opacity === 'number' && Number.isFinite(entry.opacity) ? entry.opacity : NaN;
    root.setAttribute(`data-art-${name}`, '1');
    root.style.setProperty(prop, `url(${JSON.stringify(address)})`);
    root.style.setProperty(`${prop}-opacity`, Number.isNaN(opacity) ? '1' : String(Math.min(1, Math.max(0, opacity))));
    root.style.setProperty(`${prop}-size`, fit === 'repeat' ? 'auto' : fit === 'contain' ? 'contain' : 'cover');
    root.style.setProperty(`${prop}-repeat`, fit === 'repeat' ? 'repeat' : 'no-repeat');
    root.style.setProperty(`${prop}-position`, typeof entry.position === 'string' && entry.position ? entry.position : 'center');
    root.style.setProperty(`${prop}-blend`, typeof entry.blend === 'string' && entry.blend ? entry.blend : 'normal');
  }
}

interface Basics {
  panel: string;
  accent: string;
  border: string;
  text: string;
  page: string;
}

function applyButtons(root: HTMLElement, surfaces: JsonObject, colors: JsonObject, base: Basics, cartoon: boolean) {
  const rows: [string, string, string, string, string][] = [
    ['button_primary', '--btn', base.accent, base.accent, '#ffffff'],
    ['button_secondary', '--btn-secondary', base.panel, base.border, base.text],
    ['button_danger', '--btn-danger', themeColor(colors.error_text) ?? '#dc2626', themeColor(colors.error_border) ?? '#991b1b', '#ffffff'],
    ['button_ghost', '--btn-ghost', base.page, base.border, base.text],
  ];
  for (const [surface, prefix, defaultBg, defaultBorder, textColor] of rows) {
    const s = asObject(surfaces[surface]);
    const background = themeColor(s.background_color) ?? defaultBg;
    let border = themeColor(s.border_color) ?? defaultBorder;
    if (prefix === '--btn-secondary' && border.toLowerCase() === background.toLowerCase()) border = defaultBorder;
    const hover = themeColor(s.hover_color) ?? background;
    const pressed = themeColor(s.pressed_color) ?? hover;
    const given = typeof s.radius === 'number' && Number.isFinite(s.radius) ? Math.max(0, s.radius) : undefined;
    const radius = cartoon ? given : given === undefined || given < 8 ? 12 : given;
    const outlined = prefix === '--btn-secondary' || prefix === '--btn-ghost';
    const idle = outlined && !cartoon ? `color-mix(in srgb, ${border} 32%, ${background})` : border;
    const width = typeof s.border_width === 'number' && s.border_width > 0 ? `${s.border_width}px` : outlined ? '1px' : '0px';
    const set = (suffix: string, value: string) => root.style.setProperty(prefix + suffix, value);
    set('-bg', background);
    set('-hover', hover);
    set('-pressed', pressed);
    set('-border', idle);
    set('-border-idle', idle);
    set('-border-hover', border);
    set('-border-width', width);
    if (radius !== undefined) set('-radius', `${radius}px`);
    set('-text', textColor);
  }
}

/** Present: a text (an empty one included); anything else counts as absent. */
function isPresent(colors: JsonObject, key: string): boolean {
  return typeof colors[key] === 'string';
}

function applyDerived(root: HTMLElement, doc: ThemeDocument, colors: JsonObject, base: Basics) {
  const inner =
    themeColor(colors.inner_panel) ?? themeColor(asObject(asObject(doc.surfaces).inner_panel).background_color) ?? base.panel;
  const set = (prop: string, value: string) => root.style.setProperty(prop, value);
  set('--inner-panel', inner);
  set('--card-border', isPresent(colors, 'card_border') ? (themeColor(colors.card_border) ?? base.panel) : (themeColor(colors.office_border) ?? base.panel));
  const innerFilled: [string, string][] = [
    ['input_background', '--input-background'],
    ['chat_assistant_background', '--chat-assistant-background'],
    ['info_background', '--info-background'],
    ['success_background', '--success-background'],
    ['error_background', '--error-background'],
  ];
  for (const [key, prop] of innerFilled) if (!isPresent(colors, key)) set(prop, inner);
  if (!isPresent(colors, 'chat_user_background')) set('--chat-user-background', base.panel);
  if (!isPresent(colors, 'placeholder_text')) {
    set('--placeholder-text', themeColor(colors.office_text_sec) ?? themeColor(colors.office_text) ?? '#475569');
  }
  set('--nav-active-bg', themeColor(colors.highlight) ?? themeColor(colors.info_background) ?? inner);
  set('--nav-active-border', themeColor(colors.highlight_border) ?? themeColor(colors.selection_border) ?? base.accent);
  set('--focus-ring', themeColor(colors.focus_ring) ?? base.accent);
}

/** Applies a theme document to the page; never fails, members of the wrong type count as missing. */
export function applyTheme(doc: ThemeDocument, root: HTMLElement = document.documentElement): void {
  const id = typeof doc.id === 'string' && doc.id !== '' ? doc.id : 'default';
  const family = themeFamily(id);
  const variant = variantOf(doc, id);
  if (variant) root.setAttribute('data-ui', variant);
  else root.removeAttribute('data-ui');
  root.dataset.theme = id;
  root.dataset.themeFamily = family;

  for (const [prop] of COLOR_TABLE) root.style.removeProperty(prop);
  for (const prop of ['--inner-panel', '--card-border', '--nav-active-bg', '--nav-active-border']) {
    root.style.removeProperty(prop);
  }
  for (const prefix of BUTTON_PREFIXES) for (const suffix of BUTTON_SUFFIXES) root.style.removeProperty(prefix + suffix);

  applyArt(root, doc, id);

  const colors = themeColors(doc);
  const surfaces = asObject(doc.surfaces);
  for (const [surface, bgProp, borderProp] of SURFACE_TABLE) {
    const s = asObject(surfaces[surface]);
    const bg = themeColor(s.background_color);
    if (bg) root.style.setProperty(bgProp, bg);
    const border = borderProp ? themeColor(s.border_color) : undefined;
    if (borderProp && border) root.style.setProperty(borderProp, border);
  }
  const stage = asObject(doc.stage);
  const sky = themeColor(stage.background_color);
  if (sky) root.style.setProperty('--stage-sky', sky);
  const floor = themeColor(stage.floor_color);
  if (floor) root.style.setProperty('--stage-floor', floor);

  const base: Basics = {
    panel: themeColor(colors.office_panel) ?? '#fafbff',
    accent: themeColor(colors.office_accent) ?? '#0369a1',
    border: themeColor(colors.office_border) ?? '#bae6fd',
    text: themeColor(colors.office_text) ?? '#0f172a',
    page: themeColor(colors.office_bg) ?? '#f0f4f8',
  };
  applyButtons(root, surfaces, colors, base, family === 'cartoon');

  for (const [prop, key] of COLOR_TABLE) {
    const value = colors[key];
    if (typeof value === 'string' && value !== '') root.style.setProperty(prop, themeColor(value) ?? base.panel);
  }

  applyDerived(root, doc, colors, base);
  // Reading the layout once makes the browser take the new properties before the next paint.
  void root.offsetWidth;
}

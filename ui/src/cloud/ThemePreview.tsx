// Small previews of themes and catalogue objects for the collection pages.
import { useEffect, useState } from 'preact/hooks';
import { asObject } from '../shell/values';
import type { CatalogueItem } from './catalogue';
import { resolveTheme } from './theme-loader';
import { normalizeThemeRef, sanitizeThemeId, themeColor } from './theme-ids';

export const PREVIEW_KEYS = ['office_bg', 'office_panel', 'office_accent', 'office_border', 'exp_bar'] as const;
export type PreviewColors = Record<(typeof PREVIEW_KEYS)[number], string>;

const PREVIEW_FALLBACK = '#e2e8f0';

/** The miniature's own colours until a theme's are known. */
export const DEFAULT_PREVIEW_COLORS: PreviewColors = {
  office_bg: '#e2e8f0',
  office_panel: '#ffffff',
  office_accent: '#0369a1',
  office_border: '#cbd5e1',
  exp_bar: '#0369a1',
};

/** Pictures drawn for the cartoon themes instead of the miniature. */
const PICTURES: Record<string, string> = {
  chalk: '/assets/themes/hover-chalk.png',
  cat_forest: '/assets/themes/hover-cat-forest.png',
};

/** The five preview colours of a source, or none when it holds not one valid colour. */
export function previewColors(source: unknown): PreviewColors | null {
  const s = asObject(source);
  if (!PREVIEW_KEYS.some((k) => themeColor(s[k]))) return null;
  const out = {} as PreviewColors;
  for (const k of PREVIEW_KEYS) out[k] = themeColor(s[k]) ?? PREVIEW_FALLBACK;
  return out;
}

/** A miniature of the window: a frame with a rail and a chat column. */
export function ThemeWindowPreview(props: { colors: PreviewColors }) {
  const c = props.colors;
  return (
    <div class="theme-window-preview" style={{ background: c.office_bg }} aria-hidden="true">
      <div class="twp-frame" style={{ background: c.office_panel, borderColor: c.office_border }}>
        <div class="twp-rail" style={{ background: c.office_bg, borderColor: c.office_border }} />
        <div class="twp-chat">
          <div class="twp-bubble" style={{ background: c.office_bg }} />
          <div class="twp-bubble user" style={{ background: c.office_accent }} />
          <div
            class="twp-input"
            style={{ background: c.office_panel, borderColor: c.office_border, outlineColor: c.exp_bar }}
          />
        </div>
      </div>
    </div>
  );
}

export interface ThemePreviewProps {
  themeId: string;
  preview?: unknown;
  image?: string;
}

/** A theme's picture (the cartoon ones) or its window miniature in the theme's colours. */
export function ThemePreview(props: ThemePreviewProps) {
  const key = sanitizeThemeId(normalizeThemeRef(props.themeId));
  const given = previewColors(props.preview);
  const [resolved, setResolved] = useState<PreviewColors | null>(null);
  const [pictureFailed, setPictureFailed] = useState(false);
  const picture = PICTURES[key];
  const drawn = !picture || pictureFailed;

  useEffect(() => {
    setResolved(null);
    if (!drawn || given) return;
    let shown = true;
    resolveTheme(key).then(
      (doc) => {
        if (shown) setResolved(previewColors(asObject(doc).colors));
      },
      () => {},
    );
    return () => {
      shown = false;
    };
  }, [key, drawn, given === null]);

  if (!drawn) {
    return (
      <div class="theme-preview">
        <img src={picture} alt="" onError={() => setPictureFailed(true)} />
      </div>
    );
  }
  return (
    <div class="theme-preview" data-theme-preview={key}>
      <ThemeWindowPreview colors={given ?? resolved ?? DEFAULT_PREVIEW_COLORS} />
    </div>
  );
}

/** An object's picture, trying each address in turn, then a swatch in its preview colour. */
export function ObjectThumbnail(props: { item: Pick<CatalogueItem, 'image_urls' | 'preview'> }) {
  const urls = props.item.image_urls;
  const [index, setIndex] = useState(0);
  useEffect(() => setIndex(0), [urls.join('\n')]);
  if (index < urls.length) {
    return (
      <div class="object-thumbnail">
        <img src={urls[index]} alt="" onError={() => setIndex((i) => i + 1)} />
      </div>
    );
  }
  const swatch = themeColor(asObject(props.item.preview).office_bg);
  return <div class="object-thumbnail swatch" style={swatch ? { background: swatch } : undefined} />;
}

// Themes as far as the shell needs them: the default office theme applied to the document.
// Theme packs and the catalogue arrive with the cloud client; unknown ids fall back to the default.
import { asObject, asText } from '../shell/values';

export interface Theme {
  id: string;
  name: string;
  colors: Record<string, string>;
}

const DEFAULT_THEME: Theme = {
  id: 'default',
  name: '',
  colors: {
    office_bg: '#f0f4f8',
    office_panel: '#fafbff',
    office_border: '#bae6fd',
    office_text: '#0f172a',
    office_text_secondary: '#475569',
    office_accent: '#0369a1',
    gold: '#d4a84b',
  },
};

const CSS_VARS: Record<string, string> = {
  office_bg: '--office-bg',
  office_panel: '--office-panel',
  office_border: '--office-border',
  office_text: '--office-text',
  office_text_secondary: '--office-text-2',
  office_accent: '--office-accent',
  gold: '--gold',
};

export async function loadTheme(id: string): Promise<Theme> {
  const clean = id.replace(/[^A-Za-z0-9_]/g, '') || 'default';
  if (clean === 'default') return loadDefault();
  return { ...(await loadDefault()), id: clean };
}

async function loadDefault(): Promise<Theme> {
  const controller = new AbortController();
  const timer = setTimeout(() => controller.abort(), 5000);
  try {
    const response = await fetch('/data/skins/default.json', { signal: controller.signal });
    if (!response.ok) return DEFAULT_THEME;
    const doc = asObject(await response.json());
    const colors = asObject(doc.colors);
    if (!asText(colors.office_bg)) return DEFAULT_THEME;
    const merged: Record<string, string> = { ...DEFAULT_THEME.colors };
    for (const [k, v] of Object.entries(colors)) if (typeof v === 'string') merged[k] = v;
    return { id: 'default', name: asText(doc.name), colors: merged };
  } catch {
    return DEFAULT_THEME;
  } finally {
    clearTimeout(timer);
  }
}

export function applyThemeToDocument(theme: Theme): void {
  const root = document.documentElement;
  for (const [key, cssVar] of Object.entries(CSS_VARS)) {
    const value = theme.colors[key];
    if (value) root.style.setProperty(cssVar, value);
  }
  root.dataset.themeId = theme.id;
  root.dataset.uiFamily = theme.id === 'default' ? 'manus' : root.dataset.uiFamily ?? 'manus';
}

export async function fetchThemePack(_id: string): Promise<Theme | null> {
  return null;
}

export function themeDisplayName(theme: Theme): string {
  return theme.name;
}

export async function loadShopCatalogue(): Promise<{ ok: boolean; items: unknown[]; error?: string }> {
  return { ok: false, items: [], error: '' };
}

// What the settings host hands every settings page. Pages take no inputs of their own: each
// starts with requireSettingsContext and reads what it needs from there.
import { createContext } from 'preact';
import { useContext } from 'preact/hooks';

export type StatusKind = 'ok' | 'err' | 'info';

export interface SettingsPageContext {
  /** The open page id. */
  page: string;
  locale: string;
  /** One status message; an empty text clears the line. */
  onStatus: (text: string, kind: StatusKind) => void;
  onClose: () => void;
  onApplyTheme: (themeId: string) => void;
  onOpenShop: () => void;
  /** The theme in use. */
  themeId: string;
  /** The payload of the last tool-connection callback; a new record means a connection completed. */
  composioPayload: Record<string, unknown> | null;
  /** The built-in themes of the selected family. */
  ownedThemes: readonly string[];
  themeFamilyTab: string;
  setThemeFamilyTab: (family: string) => void;
  /** The error of the host's last load; empty when none. */
  loadError: string;
  retryLoad: () => void;
  /** Raised whenever a load answers, so pages redraw with the fresh catalogue or titles. */
  revision: number;
}

export const SettingsContext = createContext<SettingsPageContext | null>(null);

/** The context of the enclosing SettingsHost; a page used anywhere else fails loudly. */
export function requireSettingsContext(): SettingsPageContext {
  const ctx = useContext(SettingsContext);
  if (!ctx) throw new Error('settings page must render inside SettingsHost');
  return ctx;
}

// The settings pages of the workspace, entered into the page registry under the ids the rail
// opens. A page panel takes no inputs: it reads the settings page context (requireSettingsContext).
import type { ComponentType } from 'preact';
import { registerShellPage } from '../agents/pages';
import './settings.css';
import { ApiKeysPage } from './ApiKeysPage';
import { CataloguePage } from './CataloguePage';
import { ConnectorsPage } from './ConnectorsPage';
import { requireSettingsContext } from './context';
import { GalleryPage } from './GalleryPage';
import { ThemePage } from './ThemePage';
import { TitlesPage } from './TitlesPage';

function ConnectorsPanel() {
  const ctx = requireSettingsContext();
  return <ConnectorsPage onStatus={ctx.onStatus} composioPayload={ctx.composioPayload} onClose={ctx.onClose} />;
}

function ApiKeysPanel() {
  const ctx = requireSettingsContext();
  return <ApiKeysPage onStatus={ctx.onStatus} onClose={ctx.onClose} />;
}

interface PageRow {
  id: string;
  layout: 'exclusive' | 'rail';
  flag?: string;
  Panel?: ComponentType;
}

/** The shell pages in registry order. "account" has no panel: the root draws the account page. */
export const SETTINGS_PAGES: readonly PageRow[] = [
  { id: 'account', layout: 'exclusive' },
  { id: 'theme', layout: 'exclusive', Panel: ThemePage },
  { id: 'gallery', layout: 'exclusive', Panel: GalleryPage },
  { id: 'titles', layout: 'exclusive', Panel: TitlesPage },
  { id: 'connectors', layout: 'exclusive', flag: 'connector', Panel: ConnectorsPanel },
  { id: 'shop', layout: 'exclusive', Panel: CataloguePage },
  { id: 'api_keys', layout: 'exclusive', Panel: ApiKeysPanel },
  { id: 'chat', layout: 'rail' },
  { id: 'first_run', layout: 'exclusive' },
  { id: 'settings_rail', layout: 'rail' },
];

let registered = false;

/** Enters the settings pages into the page registry; every call after the first does nothing. */
export function registerSettingsPages(): void {
  if (registered) return;
  registered = true;
  for (const row of SETTINGS_PAGES) registerShellPage({ kind: 'shell', ...row });
}

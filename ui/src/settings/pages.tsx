// The settings pages of the workspace, registered under the ids the rail opens.
import { registerShellPage } from '../agents/pages';
import { EmptyState } from '../shell/EmptyState';
import { translate } from '../shell/copy';

export interface SettingsPageProps {
  onClose: () => void;
}

const TITLE_KEYS: Record<string, string> = {
  theme: 'settings.select_theme',
  gallery: 'settings.gallery',
  titles: 'settings.gallery_titles',
  connectors: 'connectors.title',
  shop: 'shop.title',
  api_keys: 'api_keys.title',
};

const HINT_KEYS: Record<string, string> = {
  theme: 'settings.skin_hint',
  gallery: 'settings.gallery_hint',
  titles: 'titles.intro',
  connectors: 'connectors.intro',
  shop: 'shop.setup_required',
  api_keys: 'api_keys.intro',
};

function pagePanel(id: string) {
  return (props: SettingsPageProps) => (
    <EmptyState title={translate(TITLE_KEYS[id])} lead={translate(HINT_KEYS[id])} onClose={props.onClose} />
  );
}

let registered = false;

export function registerSettingsPages(): void {
  if (registered) return;
  registered = true;
  for (const id of Object.keys(TITLE_KEYS)) registerShellPage({ id, Panel: pagePanel(id) });
}

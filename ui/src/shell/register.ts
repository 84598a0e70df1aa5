// Everything the interface registers before the root is mounted.
import { registerShellPage } from '../agents/pages';
import { StationPlaceholder } from '../agents/StationHost';
import { registerStationPanels } from '../agents/stations';
import { AccountPanel } from '../cloud/AccountPanel';
import { registerSettingsPages } from '../settings/pages';

export function registerAppModules(): void {
  registerStationPanels(() => StationPlaceholder);
  registerSettingsPages();
  registerShellPage({ id: 'account', Panel: AccountPanel });
}

// Everything the interface registers before the root is mounted.
import { StationPlaceholder } from '../agents/StationHost';
import { registerStationPanels } from '../agents/stations';
import { registerSettingsPages } from '../settings/pages';

export function registerAppModules(): void {
  registerStationPanels(() => StationPlaceholder);
  registerSettingsPages();
}

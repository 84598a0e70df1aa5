// Everything the interface registers before the root is mounted.
import { installProgressSave } from '../agents/progress-save';
import { installQuestHook } from '../agents/quest-book';
import { StationPlaceholder } from '../agents/StationHost';
import { registerStationPanels } from '../agents/stations';
import { registerSettingsPages } from '../settings/pages';

export function registerAppModules(): void {
  registerStationPanels(() => StationPlaceholder);
  registerSettingsPages();
  installProgressSave();
  installQuestHook();
}

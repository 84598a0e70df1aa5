// Everything the interface registers before the root is mounted.
import { installProgressSave } from '../agents/progress-save';
import { installQuestHook } from '../agents/quest-book';
import { stationPanelFor } from '../agents/station-panels';
import { registerStationPanels } from '../agents/stations';
import { registerSettingsPages } from '../settings/pages';

export function registerAppModules(): void {
  registerStationPanels(stationPanelFor);
  registerSettingsPages();
  installProgressSave();
  installQuestHook();
}

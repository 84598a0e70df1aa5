// Writes the progress cache into the settings document 400 ms after its last change, through the
// shell's settings patch (which never writes over a document it could not read).
import { saveSettingsPatch } from '../shell/settings-doc';
import { onProgressChange } from './progress';

export const PROGRESS_SAVE_DELAY_MS = 400;
let timer: ReturnType<typeof setTimeout> | undefined;

export function installProgressSave(): void {
  onProgressChange(() => {
    if (timer !== undefined) clearTimeout(timer);
    timer = setTimeout(() => {
      timer = undefined;
      // The patch itself carries every cached entry.
      void saveSettingsPatch({});
    }, PROGRESS_SAVE_DELAY_MS);
  });
}

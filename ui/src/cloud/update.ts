// Application update checks. Without a configured cloud there is nothing to ask, so a check
// reports its failure in the update status and the gate closes again.
import { translate } from '../shell/copy';
import { isCloudConfigured } from './account';

export interface UpdateUi {
  setStatus(text: string): void;
  setGate(open: boolean): void;
  setUpdating(busy: boolean): void;
}

export async function checkAppUpdate(ui: UpdateUi): Promise<null> {
  ui.setStatus(translate('settings.app_checking'));
  const error = isCloudConfigured() ? '' : translate('errors.cloud_not_configured');
  ui.setStatus(translate('settings.app_update_failed', error || translate('errors.check_failed')));
  return null;
}

export async function applyAppUpdate(ui: UpdateUi, forced = false): Promise<boolean> {
  await checkAppUpdate(ui);
  ui.setStatus(translate('settings.app_update_failed', translate('errors.check_failed')));
  if (forced) ui.setGate(false);
  return false;
}

export async function forcedUpdateCheck(ui: UpdateUi): Promise<void> {
  if (!isCloudConfigured()) return;
  ui.setGate(true);
  try {
    await checkAppUpdate(ui);
  } finally {
    ui.setGate(false);
  }
}

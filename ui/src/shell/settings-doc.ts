// The settings document in the per-user data folder: read whole, patched whole.
import { progressSnapshot } from '../agents/progress';
import { callCommand } from './bridge';
import { reportSave } from './save-report';
import { asObject, type JsonObject } from './values';

/** Reads the settings document; any failure reads as an empty object. */
export async function loadSettings(): Promise<JsonObject> {
  try {
    return asObject(await callCommand('load_settings'));
  } catch {
    return {};
  }
}

let queue: Promise<void> = Promise.resolve();
// Changes not written yet (their save failed, or the document could not be read): they go out
// again with the next change.
let unsaved: JsonObject = {};

async function applyPatch(patch: JsonObject): Promise<void> {
  const pending = { ...unsaved, ...patch };
  unsaved = pending;
  const current = await callCommand('load_settings');
  // Only a document that was actually read is rewritten: a failed or empty-handed read must not
  // turn into a document that holds nothing but this patch.
  if (current === null || typeof current !== 'object' || Array.isArray(current)) return;
  const settings = { ...(current as JsonObject), ...pending, progressByAgent: progressSnapshot() };
  if (await reportSave('settings', callCommand('save_settings', { settings }))) unsaved = {};
}

/**
 * Merges a patch into the settings document. Patches run one after another, so two changes made
 * close together (a theme switch during a split drag's save) both survive. A failed save is
 * reported (shell/save-report) and its changes go out again with the next patch.
 */
export function saveSettingsPatch(patch: JsonObject): Promise<void> {
  const run = queue.then(() => applyPatch(patch)).catch(() => {});
  queue = run;
  return run;
}

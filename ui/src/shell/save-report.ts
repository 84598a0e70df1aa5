// What became of the saves of the user's documents. A save that fails is said once, in the copy
// tables' words with the native error, and stays said until a save of that document succeeds
// again; the caller sends its change again with the next one. Every document save reports here,
// so whoever shows the report (the chat's status line, the settings page's) learns of all of them.
import { errorText } from './bridge';
import { translate } from './copy';

export type SavedDocument = 'chat_history' | 'settings';

/** The text of a failed save, or '' once the document is saved again. */
export type SaveListener = (document: SavedDocument, text: string) => void;

const listeners = new Set<SaveListener>();
const failing = new Map<SavedDocument, string>();

export function onSaveReport(fn: SaveListener): () => void {
  listeners.add(fn);
  return () => listeners.delete(fn);
}

/** The failure still standing for a document ('' when its last save succeeded). */
export function saveFailure(document: SavedDocument): string {
  return failing.get(document) ?? '';
}

/** Waits for one save and reports it: true when it was written. Never rejects. */
export async function reportSave(document: SavedDocument, save: Promise<unknown>): Promise<boolean> {
  try {
    await save;
  } catch (e) {
    if (!failing.has(document)) {
      const text = translate('errors.save_failed', errorText(e));
      failing.set(document, text);
      listeners.forEach((fn) => fn(document, text));
    }
    return false;
  }
  if (failing.delete(document)) listeners.forEach((fn) => fn(document, ''));
  return true;
}

// What the chat panel reads when it starts: the skill shortcuts, the history, the settings (its
// widths and mode) and the reasoning choice. The boot asks for them beside its own steps, so that
// their answers are in when the office first draws and the panel draws in that same pass instead
// of in a second one after the office's first paint. The first panel to start takes the answers
// asked for ahead; any later start asks again. Every read answers (a failure reads as its
// default), so answers nobody takes cost nothing.
import { loadSettings } from '../shell/settings-doc';
import type { JsonObject } from '../shell/values';
import { load_chat_reasoning, type UiEffort } from './client';
import { load_chat_document_checked, type ChatDocument } from './history';
import { load_skill_display } from './skills';

export interface ChatStartReads {
  skills: Promise<JsonObject>;
  history: Promise<{ doc: ChatDocument; unread: number }>;
  settings: Promise<JsonObject>;
  reasoning: Promise<{ thinking: boolean; effort: UiEffort }>;
}

let ahead: ChatStartReads | null = null;

function read(): ChatStartReads {
  return {
    skills: load_skill_display(),
    history: load_chat_document_checked(),
    settings: loadSettings(),
    reasoning: load_chat_reasoning(),
  };
}

/** Asks for the panel's first reads now; a later ask replaces answers not taken yet. */
export function read_chat_start_ahead(): void {
  ahead = read();
}

/** The reads asked for ahead, once; else new ones. */
export function take_chat_start_reads(): ChatStartReads {
  const reads = ahead ?? read();
  ahead = null;
  return reads;
}

// Chat attachments: files staged by the native side, from a path (dropped on the window) or from
// bytes (picked in the page), shown as chips until they are sent.
import { callCommand, errorText } from '../shell/bridge';
import { translate } from '../shell/copy';
import { asObject, asText } from '../shell/values';

export const MAX_ATTACHMENT_BYTES = 26_214_400;

export interface Attachment {
  id: string;
  name: string;
  path: string;
  size: number;
}

export function random36(length: number): string {
  let out = '';
  while (out.length < length) out += Math.floor(Math.random() * 36).toString(36);
  return out;
}

export function attachment_size_text(size: number): string {
  if (size < 1024) return `${size} B`;
  if (size < 1_048_576) return `${Math.max(1, Math.round(size / 1024))} KB`;
  return `${(size / 1_048_576).toFixed(1)} MB`;
}

/** Stages one file; an attachment, or the text to show when it was refused or failed. */
export async function stage_attachment(
  name: string,
  sourcePath: string | null,
  dataB64: string | null,
): Promise<{ attachment?: Attachment; error?: string }> {
  try {
    const reply = asObject(await callCommand('stage_chat_attachment', { name, sourcePath, dataB64 }));
    if (reply.ok === false) {
      return { error: reply.error === 'too_large' ? translate('chat.attach_too_large') : translate('chat.attach_failed', asText(reply.error)) };
    }
    const path = asText(reply.path);
    if (path === '') return { error: translate('chat.attach_failed', '') };
    const size = Number(reply.size);
    return {
      attachment: { id: `${Date.now()}_${random36(6)}`, name: asText(reply.name) || name, path, size: Number.isFinite(size) ? size : 0 },
    };
  } catch (e) {
    return { error: translate('chat.attach_failed', errorText(e)) };
  }
}

/** The last segment of a dropped path, "file" when it has none. */
export function path_name(path: string): string {
  const parts = path.split(/[\\/]/).filter((p) => p !== '');
  return parts[parts.length - 1] ?? 'file';
}

export function same_path_key(path: string): string {
  return path.replace(/\\/g, '/').toLowerCase();
}

export async function file_base64(file: Blob): Promise<string> {
  const bytes = new Uint8Array(await file.arrayBuffer());
  let binary = '';
  for (let i = 0; i < bytes.length; i += 0x8000) binary += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(binary);
}

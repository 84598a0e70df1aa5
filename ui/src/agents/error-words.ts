// Native refusals that have a friendlier copy text; any other error text is shown as it is.
import { translate } from '../shell/copy';
import { nativeText } from '../shell/native-text';

const WORDS: Record<string, string> = {
  cancelled: 'api_keys.native_cancelled',
  canceled: 'api_keys.native_cancelled',
  'not configured': 'api_keys.reveal_not_configured',
  'not an llm env key': 'api_keys.reveal_not_llm',
  'invalid env key': 'api_keys.reveal_invalid',
};

export function errorWordText(error: string): string {
  const key = WORDS[error.trim().toLowerCase()];
  return key ? translate(key) : nativeText(error);
}

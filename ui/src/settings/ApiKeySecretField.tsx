import { useEffect, useState } from 'preact/hooks';
import { errorText } from '../shell/bridge';
import { translate } from '../shell/copy';
import { describeKeyError, maskKeyHint, revealLlmKey } from './keys';

const STROKE = {
  fill: 'none',
  stroke: 'currentColor',
  'stroke-width': 1.5,
  'stroke-linecap': 'round',
  'stroke-linejoin': 'round',
} as const;

/** The eye that shows or hides a stored key. */
export function ApiKeyEyeButton(props: { shown: boolean; disabled?: boolean; onClick: () => void }) {
  const label = translate(props.shown ? 'api_keys.hide' : 'api_keys.reveal');
  return (
    <button
      type="button"
      class="api-key-eye"
      title={label}
      aria-label={label}
      disabled={props.disabled}
      onClick={props.onClick}
    >
      <svg viewBox="0 0 24 24" width="20" height="20" aria-hidden="true" {...STROKE}>
        {props.shown ? (
          <>
            <path d="M4.8 13.8C8.2 8.2 10.2 8.4 12 12.8C13.8 8.4 15.8 8.2 19.2 13.8" />
            <path d="M7.2 15.3C9.8 17.8 14.2 17.8 16.8 15.3" />
          </>
        ) : (
          <>
            <path d="M2.8 12s3.3-6.2 9.2-6.2S21.2 12 21.2 12 17.9 18.2 12 18.2 2.8 12 2.8 12Z" />
            <circle cx="12" cy="12" r="2.65" />
          </>
        )}
      </svg>
    </button>
  );
}

export interface ApiKeySecretFieldProps {
  value: string;
  configured: boolean;
  disabled?: boolean;
  emptyPlaceholder: string;
  revealEnvKey: string;
  onChange: (text: string) => void;
  onError?: (message: string) => void;
}

/**
 * An LLM key input: password type, and for a stored key an eye that fetches it into the field in
 * clear. Hiding again empties the field so the form no longer holds the key; its masked form
 * stays as the placeholder.
 */
export function ApiKeySecretField(props: ApiKeySecretFieldProps) {
  const [shown, setShown] = useState(false);
  const [hint, setHint] = useState('');
  const [working, setWorking] = useState(false);
  useEffect(() => {
    setShown(false);
    setHint('');
  }, [props.revealEnvKey]);
  useEffect(() => {
    if (props.value.trim() === '') setShown(false);
  }, [props.value]);

  const fail = (message: string) =>
    props.onError?.(translate('api_keys.reveal_failed', describeKeyError(message)));

  const toggle = async () => {
    if (shown) {
      setHint(maskKeyHint(props.value) || translate('stations.it.configured'));
      props.onChange('');
      setShown(false);
      return;
    }
    setWorking(true);
    try {
      const reply = await revealLlmKey(props.revealEnvKey);
      if (!reply.ok || reply.value === '') {
        fail(reply.error || props.revealEnvKey);
        return;
      }
      props.onChange(reply.value);
      setHint(maskKeyHint(reply.value));
      setShown(true);
    } catch (e) {
      fail(errorText(e));
    } finally {
      setWorking(false);
    }
  };

  const blank = props.value.trim() === '';
  const placeholder =
    props.configured && !shown && blank ? hint || translate('stations.it.configured') : props.emptyPlaceholder;
  return (
    <div class="api-key-secret-row">
      <input
        class="text-input"
        type={shown ? 'text' : 'password'}
        autocomplete="off"
        spellcheck={false}
        value={props.value}
        placeholder={placeholder}
        disabled={props.disabled || working}
        onInput={(e) => props.onChange(e.currentTarget.value)}
      />
      {props.configured && (
        <ApiKeyEyeButton shown={shown} disabled={props.disabled || working} onClick={toggle} />
      )}
    </div>
  );
}

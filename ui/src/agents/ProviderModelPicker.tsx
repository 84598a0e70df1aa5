import { useEffect, useState } from 'preact/hooks';
import { openExternal } from '../shell/bridge';
import { translate, translateBase } from '../shell/copy';
import {
  isCustomModel,
  llmEnvKeyFor,
  modelForOther,
  modelForProvider,
  modelSuggestions,
  normalizeProvider,
  OTHER_MODEL,
  PROVIDERS,
  providerKeyPage,
} from './llm';

export interface ProviderModelPickerProps {
  provider: string;
  model: string;
  /** Offers an empty provider that keeps the current one. */
  allowEmptyProvider?: boolean;
  hasKey: boolean;
  /** The first-run wizard's labels (base copy, no server overrides). */
  setupLabels?: boolean;
  disabled?: boolean;
  onProvider: (provider: string) => void;
  onModel: (model: string) => void;
  /** Told whether "Other" (a typed model name) is chosen. */
  onOther?: (other: boolean) => void;
}

/** The LLM picker: provider, model (a suggestion or a typed name), the key page link and key state. */
export function ProviderModelPicker(props: ProviderModelPickerProps) {
  const { provider, model } = props;
  const label = (setupKey: string, stationKey: string) =>
    props.setupLabels ? translateBase(setupKey) : translate(stationKey);
  const [other, setOther] = useState(() => isCustomModel(provider, model));
  useEffect(() => {
    if (provider !== '' && model !== '') setOther(!modelSuggestions(provider).includes(model));
  }, [provider, model]);
  useEffect(() => props.onOther?.(other), [other]);

  const suggestions = modelSuggestions(provider);
  const keepChoice = props.allowEmptyProvider === true;
  const providerIds: string[] = [...PROVIDERS];
  if (provider !== '' && !providerIds.includes(provider)) providerIds.push(provider);

  const chooseProvider = (next: string) => {
    props.onProvider(next);
    props.onModel(modelForProvider(next, model));
  };
  const chooseModel = (next: string) => {
    if (next === OTHER_MODEL) {
      setOther(true);
      const typed = modelForOther(provider, model);
      if (typed !== model) props.onModel(typed);
      return;
    }
    setOther(false);
    props.onModel(next);
  };

  const keyPage = providerKeyPage(provider);
  const providerName = translate(`llm.providers.${normalizeProvider(provider)}`);
  return (
    <div class="llm-picker">
      <label class="field">
        <span class="field-label">{label('setup.provider_label', 'stations.it.provider_label')}</span>
        <select value={provider} disabled={props.disabled} onChange={(e) => chooseProvider(e.currentTarget.value)}>
          {keepChoice && <option value="">{translateBase('setup.provider_keep')}</option>}
          {providerIds.map((id) => (
            <option value={id}>{id}</option>
          ))}
        </select>
      </label>
      <label class="field">
        <span class="field-label">{label('setup.model_label', 'stations.it.model_label')}</span>
        <select
          value={other ? OTHER_MODEL : model}
          disabled={props.disabled || (keepChoice && provider === '')}
          onChange={(e) => chooseModel(e.currentTarget.value)}
        >
          {keepChoice && provider === '' && <option value="">{translateBase('setup.model_keep')}</option>}
          {suggestions.map((id) => (
            <option value={id}>{id}</option>
          ))}
          <option value={OTHER_MODEL}>{label('setup.model_other', 'stations.it.model_other')}</option>
        </select>
      </label>
      {other && (
        <input
          class="text-input"
          type="text"
          value={model}
          disabled={props.disabled}
          placeholder={label('setup.model_custom_placeholder', 'stations.it.model_custom_placeholder')}
          onInput={(e) => props.onModel(e.currentTarget.value)}
        />
      )}
      <div class="llm-picker-foot">
        {keyPage && (
          <button type="button" class="btn ghost small" onClick={() => openExternal(keyPage).catch(() => {})}>
            {translate('setup.api_key_apply', providerName)}
          </button>
        )}
        <span class="muted small">
          {translate(
            'stations.it.env_status',
            llmEnvKeyFor(provider || 'deepseek'),
            translate(props.hasKey ? 'stations.it.configured' : 'stations.it.not_configured'),
          )}
        </span>
      </div>
    </div>
  );
}

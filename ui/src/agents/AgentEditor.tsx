// One agent's model editor on the team station: provider and model, temperature on the model's
// scale, the key with its reveal, and free-form extra parameters.
import { ApiKeySecretField } from '../settings/ApiKeySecretField';
import { translate } from '../shell/copy';
import { llmEnvKeyFor, maxTemperatureFor } from './llm';
import { ProviderModelPicker } from './ProviderModelPicker';
import type { AgentLlmEdit, ExtraRow } from './team';

export interface AgentEditorProps {
  edit: AgentLlmEdit;
  saving: boolean;
  onPatch: (patch: Partial<AgentLlmEdit>) => void;
  onProvider: (provider: string) => void;
  onSave: () => void;
  onError: (message: string) => void;
}

export function AgentEditor(props: AgentEditorProps) {
  const { edit } = props;
  const scale = maxTemperatureFor(edit.model, edit.provider);
  const set = props.onPatch;
  const setRow = (index: number, patch: Partial<ExtraRow>) =>
    set({ extras: edit.extras.map((row, i) => (i === index ? { ...row, ...patch } : row)) });
  return (
    <div class="agent-editor">
      <ProviderModelPicker
        provider={edit.provider}
        model={edit.model}
        hasKey={edit.hasKey}
        disabled={props.saving}
        onProvider={props.onProvider}
        onModel={(model) => set({ model })}
      />
      <label class="field">
        <span class="field-label">{translate('stations.it.temperature_label')}</span>
        <div class="agent-editor-slider">
          <input
            type="range"
            min={0}
            max={scale}
            step={0.01}
            value={Math.min(edit.temperature, scale)}
            disabled={props.saving}
            onInput={(e) => set({ temperature: Number(e.currentTarget.value) })}
          />
          <span class="agent-editor-temp">{`${Math.min(edit.temperature, scale).toFixed(2)} / ${scale.toFixed(1)}`}</span>
        </div>
      </label>
      <label class="field">
        <span class="field-label">{translate('stations.it.api_key_label')}</span>
        <ApiKeySecretField
          value={edit.apiKey}
          configured={edit.hasKey}
          disabled={props.saving}
          emptyPlaceholder={translate('stations.it.api_placeholder')}
          revealEnvKey={llmEnvKeyFor(edit.provider)}
          onChange={(apiKey) => set({ apiKey })}
          onError={props.onError}
        />
      </label>
      <div class="field">
        <span class="field-label">{translate('stations.team.extra_params')}</span>
        {edit.extras.length === 0 && <p class="muted small">{translate('stations.team.extra_hint')}</p>}
        {edit.extras.map((row, i) => (
          <div class="agent-editor-extra">
            <input
              class="text-input"
              value={row.key}
              placeholder={translate('stations.team.extra_key')}
              disabled={props.saving}
              onInput={(e) => setRow(i, { key: e.currentTarget.value })}
            />
            <input
              class="text-input"
              value={row.value}
              placeholder={translate('stations.team.extra_value')}
              disabled={props.saving}
              onInput={(e) => setRow(i, { value: e.currentTarget.value })}
            />
            <button
              type="button"
              class="btn ghost small"
              disabled={props.saving}
              onClick={() => set({ extras: edit.extras.filter((_, k) => k !== i) })}
            >
              {translate('stations.team.extra_remove')}
            </button>
          </div>
        ))}
        <button
          type="button"
          class="btn secondary small agent-editor-add"
          disabled={props.saving}
          onClick={() => set({ extras: [...edit.extras, { key: '', value: '' }] })}
        >
          {translate('stations.team.extra_add')}
        </button>
      </div>
      <div class="button-row">
        <button type="button" class="btn" disabled={props.saving} onClick={props.onSave}>
          {translate(props.saving ? 'stations.team.profile_saving' : 'stations.it.submit')}
        </button>
      </div>
    </div>
  );
}

// The prompt panel of a template station: the text box (unless one-shot), the run button, and
// while busy either a stop button or the station's reason why it cannot be stopped.
import { translate, translateOr, translateOrEmpty } from '../shell/copy';
import type { StationPanelProps } from './stations';
import { stationTemplate } from './templates';

export function PromptPanel(props: StationPanelProps) {
  const { stationId: id, host } = props;
  const template = stationTemplate(id, props.locale ?? 'zh-TW');
  if (!host || !template || !(template.fixed || template.wrap)) return null;
  const label = translateOrEmpty(`stations.${id}.prompt_label`);
  return (
    <div class="prompt-panel">
      {!template.oneshot && (
        <>
          {label && (
            <label class="field-label" for={`prompt-${id}`}>
              {label}
            </label>
          )}
          <textarea
            id={`prompt-${id}`}
            class="prompt-text"
            rows={8}
            value={host.prompt}
            placeholder={translateOrEmpty(`stations.${id}.placeholder`)}
            onInput={(e) => host.setPrompt((e.target as HTMLTextAreaElement).value)}
          />
        </>
      )}
      <div class="button-row">
        <button type="button" class="btn station-run" disabled={host.busy} onClick={() => host.run()}>
          {translateOr(`stations.${id}.submit`, translate('chat.send'))}
        </button>
        {host.busy && !template.noStop && (
          <button type="button" class="btn secondary station-stop" onClick={host.stop}>
            {translate('chat.stop')}
          </button>
        )}
        {host.busy && template.noStop && <span class="no-stop-hint small">{translateOrEmpty(`stations.${id}.no_stop_hint`)}</span>}
      </div>
    </div>
  );
}

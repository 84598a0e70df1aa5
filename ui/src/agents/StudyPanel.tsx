// Study: one button per personality template above the prompt panel. Picking one fills the text
// box and tells the temperature it would set on the master's model.
import { translate } from '../shell/copy';
import { maxTemperatureFor } from './llm';
import { personalityTemplates, templateTemperature } from './personality';
import { PromptPanel } from './PromptPanel';
import type { StationPanelProps } from './stations';

export function StudyPanel(props: StationPanelProps) {
  const host = props.host;
  const templates = personalityTemplates();
  const pick = (id: string, text: string) => {
    if (!host) return;
    host.pickTemplate(id);
    host.setPrompt(text);
    const { provider, model } = host.it;
    props.setStatus?.(
      translate('stations.home_study.template_pending', templateTemperature(id, provider, model), maxTemperatureFor(model, provider), 100),
    );
  };
  return (
    <>
      <div class="template-block">
        <div class="field-label">{translate('stations.home_study.template_header')}</div>
        <div class="template-grid">
          {templates.map((t) => (
            <button
              type="button"
              class={`template-chip template-${t.id}`}
              title={`${t.band[0]}–${t.band[1]}`}
              disabled={host?.busy}
              onClick={() => pick(t.id, t.text)}
            >
              {t.name}
            </button>
          ))}
        </div>
      </div>
      <PromptPanel {...props} />
    </>
  );
}

// Study's temperature: a template's own temperature when the text is a template's, otherwise the
// agent judges the text and its answer becomes the temperature. Written to the master's settings.
import { translate } from '../shell/copy';
import { maxTemperatureFor } from './llm';
import { bandMiddle, personalityTemplates, round2, templateTemperature } from './personality';

export interface ModelSettings {
  provider: string;
  model: string;
}

export interface StudyTemperatureDeps {
  settings: ModelSettings;
  /** The template the user picked last, if any (its band is the fallback of a failed judgement). */
  pickedId?: string;
  /** One user message to the current agent; resolves to the reply's text or a failure. */
  ask: (prompt: string) => Promise<{ ok: boolean; content: string }>;
  /** Writes the temperature to the master's model settings; throws on failure. */
  apply: (temperature: number) => Promise<void>;
  onStatus?: (text: string) => void;
}

export const DEFAULT_FRACTION = 0.35;
const JUDGE_TEXT_LIMIT = 2500;

export function judgePrompt(text: string, scale: number): string {
  return (
    'Judge the personality temperature fraction for this SOUL / growth text. Reply JSON only: ' +
    '{"fraction":0.0-1.0,"reason":"short"}' +
    `. fraction is relative to this model's max temperature (${scale}). Text:\n` +
    [...text].slice(0, JUDGE_TEXT_LIMIT).join('')
  );
}

/** The fraction a judge reply gives: its first {…} block's finite `fraction`, clamped to 0..1. */
export function judgedFraction(reply: { ok: boolean; content: string }, pickedId?: string): number {
  if (!reply.ok) {
    const band = personalityTemplates().find((t) => t.id === pickedId)?.band;
    return band ? bandMiddle(band) : DEFAULT_FRACTION;
  }
  const block = /\{[^{}]*\}/.exec(reply.content)?.[0];
  if (!block) return DEFAULT_FRACTION;
  try {
    const fraction = (JSON.parse(block) as { fraction?: unknown }).fraction;
    if (typeof fraction === 'number' && Number.isFinite(fraction)) return Math.min(1, Math.max(0, fraction));
  } catch {
    // An answer that is not JSON keeps the default.
  }
  return DEFAULT_FRACTION;
}

/** Decides and writes the temperature before a study run; returns the message to show. Never throws. */
export async function settleStudyTemperature(text: string, deps: StudyTemperatureDeps): Promise<string> {
  const { provider, model } = deps.settings;
  try {
    const template = personalityTemplates().find((t) => t.text !== '' && t.text === text.trim());
    if (template) {
      const temperature = templateTemperature(template.id, provider, model);
      await deps.apply(temperature);
      return translate('stations.home_study.template_apply_status', template.name, temperature);
    }
    deps.onStatus?.(translate('stations.home_study.template_judging'));
    const scale = maxTemperatureFor(model, provider);
    const reply = await deps.ask(judgePrompt(text, scale));
    const temperature = round2(judgedFraction(reply, deps.pickedId) * scale);
    await deps.apply(temperature);
    return translate('stations.home_study.template_judged', temperature, scale, 100);
  } catch {
    return translate('stations.home_study.template_judge_skipped');
  }
}

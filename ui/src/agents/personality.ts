// The eight personality templates (names and texts from the copy tables) and the rule that turns
// one into a temperature on the scale of the current provider and model.
import { translateOrEmpty } from '../shell/copy';
import { maxTemperatureFor } from './llm';

export interface PersonalityTemplate {
  id: string;
  name: string;
  text: string;
  band: readonly [number, number];
}

const BANDS: readonly [string, readonly [number, number]][] = [
  ['calm_pro', [0.2, 0.4]],
  ['warm_companion', [0.5, 0.7]],
  ['strict_coach', [0.2, 0.4]],
  ['creative_partner', [0.8, 1.0]],
  ['butler_exec', [0.1, 0.3]],
  ['researcher', [0.1, 0.3]],
  ['tsundere_loyal', [0.6, 0.8]],
  ['gentle_tutor', [0.4, 0.6]],
];

export const NO_TEMPLATE_TEMPERATURE = 0.7;

export function personalityTemplates(): PersonalityTemplate[] {
  return BANDS.map(([id, band]) => ({
    id,
    band,
    name: translateOrEmpty(`personality_templates.${id}.name`) || id,
    text: translateOrEmpty(`personality_templates.${id}.text`),
  }));
}

export const round2 = (n: number) => Math.round(n * 100) / 100;
export const bandMiddle = (band: readonly [number, number]) => Math.min(1, Math.max(0, (band[0] + band[1]) / 2));

/** The template's band middle times the model's scale; 0.7 without a template. */
export function templateTemperature(id: string | undefined, provider: string, model: string): number {
  const band = BANDS.find(([key]) => key === id)?.[1];
  if (!band) return NO_TEMPLATE_TEMPERATURE;
  return round2(bandMiddle(band) * maxTemperatureFor(model, provider));
}

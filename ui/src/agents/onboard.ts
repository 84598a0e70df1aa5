// The onboarding form's rules: its steps, the check of each page and the id a new agent gets when
// the native reply names none.
import { OTHER_MODEL } from './llm';

export const ONBOARD_STEPS = ['profile', 'soul', 'gateway', 'wait', 'local', 'cloud'] as const;
export type OnboardStep = (typeof ONBOARD_STEPS)[number] | 'done';

export const isOnboardStep = (v: unknown): v is OnboardStep =>
  v === 'done' || (ONBOARD_STEPS as readonly unknown[]).includes(v);

export interface OnboardForm {
  name: string;
  provider: string;
  model: string;
  apiKey: string;
  hasKey: boolean;
  soul: string;
}

/** The copy key of a page's refusal, or undefined when the page is complete. */
export function pageError(page: 1 | 2 | 3, form: OnboardForm): string | undefined {
  if (page === 1) return form.name.trim() === '' ? 'stations.hr_onboard.err_name' : undefined;
  if (page === 2) {
    if (form.provider.trim() === '') return 'stations.hr_onboard.err_provider';
    if (form.model.trim() === '') return 'stations.hr_onboard.err_model';
    if (form.model === OTHER_MODEL) return 'stations.hr_onboard.err_model_custom';
    if (form.apiKey.trim() === '' && !form.hasKey) return 'stations.hr_onboard.err_api_key';
    return undefined;
  }
  return form.soul.trim() === '' ? 'stations.hr_onboard.err_soul' : undefined;
}

/** The first page that refuses, with its message; undefined when all three pass. */
export function firstFailingPage(form: OnboardForm): { page: 1 | 2 | 3; error: string } | undefined {
  for (const page of [1, 2, 3] as const) {
    const error = pageError(page, form);
    if (error) return { page, error };
  }
  return undefined;
}

/** The interface's slug of a name: letters, digits, "-", "_" and CJK kept, spaces as "_", lower case. */
export function interfaceSlug(name: string): string {
  let out = '';
  for (const ch of name.trim()) {
    const code = ch.codePointAt(0) ?? 0;
    if (/[0-9A-Za-z_-]/.test(ch) || code >= 0x4e00) out += ch;
    else if (/\s/.test(ch)) out += '_';
  }
  return out.replace(/^_+|_+$/g, '').toLowerCase();
}

/** Whether a step is done, current or still pending while the dialog shows `current`. */
export function stepState(step: OnboardStep, current: OnboardStep): 'done' | 'current' | 'pending' {
  if (current === 'done') return 'done';
  const at = ONBOARD_STEPS.indexOf(current);
  const index = ONBOARD_STEPS.indexOf(step as (typeof ONBOARD_STEPS)[number]);
  return index < at ? 'done' : index === at ? 'current' : 'pending';
}

import { beforeEach, describe, expect, it, vi } from 'vitest';
import { setLocale, translate } from '../shell/copy';
import { personalityTemplates, templateTemperature } from './personality';
import { judgedFraction, judgePrompt, settleStudyTemperature } from './study';

beforeEach(() => setLocale('en'));

describe('personality templates', () => {
  it('lists the eight templates in order with their names and SOUL texts', () => {
    const list = personalityTemplates();
    expect(list.map((t) => t.id)).toEqual([
      'calm_pro', 'warm_companion', 'strict_coach', 'creative_partner', 'butler_exec', 'researcher', 'tsundere_loyal', 'gentle_tutor',
    ]);
    expect(list[1].name).toBe('Warm companion');
    expect(list.every((t) => t.text.startsWith('# SOUL'))).toBe(true);
    setLocale('zh-TW');
    expect(personalityTemplates()[1].name).toBe('溫暖陪伴型');
  });

  it.each([
    ['warm_companion', 'deepseek', 'deepseek-flash', 1.2],
    ['warm_companion', 'anthropic', 'claude-opus-5', 0.6],
    ['creative_partner', 'ollama-remote', 'llama3.2', 0.9],
    ['creative_partner', 'deepseek', 'deepseek-flash', 1.8],
    ['butler_exec', 'openai', 'o3-mini', 0.2],
    [undefined, 'deepseek', 'deepseek-flash', 0.7],
    [undefined, 'google', 'gemini-3', 0.7],
  ])('%s with %s/%s gives %s', (id, provider, model, temperature) => {
    expect(templateTemperature(id, provider, model)).toBe(temperature);
  });
});

describe('judging the temperature', () => {
  it('asks with the fixed wording, the scale and at most 2,500 characters of the text', () => {
    const prompt = judgePrompt('x'.repeat(3000), 2);
    expect(prompt).toBe(
      'Judge the personality temperature fraction for this SOUL / growth text. Reply JSON only: {"fraction":0.0-1.0,"reason":"short"}. ' +
        "fraction is relative to this model's max temperature (2). Text:\n" + 'x'.repeat(2500),
    );
  });

  it.each([
    ['a clean answer', true, '{"fraction":0.8,"reason":"warm"}', undefined, 0.8],
    ['text around the first block', true, 'Sure: {"fraction": 1.7} and {"fraction":0.1}', undefined, 1],
    ['a negative fraction', true, '{"fraction":-2}', undefined, 0],
    ['an unparsable answer', true, 'about half', undefined, 0.35],
    ['a block that is not JSON', true, '{fraction: high}', undefined, 0.35],
    ['a failed reply without a pick', false, '', undefined, 0.35],
    ['a failed reply with a picked template', false, '', 'creative_partner', 0.9],
  ])('%s', (_name, ok, content, picked, fraction) => {
    expect(judgedFraction({ ok, content }, picked)).toBeCloseTo(fraction as number, 10);
  });

  it('text equal to a template writes its temperature without asking the agent', async () => {
    const ask = vi.fn();
    const apply = vi.fn(async () => {});
    const text = `  ${personalityTemplates()[1].text}\n`;
    const message = await settleStudyTemperature(text, { settings: { provider: 'deepseek', model: 'deepseek-flash' }, ask, apply });
    expect(ask).not.toHaveBeenCalled();
    expect(apply).toHaveBeenCalledWith(1.2);
    expect(message).toBe(translate('stations.home_study.template_apply_status', 'Warm companion', 1.2));
  });

  it('other text is judged; an unparsable reply writes 0.35 times the scale', async () => {
    const apply = vi.fn(async () => {});
    const statuses: string[] = [];
    const message = await settleStudyTemperature('Be bold.', {
      settings: { provider: 'deepseek', model: 'deepseek-flash' },
      ask: async () => ({ ok: true, content: 'no idea' }),
      apply,
      onStatus: (s) => statuses.push(s),
    });
    expect(statuses).toEqual([translate('stations.home_study.template_judging')]);
    expect(apply).toHaveBeenCalledWith(0.7);
    expect(message).toBe(translate('stations.home_study.template_judged', 0.7, 2, 100));
  });

  it('a failed write leaves the temperature alone and says so', async () => {
    const message = await settleStudyTemperature('Be bold.', {
      settings: { provider: 'anthropic', model: 'claude' },
      ask: async () => ({ ok: true, content: '{"fraction":0.5}' }),
      apply: async () => {
        throw new Error('locked');
      },
    });
    expect(message).toBe(translate('stations.home_study.template_judge_skipped'));
  });
});

import { describe, expect, it } from 'vitest';
import { firstFailingPage, interfaceSlug, pageError, stepState, type OnboardForm } from './onboard';

const full: OnboardForm = { name: 'Ada', provider: 'deepseek', model: 'deepseek-flash', apiKey: 'sk-1', hasKey: false, soul: '# Ada' };

describe('page checks', () => {
  it.each([
    [1, { name: '  ' }, 'stations.hr_onboard.err_name'],
    [1, {}, undefined],
    [2, { provider: ' ' }, 'stations.hr_onboard.err_provider'],
    [2, { model: '' }, 'stations.hr_onboard.err_model'],
    [2, { model: '__other__' }, 'stations.hr_onboard.err_model_custom'],
    [2, { apiKey: ' ' }, 'stations.hr_onboard.err_api_key'],
    // a blank key is allowed when one is configured for the provider
    [2, { apiKey: '', hasKey: true }, undefined],
    [3, { soul: '\n' }, 'stations.hr_onboard.err_soul'],
    [3, {}, undefined],
  ] as const)('page %d with %j', (page, change, error) => expect(pageError(page, { ...full, ...change })).toBe(error));

  it('submitting shows the first page that refuses', () => {
    expect(firstFailingPage({ ...full, model: '', soul: '' })).toEqual({ page: 2, error: 'stations.hr_onboard.err_model' });
    expect(firstFailingPage(full)).toBeUndefined();
  });
});

describe('slug and steps', () => {
  it.each([
    ['  Ada Lovelace ', 'ada_lovelace'],
    ['R2-D2_x!', 'r2-d2_x'],
    ['小艾 助手', '小艾_助手'],
    [' _Zed_ ', 'zed'],
    ['é!?', ''],
  ])('%j → %j', (name, slug) => expect(interfaceSlug(name)).toBe(slug));

  it.each([
    ['profile', 'wait', 'done'],
    ['wait', 'wait', 'current'],
    ['cloud', 'wait', 'pending'],
    ['cloud', 'done', 'done'],
  ] as const)('%s while at %s is %s', (step, current, state) => expect(stepState(step, current)).toBe(state));
});

import { beforeEach, describe, expect, it } from 'vitest';
import { applyStationsTree, buildPrompt, hasTemplate, stationTemplate } from './templates';

beforeEach(() => applyStationsTree({}));

describe('built-in templates', () => {
  it.each([
    ['home_sleep', true, true, 'fixed'],
    ['gate_memory', false, false, 'wrap'],
    ['home_study', false, false, 'wrap'],
    ['hr_training', false, false, 'wrap'],
    ['hr_knowledge', true, true, 'fixed'],
    ['admin', false, false, 'wrap'],
  ])('%s: one-shot %s, no stop %s, %s', (id, oneshot, noStop, kind) => {
    for (const locale of ['en', 'zh-TW']) {
      const t = stationTemplate(id, locale)!;
      expect([t.oneshot, t.noStop, t.fixed ? 'fixed' : 'wrap']).toEqual([oneshot, noStop, kind]);
      expect(t.fixed ?? t.wrap).not.toMatch(/[ \t]\n|[ \t]$/);
    }
  });

  it.each(['team', 'automation', 'hr_assess', 'skills'])('%s has no template', (id) => expect(hasTemplate(id)).toBe(false));

  it('any locale but English takes the Chinese table', () => {
    expect(stationTemplate('home_study', 'ja')?.wrap?.split('\n')[0]).toBe('請根據使用者的進修方向，優化並更新目前的 SOUL.md（人格檔）。');
    expect(stationTemplate('hr_knowledge', 'en')?.fixed?.split('\n').slice(0, 3)).toEqual([
      'Audit and improve every skills/**/SKILL.md file.',
      '',
      '[MANDATORY DUV-Skill] Write/update skills/**/SKILL.md only as DUV:',
    ]);
  });
});

describe('building a prompt', () => {
  it('gate_memory in English puts the journal line last, after its label', () => {
    const lines = buildPrompt(stationTemplate('gate_memory', 'en'), 'I like tea').split('\n');
    expect(lines.slice(-2)).toEqual(['User journal entry:', 'I like tea']);
  });

  it('only the first placeholder is filled', () => {
    expect(buildPrompt({ wrap: 'a {user_input} b {user_input}' }, 'X')).toBe('a X b {user_input}');
  });

  it.each([
    ['a fixed prompt ignores the text', { fixed: 'F', wrap: 'W {user_input}' }, 'F'],
    ['a wrap without placeholder gets the text after an empty line', { wrap: 'W' }, 'W\n\ntext'],
    ['no template is the text alone', undefined, 'text'],
    ['empty fields count as missing', { fixed: '', wrap: '' }, 'text'],
  ])('%s', (_name, template, prompt) => expect(buildPrompt(template, 'text')).toBe(prompt));
});

describe('the server override', () => {
  it('a wrap-only override of home_sleep keeps the built-in fixed prompt, which still wins', () => {
    applyStationsTree({ office_stations_tree: [{ id: 'home_sleep', prompt_wrap: 'W {user_input}' }] });
    const t = stationTemplate('home_sleep', 'en')!;
    expect(buildPrompt(t, 'x')).toBe(stationTemplate('home_sleep', 'en')!.fixed);
    expect(t.wrap).toBe('W {user_input}');
  });

  it('nodes without prompts are skipped but their children read; later ids replace earlier ones', () => {
    applyStationsTree({
      office_stations_tree: [
        { id: 'home', children: [{ id: 'admin', wrap: 'first' }, { id: 'x_new', fixed_prompt: 'F', no_stop: true, oneshot: true }] },
        { id: 'admin', prompt_wrap: 'second', wrap: 'ignored', noStop: true },
      ],
    });
    expect(hasTemplate('home')).toBe(false);
    expect(stationTemplate('x_new', 'en')).toEqual({ fixed: 'F', oneshot: true, noStop: true });
    expect(stationTemplate('admin', 'zh-TW')).toMatchObject({ wrap: 'second', noStop: true, oneshot: false });
    expect(buildPrompt(stationTemplate('admin', 'en'), 'rule')).toBe('second\n\nrule');
  });

  it('a configuration without the tree empties the overrides', () => {
    applyStationsTree({ office_stations_tree: [{ id: 'admin', wrap: 'W' }] });
    applyStationsTree({ feature_flags: [] });
    expect(stationTemplate('admin', 'en')?.wrap).toMatch(/^Merge the following office behavior rules/);
  });
});

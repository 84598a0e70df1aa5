import { afterEach, describe, expect, it, vi } from 'vitest';
import {
  applyCopyOverrides,
  copyList,
  loadBundledCopy,
  setLocale,
  translate,
  translateBase,
  translateOr,
  translateOrEmpty,
} from './copy';

const EN = {
  settings: { app_update_progress: 'Downloading… %d / %d MB', theme_applied: 'Theme applied: %s', title: 'Settings' },
  stations: {
    title: 'Departments',
    admin: { effect_items: [{ content: 'First' }, { content: '' }, { content: 'Second' }] },
    hr_onboard: { effect_items: [] },
  },
  levels: { '1': 'Intern clerk' },
  loops: { self: 'loops.self' },
  mixed: { chinese: '中文', list: ['ok', ['nested 中']] },
  pct: { raw: '%d%%' },
  group: { inner: { leaf: 'x' } },
};
const ZH = {
  settings: { app_update_progress: '下載中… %d / %d MB', title: '設定' },
  stations: { title: '公司部門', gate_memory: { effect_lines: ['', '', ''] } },
  only_zh: { key: '只有中文' },
};

function serve(tables: Record<string, unknown>) {
  vi.stubGlobal(
    'fetch',
    vi.fn(async (url: string) => {
      const body = tables[url];
      if (body === undefined) return new Response('missing', { status: 404 });
      return new Response(typeof body === 'string' ? body : JSON.stringify(body), { status: 200 });
    }),
  );
}

async function withTables(en: unknown, zh: unknown) {
  serve({ '/data/locales/en/copy.json': en, '/data/locales/zh-TW/copy.json': zh });
  await loadBundledCopy();
  applyCopyOverrides({});
}

afterEach(() => {
  vi.unstubAllGlobals();
  setLocale('zh-TW');
});

describe('lookup rules', () => {
  it('formats only when arguments are given', async () => {
    await withTables(EN, ZH);
    setLocale('en');
    expect(translate('settings.app_update_progress', 3.7, 10)).toBe('Downloading… 3 / 10 MB');
    expect(translate('settings.app_update_progress')).toBe('Downloading… %d / %d MB');
    expect(translate('pct.raw')).toBe('%d%%');
    setLocale('zh-TW');
    expect(translate('settings.app_update_progress', 3.7, 10)).toBe('下載中… 3 / 10 MB');
  });

  it('never falls back to the other locale', async () => {
    await withTables(EN, ZH);
    setLocale('zh-TW');
    expect(translate('settings.theme_applied')).toBe('settings.theme_applied');
    expect(translateOrEmpty('settings.theme_applied')).toBe('');
    setLocale('en');
    expect(translate('only_zh.key')).toBe('only_zh.key');
    expect(translateOrEmpty('only_zh.key')).toBe('');
  });

  it('treats Chinese text in English, and a text equal to its key, as missing', async () => {
    await withTables(EN, ZH);
    setLocale('en');
    expect(translate('mixed.chinese')).toBe('mixed.chinese');
    expect(translateOr('mixed.chinese', '後備')).toBe('mixed.chinese');
    expect(translateOr('mixed.chinese', 'fallback')).toBe('fallback');
    expect(translate('mixed.list')).toBe('mixed.list');
    expect(translate('loops.self')).toBe('loops.self');
    expect(translateOrEmpty('loops.self')).toBe('');
    setLocale('zh-TW');
    expect(translateOr('stations.title', 'x')).toBe('公司部門');
  });

  it('gives other values their text form', async () => {
    await withTables(EN, ZH);
    setLocale('en');
    expect(translate('group.inner')).toBe('[object Object]');
    expect(translate('levels.1')).toBe('Intern clerk');
  });

  it('reads lists as texts, records by their content', async () => {
    await withTables(EN, ZH);
    setLocale('en');
    expect(copyList('stations.admin.effect_items')).toEqual(['First', 'Second']);
    expect(copyList('stations.hr_onboard.effect_items')).toEqual([]);
    expect(copyList('settings.title')).toEqual([]);
    setLocale('zh-TW');
    expect(copyList('stations.gate_memory.effect_lines')).toEqual([]);
  });
});

describe('loadBundledCopy', () => {
  it('keeps the built-in table for an empty object, a list, a missing file or a broken body', async () => {
    await withTables({}, ['not', 'an', 'object']);
    setLocale('en');
    expect(translate('app.title')).toBe('Quorvinelda');
    await withTables('{broken', EN);
    expect(translate('app.title')).toBe('Quorvinelda');
    serve({});
    await loadBundledCopy();
    expect(translate('app.title')).toBe('Quorvinelda');
  });

  it('replaces a table whole, without merging', async () => {
    await withTables({ other: { key: 'value' } }, ZH);
    setLocale('en');
    expect(translate('app.title')).toBe('app.title');
    expect(translate('other.key')).toBe('value');
  });
});

describe('server overrides', () => {
  const table = { en: { 'settings.title': 'Preferences', stations: { title: '' } } };

  it('finds flat dotted members and falls through unusable entries', async () => {
    await withTables(EN, ZH);
    setLocale('en');
    applyCopyOverrides({ ui_copy_app_version: '2.2.33', ui_copy_by_locale: table });
    expect(translate('settings.title')).toBe('Preferences');
    expect(translateBase('settings.title')).toBe('Settings');
    expect(translate('stations.title')).toBe('Departments');
    setLocale('zh-TW');
    expect(translate('settings.title')).toBe('設定');
  });

  it.each([
    [{ ui_copy_app_version: '2.2.33' }, true],
    [{ copy_app_version: '2.2.33' }, true],
    [{ ui_copy_app_version: '2.2.34', ui_copy_min_app: '1.0.0' }, false],
    // the "minimum" admits this build (2.2.33) when it is not lower than it
    [{ ui_copy_app_version: '', ui_copy_min_app: '2.2.33' }, true],
    [{ copy_min_app: 'v2.2.33' }, true],
    [{ ui_copy_min_app: '2.2.34' }, true],
    [{ ui_copy_min_app: '3.0' }, true],
    [{ ui_copy_min_app: '2.2.0' }, false],
    [{ ui_copy_min_app: '1.9.99' }, false],
    [{}, false],
  ])('version gate %j applies: %j', async (gate, applies) => {
    await withTables(EN, ZH);
    setLocale('en');
    applyCopyOverrides({ ...gate, ui_copy_by_locale: table });
    expect(translate('settings.title')).toBe(applies ? 'Preferences' : 'Settings');
  });

  it('clears earlier overrides on every call', async () => {
    await withTables(EN, ZH);
    setLocale('en');
    applyCopyOverrides({ ui_copy_app_version: '2.2.33', ui_copy_by_locale: table });
    applyCopyOverrides({ ui_copy_by_locale: table });
    expect(translate('settings.title')).toBe('Settings');
  });
});

import { describe, expect, it } from 'vitest';
import en from '../../public/data/locales/en/copy.json';
import zh from '../../public/data/locales/zh-TW/copy.json';
import catalogue from './copy-keys.txt?raw';

type Entry = { key: string; only?: 'en' | 'zh-TW'; list: boolean };

const entries: Entry[] = catalogue
  .split('\n')
  .filter((line) => line.trim() && !line.startsWith('#'))
  .map((line) => {
    const m = /^(\S+)( \((en|zh-TW)\))?( \[list\])?$/.exec(line.trim());
    if (!m) throw new Error(`bad catalogue line: ${line}`);
    return { key: m[1], only: m[3] as Entry['only'], list: Boolean(m[4]) };
  });

/** Every leaf of a table with its dotted key; lists are leaves. */
function leaves(table: unknown, prefix = '', out = new Map<string, unknown>()): Map<string, unknown> {
  for (const [name, value] of Object.entries(table as Record<string, unknown>)) {
    const key = prefix ? `${prefix}.${name}` : name;
    if (value !== null && typeof value === 'object' && !Array.isArray(value)) leaves(value, key, out);
    else out.set(key, value);
  }
  return out;
}

const tables = { en: leaves(en), 'zh-TW': leaves(zh) } as const;

// Entries per namespace, English and zh-TW, as the catalogue gives them.
const PER_NAMESPACE: Record<string, [number, number]> = {
  app: [1, 1], char: [11, 11], chat: [161, 162], shop: [250, 239], sync: [3, 3], craft: [16, 16],
  quest: [14, 14], setup: [83, 82], stage: [7, 7], common: [3, 2], levels: [30, 20], titles: [20, 20],
  account: [4, 4], hr_menu: [5, 5], objects: [72, 52], runtime: [103, 44], n8n: [22, 22],
  settings: [72, 61], stations: [357, 310], api_keys: [64, 64], connectors: [70, 57], skin_names: [56, 56],
  appearance_names: [3, 3], personality_templates: [16, 16], errors: [28, 28], assessment: [23, 23],
  placeholder: [1, 1], llm: [17, 17],
};

const EMPTY_IN_BOTH = [
  'runtime.ended_time', 'runtime.hermes_replied_time', 'stations.automation.flavor', 'stations.team.flavor',
  'stations.hr_assess.reward_hint', 'stations.hr_onboard.reward_hint',
];

describe('copy tables against the catalogue', () => {
  it.each(['en', 'zh-TW'] as const)('%s holds exactly the catalogue keys for its locale', (locale) => {
    const expected = entries.filter((e) => !e.only || e.only === locale).map((e) => e.key).sort();
    expect([...tables[locale].keys()].sort()).toEqual(expected);
  });

  it('has the catalogue counts per namespace and in total', () => {
    const count = (locale: 'en' | 'zh-TW') => {
      const c: Record<string, number> = {};
      for (const key of tables[locale].keys()) c[key.split('.')[0]] = (c[key.split('.')[0]] ?? 0) + 1;
      return c;
    };
    const enCount = count('en');
    const zhCount = count('zh-TW');
    for (const [ns, [e, z]] of Object.entries(PER_NAMESPACE)) expect([ns, enCount[ns], zhCount[ns]]).toEqual([ns, e, z]);
    expect([tables.en.size, tables['zh-TW'].size]).toEqual([1512, 1340]);
    expect(Object.keys(en)).toEqual(Object.keys(PER_NAMESPACE));
  });

  it('keeps lists as lists and every other leaf a text, empty only where intended', () => {
    for (const e of entries) {
      for (const locale of ['en', 'zh-TW'] as const) {
        if (e.only && e.only !== locale) continue;
        const value = tables[locale].get(e.key);
        if (e.list) expect(Array.isArray(value), e.key).toBe(true);
        else expect(typeof value, e.key).toBe('string');
        if (!e.list && !EMPTY_IN_BOTH.includes(e.key)) expect(value, `${locale} ${e.key}`).not.toBe('');
      }
    }
    for (const key of EMPTY_IN_BOTH) expect([tables.en.get(key), tables['zh-TW'].get(key)]).toEqual(['', '']);
  });

  it('writes English without Chinese characters, and both languages with the same placeholders', () => {
    const placeholders = (t: string) => (t.replace(/%%/g, '').match(/%(?:\.\d+)?[sdf]/g) ?? []).length;
    for (const [key, value] of tables.en) {
      if (typeof value === 'string') expect(/[\u3400-\u9fff\uf900-\ufaff]/.test(value), key).toBe(false);
      const other = tables['zh-TW'].get(key);
      if (typeof value === 'string' && typeof other === 'string') {
        expect(placeholders(other), key).toBe(placeholders(value));
      }
    }
  });

  it('lists the thinking carousel and the stations effect lists as the catalogue says', () => {
    expect((tables.en.get('chat.thinking_carousel') as unknown[]).length).toBe(5);
    expect((tables['zh-TW'].get('chat.thinking_carousel') as unknown[]).length).toBe(39);
    expect(tables['zh-TW'].get('stations.gate_memory.effect_lines')).toEqual(['', '', '']);
    expect(tables.en.get('stations.hr_onboard.effect_items')).toEqual([]);
  });
});

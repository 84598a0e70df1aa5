import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterEach, describe, expect, it } from 'vitest';
import zh from '../../public/data/locales/zh-TW/copy.json';
import { preloadOfficeFaces } from './fonts';

const faces = readFileSync(join(__dirname, 'fonts.css'), 'utf8');

/** The code point ranges of each Noto Sans TC face, by the file it loads. */
function ranges(): Map<string, [number, number][]> {
  const out = new Map<string, [number, number][]>();
  for (const face of faces.split('@font-face').slice(1)) {
    const file = /noto-sans-tc-([a-z-]+)-\d+-normal\.woff2/.exec(face)?.[1] ?? '';
    const list = (/unicode-range: ([^;]+);/.exec(face)?.[1] ?? '').split(',').map((part) => {
      const [a, b] = part.trim().slice(2).split('-');
      return [parseInt(a, 16), parseInt(b ?? a, 16)] as [number, number];
    });
    out.set(file, list);
  }
  return out;
}

const covers = (list: [number, number][] | undefined, c: number) => (list ?? []).some(([a, b]) => a <= c && c <= b);

function texts(v: unknown): string[] {
  if (typeof v === 'string') return [v];
  if (v && typeof v === 'object') return Object.values(v).flatMap(texts);
  return [];
}

describe('Noto Sans TC faces', () => {
  it('every face names the characters it is for', () => {
    const all = ranges();
    expect([...all.keys()].sort()).toEqual(['chinese-traditional', 'latin']);
    for (const list of all.values()) expect(list.length).toBeGreaterThan(0);
  });

  it('the Traditional Chinese face takes every Chinese character of the copy table, and no symbol Inter lacks', () => {
    const cjk = ranges().get('chinese-traditional');
    const chinese = [...new Set(texts(zh).join(''))]
      .filter((c) => /\p{Script=Han}|[\u3000-\u303f\uff00-\uffef]/u.test(c))
      .map((c) => c.codePointAt(0)!);
    expect(chinese.length).toBeGreaterThan(100);
    expect(chinese.filter((c) => !covers(cjk, c)).map((c) => String.fromCodePoint(c))).toEqual([]);
    // The status chip's dot and the arrows would otherwise pull the whole Chinese file into an
    // English page.
    for (const symbol of '●→▶◀✓⟳') expect(covers(cjk, symbol.codePointAt(0)!)).toBe(false);
  });
});

describe('the office faces loaded before the office is drawn', () => {
  afterEach(() => {
    delete (document as { fonts?: unknown }).fonts;
    document.documentElement.style.removeProperty('--font-text');
  });

  it('asks for every weight the office uses, in the text family; a face that fails does not fail the start', async () => {
    const asked: string[] = [];
    const load = (font: string) => {
      asked.push(font);
      return font.startsWith('500') ? Promise.reject(new Error('bad face')) : Promise.resolve([]);
    };
    Object.defineProperty(document, 'fonts', { configurable: true, value: { load } });
    document.documentElement.style.setProperty('--font-text', "Nunito, 'Noto Sans TC', sans-serif");
    await expect(preloadOfficeFaces()).resolves.toBeDefined();
    expect(asked).toEqual(['400', '500', '600'].map((w) => `${w} 16px Nunito, 'Noto Sans TC', sans-serif`));
  });

  it('resolves at once where the page cannot load faces itself', async () => {
    await expect(preloadOfficeFaces()).resolves.toBeUndefined();
  });
});

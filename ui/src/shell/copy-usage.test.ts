// Every copy key the interface names literally resolves in each language the user can choose, so
// no raw key (`char.rename_tooltip`) reaches the screen. A key the catalogue marks as one
// language's only is allowed to be missing from the other table where the call has its own
// fallback (translateOr, translateOrEmpty, copyList); `translate` shows the key itself, so it needs both.
import { readdirSync, readFileSync } from 'node:fs';
import { join, relative } from 'node:path';
import { describe, expect, it } from 'vitest';
import en from '../../public/data/locales/en/copy.json';
import zh from '../../public/data/locales/zh-TW/copy.json';
import catalogue from './copy-keys.txt?raw';

const SOURCE = join(__dirname, '..');
const TABLES = { en, 'zh-TW': zh } as Record<string, unknown>;
const SHOWS_THE_KEY = new Set(['translate', 'translateBase']);

const singleLanguage = new Set(
  catalogue
    .split('\n')
    .filter((line) => / \((en|zh-TW)\)/.test(line))
    .map((line) => line.trim().split(' ')[0]),
);

function sourceFiles(folder: string): string[] {
  return readdirSync(folder, { withFileTypes: true }).flatMap((entry) => {
    const path = join(folder, entry.name);
    if (entry.isDirectory()) return sourceFiles(path);
    return /\.tsx?$/.test(entry.name) && !/\.test\.tsx?$/.test(entry.name) ? [path] : [];
  });
}

/** Each literal key handed to a copy function: the function, the key and where. */
function literalKeys(text: string): { fn: string; key: string }[] {
  const calls = /\b(translate|translateBase|translateOr|translateOrEmpty|copyList)\(\s*(['"])([^'"`$]+)\2/g;
  return [...text.matchAll(calls)].map((m) => ({ fn: m[1], key: m[3] }));
}

function holds(table: unknown, key: string): boolean {
  let node: unknown = table;
  for (const part of key.split('.')) {
    if (node === null || typeof node !== 'object' || Array.isArray(node)) return false;
    node = (node as Record<string, unknown>)[part];
  }
  return (typeof node === 'string' && node !== '') || Array.isArray(node);
}

describe('copy keys named in the code', () => {
  const uses = sourceFiles(SOURCE).flatMap((file) =>
    literalKeys(readFileSync(file, 'utf8')).map((use) => ({ ...use, file: relative(SOURCE, file) })),
  );

  it('finds the calls it checks', () => {
    expect(literalKeys(`a(translate('x.y'), translateOr("p.q", 'fallback'), copyList('l.m'), translate(\`t.\${id}\`))`)).toEqual([
      { fn: 'translate', key: 'x.y' },
      { fn: 'translateOr', key: 'p.q' },
      { fn: 'copyList', key: 'l.m' },
    ]);
    expect(uses.some((u) => u.key === 'app.title')).toBe(true);
  });

  it.each(['en', 'zh-TW'])('resolve in the %s table', (locale) => {
    const missing = uses
      .filter((u) => !holds(TABLES[locale], u.key))
      .filter((u) => SHOWS_THE_KEY.has(u.fn) || !singleLanguage.has(u.key))
      .map((u) => `${u.file}: ${u.fn}('${u.key}')`);
    expect(missing).toEqual([]);
  });
});

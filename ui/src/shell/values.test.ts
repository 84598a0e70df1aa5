import { describe, expect, it } from 'vitest';
import {
  asHexColor,
  asList,
  asObject,
  asText,
  compareVersions,
  formatText,
  isMasterAgentId,
  lookupPath,
} from './values';

describe('asObject / asList / asText', () => {
  it('accepts only plain objects and lists', () => {
    const obj = { a: 1 };
    expect(asObject(obj)).toBe(obj);
    for (const v of [[1], null, undefined, 'x', 3, true]) expect(asObject(v)).toEqual({});
    expect(asList([1, 2])).toEqual([1, 2]);
    for (const v of [{}, null, 'x']) expect(asList(v)).toEqual([]);
  });

  it.each([
    [0, undefined, '0'],
    [null, 'x', 'x'],
    [undefined, 'x', 'x'],
    ['', 'x', ''],
    [false, undefined, 'false'],
    [0.1, undefined, '0.1'],
    [null, undefined, ''],
  ])('asText(%j, %j) = %j', (v, fallback, expected) => {
    expect(asText(v, fallback)).toBe(expected);
  });
});

describe('isMasterAgentId', () => {
  it.each([
    [' Master ', true],
    ['HERMES', true],
    ['hermes2', false],
    [null, false],
    [0, false],
    ['', false],
  ])('%j -> %j', (v, expected) => expect(isMasterAgentId(v)).toBe(expected));
});

describe('asHexColor', () => {
  it.each([
    ['abc', '#f0f4f8'],
    ['#A1b2C3', '#A1b2C3'],
    ['1234567', '#1234567'],
    ['#12345678', '#12345678'],
    ['##123456', '#f0f4f8'],
    ['123456789', '#f0f4f8'],
    [null, '#f0f4f8'],
  ])('%j -> %j', (v, expected) => expect(asHexColor(v)).toBe(expected));

  it('uses the given fallback', () => expect(asHexColor('zz', '#000000')).toBe('#000000'));
});

describe('lookupPath', () => {
  it('walks objects and list positions, and stops at anything else', () => {
    expect(lookupPath({ a: { b: 'x' } }, 'a.b')).toBe('x');
    expect(lookupPath({ a: 't' }, 'a.b')).toBeUndefined();
    expect(lookupPath({ a: ['p', 'q'] }, 'a.1')).toBe('q');
    expect(lookupPath({ a: null }, 'a.b')).toBeUndefined();
    expect(lookupPath({}, 'toString')).toBeUndefined();
  });
});

describe('formatText', () => {
  it.each<[string, unknown[], string]>([
    ['Downloading… %d / %d MB', [3.7, 10], 'Downloading… 3 / 10 MB'],
    ['%d%%', [12.9], '12%'],
    ['%.2f', ['abc'], 'abc'],
    ['%s and %s', ['one'], 'one and '],
    ['%f', [2], '2.0'],
    ['%.1f / %.0f', [1.25, 2.6], '1.3 / 3'],
    ['%d', ['x'], '0'],
    ['%5d %x', [1], '%5d %x'],
    ['%.3s|%.3d', ['ab', 7.9], 'ab|7'],
    ['%s', [null], ''],
    ['no placeholders', [1, 2], 'no placeholders'],
    ['100%% of %s', ['it'], '100% of it'],
  ])('%j with %j', (template, args, expected) => {
    expect(formatText(template, ...args)).toBe(expected);
  });
});

describe('compareVersions', () => {
  it.each([
    ['2.3', '2.2.99', 1],
    ['1.0.0.1', '1.0', 1],
    ['abc', '0.0.0', 0],
    ['1.2', '1.2.0', 0],
    ['v2.2.33', '2.2.33', 0],
    ['2.2.33-beta', '2.2.33', 0],
    ['2.2.33-1', '2.2.33', 1],
    ['2.2.32', '2.2.33', -1],
  ])('%s vs %s', (a, b, sign) => {
    expect(Math.sign(compareVersions(a, b))).toBe(sign);
  });
});

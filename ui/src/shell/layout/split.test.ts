import { describe, expect, it } from 'vitest';
import { shareAt } from './split';

describe('shareAt', () => {
  it.each([
    // expanded rail: 236 px; a 1242 px shell leaves 1000 px to share
    [236 + 500, 0, 1242, false, 50],
    [0, 0, 1242, false, 28],
    [5000, 0, 1242, false, 72],
    [-300, 0, 1242, true, 28],
    [64 + 300, 0, 64 + 6 + 1000, true, 30],
    [100, 100, 10, false, 28],
  ])('x=%d left=%d width=%d collapsed=%j -> %d', (x, left, width, collapsed, expected) => {
    expect(shareAt(x, left, width, collapsed)).toBeCloseTo(expected);
  });
});

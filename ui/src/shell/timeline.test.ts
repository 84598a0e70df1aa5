import { describe, expect, it, vi } from 'vitest';
import { OFFICE_USABLE_MARK, type OfficePart } from './timeline';

describe('the usable office mark', () => {
  it.each<[OfficePart, OfficePart]>([
    ['shell', 'composer'],
    ['composer', 'shell'],
  ])('waits for both parts (%s first), then is set once', async (first, second) => {
    vi.resetModules();
    performance.clearMarks(OFFICE_USABLE_MARK);
    const { markOfficeReady } = await import('./timeline');
    const marks = () => performance.getEntriesByName(OFFICE_USABLE_MARK).length;
    markOfficeReady(first);
    markOfficeReady(first);
    expect(marks()).toBe(0);
    markOfficeReady(second);
    markOfficeReady(second);
    markOfficeReady(first);
    expect(marks()).toBe(1);
  });
});

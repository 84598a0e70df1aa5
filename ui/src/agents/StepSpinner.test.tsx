import { afterEach, describe, expect, it, vi } from 'vitest';
import { mount, unmount } from '../test-support/fake-shell';
import { StepSpinner } from './StepSpinner';

afterEach(() => {
  vi.useRealTimers();
});

describe('the stepped spinner', () => {
  it('turns an eighth of a turn every 112.5 ms, a whole turn in 0.9 s, and stops when removed', async () => {
    vi.useFakeTimers();
    const root = await mount(<StepSpinner class="onboard-spinner" />);
    const ring = root.querySelector<HTMLElement>('.onboard-spinner')!;
    expect(ring.getAttribute('aria-hidden')).toBe('true');
    const seen: string[] = [];
    for (let i = 0; i < 9; i++) {
      vi.advanceTimersByTime(112.5);
      seen.push(ring.style.transform);
    }
    expect(seen.slice(0, 3)).toEqual(['rotate(45deg)', 'rotate(90deg)', 'rotate(135deg)']);
    expect(seen[7]).toBe('rotate(0deg)');
    await unmount(root);
    expect(vi.getTimerCount()).toBe(0);
  });
});

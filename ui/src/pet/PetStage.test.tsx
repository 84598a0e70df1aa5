import { afterEach, describe, expect, it, vi } from 'vitest';
import { mount, settle, unmount } from '../test-support/fake-shell';
import { PetStage } from './PetStage';

let root: HTMLElement | undefined;

afterEach(async () => {
  if (root) await unmount(root);
  root = undefined;
  vi.unstubAllGlobals();
});

describe('PetStage without its rig', () => {
  it.each([
    ['the rig files cannot be fetched', () => Promise.reject(new TypeError('network down'))],
    ['the server answers 404', () => Promise.resolve(new Response('', { status: 404 }))],
    ['the files are empty', () => Promise.resolve(new Response('', { status: 200 }))],
  ])('falls back to the sprite pet when %s', async (_case, fetcher) => {
    vi.stubGlobal('fetch', vi.fn(fetcher));
    root = await mount(<PetStage characterId="office-crew" />);
    expect(root.querySelector('.rail-stage-pet-spine')).not.toBeNull();
    await settle(10);
    expect(root.querySelector('.rail-stage-pet-spine')).toBeNull();
    const sprite = root.querySelector<HTMLImageElement>('img.rail-stage-pet')!;
    expect(sprite.style.opacity).toBe('1');
    expect(sprite.getAttribute('src')).toBeTruthy();
  });
});

import { afterEach, describe, expect, it, vi } from 'vitest';
import * as account from '../cloud/account';
import * as backend from '../cloud/backend';
import {
  characterIdCandidates,
  clipsFromPackReply,
  frameUrl,
  isDefaultCharacter,
  normalizeCharacterId,
  resolveStageCharacter,
} from './character';
import { resolveAccessorySkin, resolveClothesSkin, rigBodySkin } from './outfit';

afterEach(() => {
  vi.restoreAllMocks();
  delete window.__QV__;
});

describe('character ids', () => {
  it.each([
    ['  Character_Zeltro_Mascot ', 'zeltro_mascot', true],
    ['skin_appearance_x', 'appearance_x', false],
    ['DEFAULT', 'default', true],
    [undefined, '', true],
    [42, '42', false],
    ['character_seal', 'seal', false],
  ])('%j normalises to %j (default %s)', (id, normal, isDefault) => {
    expect(normalizeCharacterId(id)).toBe(normal);
    expect(isDefaultCharacter(id)).toBe(isDefault);
  });

  it.each([
    [' Character_Seal ', ['character_seal', 'seal', 'appearance_seal', 'skin_seal']],
    ['seal', ['seal', 'character_seal', 'appearance_seal', 'skin_seal']],
    ['skin_', []],
  ])('candidates of %j', (id, expected) => {
    expect(characterIdCandidates(id)).toEqual(expected);
  });

  it.each([
    [' Char_Intern_Male', 'intern'],
    ['appearance_coo_male', 'coo'],
    ['zeltro_mascot', 'zeltro'],
    ['character_char_coo_male', 'zeltro'],
    ['', 'zeltro'],
    ['seal', 'zeltro'],
  ])('rig body of %j is %s', (id, body) => {
    expect(rigBodySkin(id)).toBe(body);
  });

  it.each([
    ['office', 'clothes/office/coo'],
    ['clothes/office', 'clothes/office/coo'],
    ['anything/hoodie', 'clothes/hoodie/coo'],
    ['officewear', undefined],
    ['', undefined],
    [undefined, undefined],
  ])('clothes %j dress the coo in %j', (clothes, skin) => {
    expect(resolveClothesSkin(clothes, 'coo')).toBe(skin);
  });

  it.each([
    ['hat', 'accessories/hat/intern'],
    ['accessories/badge', 'accessories/badge/intern'],
    ['scarf', undefined],
  ])('accessory %j is %j', (accessory, skin) => {
    expect(resolveAccessorySkin(accessory, 'intern')).toBe(skin);
  });
});

describe('pack frames', () => {
  it.each([
    ['', ''],
    ['HTTPS://cdn.test/a.png', 'HTTPS://cdn.test/a.png'],
    ['http://cdn.test/a.png', ''],
    ['Data:image/png;base64,AA', 'Data:image/png;base64,AA'],
    ['asset://localhost/x', 'asset://localhost/x'],
    ['/home/u/.local/share/characters/seal/current/idle 1.png', `asset://localhost/${encodeURIComponent('/home/u/.local/share/characters/seal/current/idle 1.png')}`],
  ])('frame %j loads from %j', (path, url) => {
    expect(frameUrl(path)).toBe(url);
  });

  it.each([
    ['idle_breathing wins over idle', { idle_breathing: ['a'], idle: ['b'], walk_east: ['c'], walk_west: ['d'] }, { idle: ['a'], walkEast: ['c'], walkWest: ['d'] }],
    ['idle when idle_breathing is absent', { idle: ['b'], walk_east: ['c'], walk_west: ['d'] }, { idle: ['b'], walkEast: ['c'], walkWest: ['d'] }],
    ['an empty walk_west gives nothing', { idle_breathing: ['a'], walk_east: ['c'], walk_west: [] }, undefined],
    ['a list that is not a list counts as empty', { idle_breathing: 'a', walk_east: ['c'], walk_west: ['d'] }, undefined],
    ['empty entries are dropped', { idle_breathing: ['', null, 'a'], walk_east: ['c'], walk_west: [''] }, undefined],
    ['clips that are not an object', 'nope', undefined],
    ['a clip of plain-http frames only counts as empty', { idle: ['a'], walk_east: ['HTTP://cdn.test/c.png'], walk_west: ['d'] }, undefined],
  ])('%s', (_label, clips, expected) => {
    const result = clipsFromPackReply({ ok: true, clips });
    const names = (urls: string[]) => urls.map((u) => decodeURIComponent(u).split('/').pop());
    expect(result && { idle: names(result.idle), walkEast: names(result.walkEast), walkWest: names(result.walkWest) }).toEqual(expected);
  });
});

describe('resolving the stage character', () => {
  const pack = { ok: true, clips: { idle_breathing: ['/p/i.png'], walk_east: ['/p/e.png'], walk_west: ['/p/w.png'] } };

  function shell(answer: (cmd: string, payload: any) => unknown) {
    const calls: [string, unknown][] = [];
    window.__QV__ = {
      invoke: async (cmd: string, payload: unknown) => {
        calls.push([cmd, payload]);
        const r = answer(cmd, payload);
        if (r instanceof Error) throw r;
        return r;
      },
      listen: async () => 0,
      unlisten: async () => {},
    };
    return calls;
  }

  it('the mascot in any spelling calls nothing', async () => {
    const calls = shell(() => pack);
    expect(await resolveStageCharacter('  CHARACTER_Zeltro_Mascot ')).toEqual({ id: 'zeltro_mascot' });
    expect(await resolveStageCharacter(null)).toEqual({ id: 'zeltro_mascot' });
    expect(calls).toEqual([]);
  });

  it('an installed pack answers under the normalised id', async () => {
    const calls = shell(() => pack);
    const r = await resolveStageCharacter('Character_Seal');
    expect(r.id).toBe('seal');
    expect(r.clips?.walkWest).toEqual([`asset://localhost/${encodeURIComponent('/p/w.png')}`]);
    expect(calls).toEqual([['load_character_pack', { characterId: 'seal' }]]);
  });

  it('signed in, the first candidate offered with an https address is installed under the normalised id', async () => {
    vi.spyOn(account, 'isSignedIn').mockReturnValue(true);
    const asked: unknown[] = [];
    vi.spyOn(backend, 'callBackendFunction').mockImplementation(async (fn, path, method, body) => {
      asked.push([fn, path, method, body]);
      const id = (body as { skin_id: string }).skin_id;
      if (id === 'seal') return { ok: true, url: 'http://packs.test/seal.zip' };
      if (id === 'character_seal') throw new Error('offline');
      return { ok: true, url: 'https://packs.test/seal.zip', sha256: 'ab' };
    });
    let installed = false;
    const calls = shell((cmd) => {
      if (cmd === 'install_character_pack') return (installed = true), { ok: true, dir: '/d' };
      return installed ? pack : { ok: false, error: 'not_installed' };
    });
    const r = await resolveStageCharacter('seal');
    expect(r.id).toBe('seal');
    expect(r.clips?.idle.length).toBe(1);
    expect(asked.map((a: any) => a[3].skin_id)).toEqual(['seal', 'character_seal', 'appearance_seal']);
    expect(asked[0]).toEqual(['skins', '/bundle', 'POST', { skin_id: 'seal' }]);
    expect(calls.filter(([c]) => c === 'install_character_pack')).toEqual([
      ['install_character_pack', { url: 'https://packs.test/seal.zip', characterId: 'seal', version: '1.0.0', sha256: 'ab' }],
    ]);
  });

  it.each([
    ['signed out, nothing installed', false, () => ({ ok: false, error: 'not_installed' })],
    ['a failing shell', true, () => new Error('boom')],
    ['an install that is refused', true, (cmd: string) => (cmd === 'install_character_pack' ? { ok: false, error: 'sha256_mismatch' } : { ok: false })],
  ])('%s gives the mascot without frames', async (_label, signedIn, answer) => {
    vi.spyOn(account, 'isSignedIn').mockReturnValue(signedIn);
    vi.spyOn(backend, 'callBackendFunction').mockResolvedValue({ ok: true, url: 'https://packs.test/x.zip' });
    shell(answer);
    expect(await resolveStageCharacter('intern_male')).toEqual({ id: 'zeltro_mascot' });
  });

  it('outside the desktop shell nothing is asked', async () => {
    const asked = vi.spyOn(backend, 'callBackendFunction');
    vi.spyOn(account, 'isSignedIn').mockReturnValue(true);
    expect(await resolveStageCharacter('seal')).toEqual({ id: 'zeltro_mascot' });
    expect(asked).not.toHaveBeenCalled();
  });
});

import { beforeEach, describe, expect, it } from 'vitest';
import { applyFeatureFlags, featureFlag, resetFeatureFlagsForTests } from './flags';
import { applyRailLayout, mergeRailLayout, stationLayout, stationReplacesHost, stationTree } from './stations';

beforeEach(() => {
  resetFeatureFlagsForTests();
  applyRailLayout({});
});

const rail = () => stationTree().map((n) => n.id);

describe('feature flags', () => {
  it.each([
    ['interconnect', true],
    ['tools', true],
    ['activities', true],
    ['gallery_objects', true],
    ['gallery_titles', true],
    ['gallery_staff', false],
    ['station_admin', true],
    ['anything_else', true],
    ['connector', true],
  ])('%s defaults to %s', (key, value) => expect(featureFlag(key)).toBe(value));

  it('the aliases read the flags they stand for', () => {
    applyFeatureFlags([{ key: 'interconnect', enabled: false }, { key: 'gallery_staff' }]);
    expect([featureFlag('connector'), featureFlag('gallery_staff')]).toEqual([false, true]);
  });
});

describe('the rail', () => {
  it('shows the default order without "it", with each folder\'s children', () => {
    expect(stationTree()).toEqual([
      { id: 'team', children: [] },
      { id: 'home', children: ['home_sleep', 'gate_memory', 'home_study'] },
      { id: 'hr', children: ['hr_training', 'hr_knowledge', 'hr_assess', 'hr_onboard', 'hr_dismiss'] },
      { id: 'admin', children: [] },
      { id: 'automation', children: [] },
      { id: 'skills', children: [] },
    ]);
  });

  it('a server l3 of hr and team gets the missing defaults after their predecessors', () => {
    expect(mergeRailLayout({ l3: [' hr ', 'team', ''] }).l3).toEqual(['hr', 'admin', 'automation', 'skills', 'team', 'home']);
  });

  it('a server folder order replaces the default and keeps every child reachable', () => {
    applyRailLayout({ station_layout: { l4: { hr: ['hr_assess', 'hr_training'] } } });
    expect(stationTree().find((n) => n.id === 'hr')?.children).toEqual([
      'hr_assess', 'hr_onboard', 'hr_dismiss', 'hr_training', 'hr_knowledge',
    ]);
  });

  it('"it" and "__skills__" in a server list never add an entry', () => {
    applyRailLayout({ station_layout: { l3: ['it', '__skills__', 'team'] } });
    expect(rail()).toEqual(['skills', 'team', 'home', 'hr', 'admin', 'automation']);
  });

  it('turning station_admin off removes admin; turning activities off removes everything', () => {
    applyFeatureFlags([{ key: 'station_admin', enabled: false }, { key: 'station_home_study', enabled: false }]);
    expect(rail()).not.toContain('admin');
    expect(stationTree().find((n) => n.id === 'home')?.children).toEqual(['home_sleep', 'gate_memory']);
    applyFeatureFlags([{ key: 'activities', enabled: false }]);
    expect(stationTree()).toEqual([]);
  });

  it.each([
    ['team', 'full', true],
    ['it', 'full', true],
    ['automation', 'full', false],
    ['home_sleep', 'dock', false],
    ['__skills__', 'dock', false],
  ])('%s has layout %s (replaces the host: %s)', (id, layout, replace) => {
    expect([stationLayout(id), stationReplacesHost(id)]).toEqual([layout, replace]);
  });
});

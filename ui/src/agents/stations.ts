// The office's station table, the station panel registry and the rail tree built from them.
import type { ComponentType } from 'preact';
import { featureFlag } from './flags';

export type StationLayout = 'full' | 'dock';

export interface StationEntry {
  id: string;
  kind: 'station' | 'folder';
  rail?: boolean;
  parent?: string;
  flag?: string;
  layout?: StationLayout;
  Panel?: ComponentType<StationPanelProps>;
}

export interface StationPanelProps {
  stationId: string;
  agentName: string;
  agentId: string;
  onClose?: () => void;
  /** Reports whether an agent is at work in the station (the stage shows it: chase or meditation). */
  onBusyChange?: (busy: boolean) => void;
}

const station = (id: string, extra: Partial<StationEntry> = {}): StationEntry => ({
  id,
  kind: 'station',
  flag: `station_${id}`,
  layout: 'dock',
  ...extra,
});

export const STATION_TABLE: readonly StationEntry[] = [
  station('team', { rail: true, layout: 'full' }),
  station('it', { layout: 'full' }),
  { id: 'home', kind: 'folder', rail: true, flag: 'station_home' },
  station('home_sleep', { parent: 'home' }),
  station('gate_memory', { parent: 'home' }),
  station('home_study', { parent: 'home' }),
  { id: 'hr', kind: 'folder', rail: true, flag: 'station_hr' },
  station('hr_training', { parent: 'hr' }),
  station('hr_knowledge', { parent: 'hr' }),
  station('hr_assess', { parent: 'hr' }),
  station('hr_onboard', { parent: 'hr' }),
  station('hr_dismiss', { parent: 'hr' }),
  station('admin', { rail: true }),
  station('automation', { rail: true, layout: 'full' }),
  station('skills', { rail: true }),
];

const registry = new Map<string, StationEntry>();

export function registerStation(entry: StationEntry): void {
  const previous = registry.get(entry.id);
  registry.set(entry.id, { ...previous, ...entry, kind: entry.kind ?? previous?.kind ?? 'station', id: entry.id });
}

export function stationEntry(id: string): StationEntry | undefined {
  return registry.get(id);
}

export function listedStations(): StationEntry[] {
  return [...registry.values()].filter((e) => e.kind === 'station');
}

let panelsRegistered = false;

/** Registers the table's entries and one panel per station; later calls do nothing. */
export function registerStationPanels(panelFor: (id: string) => ComponentType<StationPanelProps>): void {
  if (panelsRegistered) return;
  panelsRegistered = true;
  for (const entry of STATION_TABLE) registerStation({ ...entry });
  for (const entry of STATION_TABLE) {
    if (entry.kind === 'station') registerStation({ id: entry.id, kind: 'station', Panel: panelFor(entry.id) });
  }
}

export function stationLayout(id: string): StationLayout {
  return STATION_TABLE.find((e) => e.id === id)?.layout ?? 'dock';
}

/** Children of each folder, in table order, as the rail shows them. */
export function stationFolders(): { id: string; children: string[] }[] {
  const childrenOf = (id: string) => STATION_TABLE.filter((e) => e.parent === id).map((e) => e.id);
  return [
    { id: 'it', children: [] },
    ...STATION_TABLE.filter((e) => e.rail || e.kind === 'folder').map((e) => ({ id: e.id, children: childrenOf(e.id) })),
  ];
}

export interface StationNode {
  id: string;
  children: string[];
}

function visible(id: string): boolean {
  if (!featureFlag('activities', true)) return false;
  return featureFlag(`station_${id}`, true);
}

/** The rail's top-level entries with their children, "it" and flagged-off entries left out. */
export function stationTree(): StationNode[] {
  return STATION_TABLE.filter((e) => e.rail && e.id !== 'it' && visible(e.id)).map((e) => ({
    id: e.id,
    children: STATION_TABLE.filter((c) => c.parent === e.id && visible(c.id)).map((c) => c.id),
  }));
}

// The office's station table, the station panel registry, the server's rail layout and the rail
// tree built from them.
import type { ComponentType } from 'preact';
import { asList, asObject, asText } from '../shell/values';
import { featureFlag } from './flags';

export type StationLayout = 'full' | 'dock';

export interface StationEntry {
  id: string;
  kind: 'station' | 'folder';
  rail?: boolean;
  parent?: string;
  flag?: string;
  layout?: StationLayout;
  /** The panel is drawn alone, without the host's header, hints and status. */
  replaceHost?: boolean;
  Panel?: ComponentType<StationPanelProps>;
}

/** What the host shares with the open station's panel (see StationHost.tsx). */
export interface StationHostState {
  /** The master's model settings as read when the station opened. */
  it: { provider: string; model: string; hasKey: boolean };
  /** Ids of the agent's own skills; undefined while loading. */
  skillIds: string[] | undefined;
  /** The prompt text box's content. */
  prompt: string;
  setPrompt: (text: string) => void;
  busy: boolean;
  /** Runs the station's template with the given text (default: the prompt text). */
  run: (input?: string, questId?: string) => Promise<void>;
  stop: () => void;
  /** Remembers the personality template the user picked. */
  pickTemplate: (id: string) => void;
}

export interface StationPanelProps {
  stationId: string;
  agentName: string;
  agentId: string;
  locale?: string;
  onClose?: () => void;
  /** Reports whether an agent is at work in the station (the stage shows it: chase or meditation). */
  onBusyChange?: (busy: boolean) => void;
  /** Refreshes the roster and the levels; may select an agent afterwards. */
  onProgress?: (selectId?: string) => void;
  /** Forces a skill on the chat's next message. */
  onForceSkill?: (skill: { id: string; title: string }) => void;
  /** Sets the host's status line; a delay clears it after that many milliseconds unless replaced. */
  setStatus?: (text: string, clearAfterMs?: number) => void;
  host?: StationHostState;
}

const station = (id: string, extra: Partial<StationEntry> = {}): StationEntry => ({
  id,
  kind: 'station',
  flag: `station_${id}`,
  layout: 'dock',
  ...extra,
});

export const STATION_TABLE: readonly StationEntry[] = [
  station('team', { rail: true, layout: 'full', replaceHost: true }),
  station('it', { layout: 'full', replaceHost: true }),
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

const canonical = (id: string) => (id === '__skills__' ? 'skills' : id);

export function stationLayout(id: string): StationLayout {
  return STATION_TABLE.find((e) => e.id === canonical(id))?.layout ?? 'dock';
}

export function stationReplacesHost(id: string): boolean {
  return STATION_TABLE.find((e) => e.id === canonical(id))?.replaceHost === true;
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

/** The rail order (`l3`) and each folder's order (`l4`). */
export interface RailLayout {
  l3: string[];
  l4: Record<string, string[]>;
}

export function defaultRailLayout(): RailLayout {
  const l4: Record<string, string[]> = {};
  for (const e of STATION_TABLE) if (e.kind === 'folder') l4[e.id] = STATION_TABLE.filter((c) => c.parent === e.id).map((c) => c.id);
  return { l3: STATION_TABLE.filter((e) => e.rail).map((e) => e.id), l4 };
}

const cleanList = (v: unknown) => asList(v).map((x) => asText(x).trim()).filter((x) => x !== '');

/** Every default id missing from the list goes in after its nearest present predecessor, else at the end. */
function fillFromDefaults(list: string[], defaults: string[]): string[] {
  const out = [...list];
  defaults.forEach((id, index) => {
    if (out.includes(id)) return;
    for (let j = index - 1; j >= 0; j--) {
      const at = out.indexOf(defaults[j]);
      if (at >= 0) {
        out.splice(at + 1, 0, id);
        return;
      }
    }
    out.push(id);
  });
  return out;
}

/** The server's `station_layout` merged over the defaults. */
export function mergeRailLayout(server: unknown): RailLayout {
  const base = defaultRailLayout();
  const s = asObject(server);
  const l3 = cleanList(s.l3);
  const l4: Record<string, string[]> = {};
  for (const [folder, children] of Object.entries(base.l4)) {
    const given = cleanList(asObject(s.l4)[folder]);
    l4[folder] = fillFromDefaults(given.length > 0 ? given : children, children);
  }
  return { l3: fillFromDefaults(l3.length > 0 ? l3 : base.l3, base.l3), l4 };
}

let railLayout: RailLayout = defaultRailLayout();

/** Applies the game configuration's `station_layout` (a configuration without it restores the defaults). */
export function applyRailLayout(config: unknown): void {
  railLayout = mergeRailLayout(asObject(config).station_layout);
}

function visible(id: string): boolean {
  if (!featureFlag('activities', true)) return false;
  return featureFlag(`station_${canonical(id)}`, true);
}

/** The rail's top-level entries with their visible children; "it" and flagged-off entries left out. */
export function stationTree(): StationNode[] {
  return railLayout.l3
    .map(canonical)
    .filter((id, i, all) => id !== 'it' && all.indexOf(id) === i && visible(id))
    .map((id) => ({
      id,
      children: (railLayout.l4[id] ?? STATION_TABLE.filter((c) => c.parent === id).map((c) => c.id)).filter(visible),
    }));
}

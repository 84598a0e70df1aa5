// Start-up self-check: the rail's station lists must agree with the registered panels and pages.
import { shellPage } from '../agents/pages';
import { STATION_TABLE, listedStations, stationEntry, stationFolders } from '../agents/stations';

export const STATION_NAV = [
  'it', 'home_sleep', 'gate_memory', 'home_study', 'hr_training', 'hr_knowledge', 'hr_assess',
  'hr_onboard', 'hr_dismiss', 'admin', 'automation', 'team', 'skills',
] as const;

export const STATION_FOLDERS: Record<string, readonly string[] | undefined> = {
  it: undefined,
  home: ['home_sleep', 'gate_memory', 'home_study'],
  hr: ['hr_training', 'hr_knowledge', 'hr_assess', 'hr_onboard', 'hr_dismiss'],
  admin: undefined,
  automation: undefined,
  team: undefined,
  skills: undefined,
};

export const SHELL_PAGES = ['theme', 'gallery', 'titles', 'connectors', 'shop', 'api_keys'] as const;

const sorted = (ids: Iterable<string>) => [...ids].sort();

export function auditAppModules(): string[] {
  const problems: string[] = [];
  const tableIds = sorted(STATION_TABLE.filter((e) => e.kind === 'station').map((e) => e.id));
  const navIds = sorted(STATION_NAV);
  if (tableIds.join(',') !== navIds.join(',')) {
    problems.push(`STATION_NAV mismatch: ${tableIds.join(',')} vs ${navIds.join(',')}`);
  }
  const folders = stationFolders();
  const folderIds = sorted(folders.map((f) => f.id));
  const folderKeys = sorted(Object.keys(STATION_FOLDERS));
  if (folderIds.join(',') !== folderKeys.join(',')) {
    problems.push(`STATION_FOLDERS ids mismatch: ${folderIds.join(',')} vs ${folderKeys.join(',')}`);
  }
  for (const folder of folders) {
    const expected = (STATION_FOLDERS[folder.id] ?? []).join(',');
    if (folder.children.join(',') !== expected) {
      problems.push(`folder ${folder.id} children ${folder.children.join(',')} vs ${expected}`);
    }
  }
  const railOrder = STATION_TABLE.filter((e) => e.rail).map((e) => e.id).join(',');
  if (railOrder !== 'team,home,hr,admin,automation,skills') problems.push(`DEFAULT l3 ${railOrder}`);
  const childrenOf = (id: string) => folders.find((f) => f.id === id)?.children.join(',') ?? '';
  if (childrenOf('home') !== 'home_sleep,gate_memory,home_study') problems.push(`l4.home ${childrenOf('home')}`);
  if (childrenOf('hr') !== 'hr_training,hr_knowledge,hr_assess,hr_onboard,hr_dismiss') {
    problems.push(`l4.hr ${childrenOf('hr')}`);
  }
  for (const id of STATION_NAV) if (!stationEntry(id)?.Panel) problems.push(`station ${id} missing Panel`);
  for (const id of SHELL_PAGES) if (!shellPage(id)?.Panel) problems.push(`shell ${id} missing Panel`);
  const listed = listedStations().length;
  if (listed !== STATION_NAV.length) problems.push(`listedStations ${listed} vs ${STATION_NAV.length}`);
  if (!shellPage('account')) problems.push('account shell missing');
  return problems;
}

/** Registers the panels and pages, then fails with every problem found. */
export function runAppAudit(register: () => void): void {
  register();
  const problems = auditAppModules();
  if (problems.length > 0) throw new Error(`app modules failed audit: ${problems.join('; ')}`);
}

// Per-agent experience progress kept in memory and mirrored into the settings document, and the
// level curves that turn a total of EXP into a level.
import { asList, asObject, asText, type JsonObject } from '../shell/values';

export interface AgentProgress {
  ok: boolean;
  agent_id: string;
  total_exp: number;
  series_id: string;
  agent_uuid?: string;
  level?: number;
  [extra: string]: unknown;
}

export interface LevelView {
  level: number;
  maxLevel: number;
  totalExp: number;
  levelExp: number;
  levelNeed: number;
  nextLevel: number;
  ratio: number;
  atCap: boolean;
  seriesId: string;
}

/** EXP needed to reach each level, levels 1 to 20. */
const DEFAULT_CURVE: readonly number[] = [
  0, 5, 13, 23, 36, 51, 69, 90, 113, 139, 168, 199, 233, 269, 308, 350, 394, 441, 490, 542,
];
export const MAX_LEVEL = 20;
const DEFAULT_SERIES = 'male';

const cache = new Map<string, AgentProgress>();
const curves = new Map<string, number[]>();
let current = 'hermes';
let currentSeries = DEFAULT_SERIES;
let saveListener: (() => void) | undefined;

const keyOf = (id: unknown) => asText(id).trim().toLowerCase() || 'hermes';
const numberOr = (v: unknown, fallback: number) => {
  const n = typeof v === 'number' ? v : typeof v === 'string' && v.trim() !== '' ? Number(v) : NaN;
  return Number.isFinite(n) ? n : fallback;
};

/** Test support: an empty cache, no series curves, the master current. */
export function resetProgressForTests(): void {
  cache.clear();
  curves.clear();
  current = 'hermes';
  currentSeries = DEFAULT_SERIES;
  saveListener = undefined;
}

/** Called after every cache change; the shell uses it to schedule the settings write. */
export function onProgressChange(listener: (() => void) | undefined): void {
  saveListener = listener;
}

function normalise(key: string, raw: unknown, cached?: AgentProgress): AgentProgress {
  const r = asObject(raw);
  const exp = r.total_exp ?? r.exp ?? cached?.total_exp;
  const record: AgentProgress = {
    ok: true,
    agent_id: asText(r.agent_id) || key,
    total_exp: exp === undefined ? 0 : numberOr(exp, 0),
    series_id: asText(r.series_id) || cached?.series_id || DEFAULT_SERIES,
  };
  const uuid = asText(r.agent_uuid) || cached?.agent_uuid;
  if (uuid) record.agent_uuid = uuid;
  if (r.level !== undefined) record.level = numberOr(r.level, 1);
  return record;
}

export function seedProgressCache(byAgent: unknown): void {
  for (const [id, value] of Object.entries(asObject(byAgent))) {
    if (Object.keys(asObject(value)).length === 0) continue;
    cache.set(keyOf(id), normalise(keyOf(id), value));
  }
}

/** Every cached entry normalised, as the settings document keeps them. */
export function progressSnapshot(): Record<string, AgentProgress> {
  const out: Record<string, AgentProgress> = {};
  for (const [id, value] of cache) out[id] = normalise(id, value, value);
  return out;
}

export function selectProgressAgent(id: string): AgentProgress {
  current = keyOf(id);
  const progress = agentProgress(current);
  chooseSeries(progress.series_id);
  return progress;
}

export function agentProgress(id = ''): AgentProgress {
  const key = id ? keyOf(id) : current;
  return cache.get(key) ?? { ok: true, agent_id: key, total_exp: 0, series_id: DEFAULT_SERIES };
}

/** The agent whose progress the office shows. */
export function currentProgressAgent(): string {
  return current;
}

/** The cached progress of an agent, or nothing when none was stored for it. */
export function cachedAgentProgress(id: string): AgentProgress | undefined {
  return cache.get(keyOf(id));
}

/** Keeps a service reply as the agent's progress: old entry, then the reply, then the normalised fields. */
export function storeAgentProgress(id: string, reply: unknown): void {
  const key = keyOf(id);
  const old = cache.get(key);
  const entry: AgentProgress = { ...old, ...asObject(reply), ...normalise(key, reply, old) };
  delete entry.loadout;
  cache.set(key, entry);
  if (key === current) chooseSeries(entry.series_id);
  saveListener?.();
}

function chooseSeries(wanted: string): void {
  if (curves.has(wanted)) currentSeries = wanted;
  else if (curves.has(DEFAULT_SERIES)) currentSeries = DEFAULT_SERIES;
}

/** A series curve from a list of {level, exp_to_reach}; nothing unless all twenty levels are set. */
export function parseLevelCurve(list: unknown): number[] | undefined {
  const curve: (number | undefined)[] = new Array(MAX_LEVEL).fill(undefined);
  for (const raw of asList(list)) {
    const e = asObject(raw);
    const level = e.level;
    if (typeof level !== 'number' || !Number.isInteger(level) || level < 1 || level > MAX_LEVEL) continue;
    curve[level - 1] = Math.max(0, Math.trunc(numberOr(e.exp_to_reach, 0)));
  }
  return curve.every((v) => v !== undefined) ? (curve as number[]) : undefined;
}

/** Applies the game configuration's curves (`levels_by_series`, else `levels` for its series). */
export function applyLevelConfig(config: unknown): void {
  const c = asObject(config);
  const bySeries = asObject(c.levels_by_series);
  curves.clear();
  const wanted = asText(c.series_id) || agentProgress().series_id || DEFAULT_SERIES;
  if (Object.keys(bySeries).length > 0) {
    for (const [series, list] of Object.entries(bySeries)) {
      const curve = parseLevelCurve(list);
      if (curve) curves.set(series, curve);
    }
  } else {
    const curve = parseLevelCurve(c.levels);
    if (curve) curves.set(wanted, curve);
  }
  chooseSeries(wanted);
}

function threshold(level: number): number {
  const l = Math.min(MAX_LEVEL, Math.max(1, Math.trunc(level)));
  const curve = curves.get(currentSeries) ?? curves.get(DEFAULT_SERIES);
  const value = curve?.[l - 1];
  return typeof value === 'number' ? value : DEFAULT_CURVE[l - 1];
}

export function levelOfTotal(total: number): number {
  if (total <= 0) return 1;
  for (let level = MAX_LEVEL; level >= 2; level--) if (total >= threshold(level)) return level;
  return 1;
}

export function levelView(progress: JsonObject = agentProgress()): LevelView {
  const totalExp = numberOr(progress.total_exp ?? progress.exp, 0);
  const level = levelOfTotal(totalExp);
  const seriesId = asText(progress.series_id) || DEFAULT_SERIES;
  const base = { level, maxLevel: MAX_LEVEL, totalExp, seriesId };
  if (level >= MAX_LEVEL) {
    const levelNeed = Math.round(Math.max(1, threshold(MAX_LEVEL) - threshold(MAX_LEVEL - 1)));
    return { ...base, levelExp: levelNeed, levelNeed, nextLevel: MAX_LEVEL, ratio: 1, atCap: true };
  }
  const levelNeed = Math.round(Math.max(1, threshold(level + 1) - threshold(level)));
  const levelExp = Math.round(Math.min(levelNeed, Math.max(0, totalExp - threshold(level))));
  return { ...base, levelExp, levelNeed, nextLevel: level + 1, ratio: levelExp / levelNeed, atCap: false };
}

export function levelValueText(view: LevelView): string {
  return view.atCap ? 'MAX' : `${view.levelExp} / ${view.levelNeed}`;
}

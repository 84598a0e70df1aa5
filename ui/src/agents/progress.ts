// Per-agent experience progress kept in memory and mirrored into the settings document.
import { asObject, asText } from '../shell/values';

export interface AgentProgress {
  ok: boolean;
  agent_id: string;
  total_exp: number;
  series_id: string;
  agent_uuid?: string;
  level?: number;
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
}

/** EXP needed to reach each level, levels 1 to 20. */
const LEVEL_CURVE = [0, 5, 13, 23, 36, 51, 69, 90, 113, 139, 168, 199, 233, 269, 308, 350, 394, 441, 490, 542];
const MAX_LEVEL = LEVEL_CURVE.length;

const cache = new Map<string, AgentProgress>();
let current = 'hermes';

const keyOf = (id: unknown) => asText(id).trim().toLowerCase() || 'hermes';

function normalise(id: string, raw: unknown): AgentProgress {
  const r = asObject(raw);
  const exp = Number(r.total_exp ?? r.exp);
  const record: AgentProgress = {
    ok: true,
    agent_id: asText(r.agent_id, id) || id,
    total_exp: Number.isFinite(exp) ? exp : 0,
    series_id: asText(r.series_id) || 'male',
  };
  if (typeof r.agent_uuid === 'string' && r.agent_uuid) record.agent_uuid = r.agent_uuid;
  if (typeof r.level === 'number' && Number.isFinite(r.level)) record.level = r.level;
  return record;
}

export function seedProgressCache(byAgent: unknown): void {
  for (const [id, value] of Object.entries(asObject(byAgent))) {
    if (Object.keys(asObject(value)).length === 0) continue;
    cache.set(keyOf(id), normalise(keyOf(id), value));
  }
}

export function progressSnapshot(): Record<string, AgentProgress> {
  const out: Record<string, AgentProgress> = {};
  for (const [id, value] of cache) out[id] = normalise(id, value);
  return out;
}

export function selectProgressAgent(id: string): AgentProgress {
  current = keyOf(id);
  return agentProgress(current);
}

export function agentProgress(id = ''): AgentProgress {
  const key = id ? keyOf(id) : current;
  return cache.get(key) ?? { ok: true, agent_id: key, total_exp: 0, series_id: 'male' };
}

export function levelView(progress: AgentProgress): LevelView {
  const totalExp = Math.max(0, progress.total_exp);
  let level = 1;
  while (level < MAX_LEVEL && totalExp >= LEVEL_CURVE[level]) level++;
  if (progress.level !== undefined && progress.level >= 1) level = Math.min(MAX_LEVEL, Math.floor(progress.level));
  const atCap = level >= MAX_LEVEL;
  const floor = LEVEL_CURVE[level - 1];
  const levelNeed = atCap ? 0 : LEVEL_CURVE[level] - floor;
  const levelExp = Math.max(0, totalExp - floor);
  return {
    level,
    maxLevel: MAX_LEVEL,
    totalExp,
    levelExp,
    levelNeed,
    nextLevel: atCap ? level : level + 1,
    ratio: atCap ? 1 : Math.min(1, levelNeed > 0 ? levelExp / levelNeed : 0),
    atCap,
  };
}

export function levelValueText(view: LevelView): string {
  return view.atCap ? 'MAX' : `${view.levelExp} / ${view.levelNeed}`;
}

/** The agent whose progress the office shows. */
export function currentProgressAgent(): string {
  return current;
}

/** The cached progress of an agent, or nothing when none was stored for it. */
export function cachedAgentProgress(id: string): AgentProgress | undefined {
  return cache.get(keyOf(id));
}

/** Keeps a backend progress reply as the agent's progress. */
export function storeAgentProgress(id: string, reply: unknown): void {
  const key = keyOf(id);
  cache.set(key, normalise(key, reply));
}

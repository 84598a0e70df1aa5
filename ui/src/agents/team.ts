// The team station's rules: who orchestrates, the two layers and what a drop does to them, the
// drag threshold, and one agent's unsaved model settings.
import { asList, asObject, asText, isMasterAgentId, type JsonObject } from '../shell/values';

export interface TeamAgent {
  id: string;
  name: string;
  master: boolean;
  model: string;
  provider: string;
  temperature: number | undefined;
  extra: JsonObject;
}

export interface TeamLayers {
  orchestrator: string;
  layer2: string[];
}

export interface ExtraRow {
  key: string;
  value: string;
}

export interface AgentLlmEdit {
  provider: string;
  model: string;
  temperature: number;
  apiKey: string;
  hasKey: boolean;
  extras: ExtraRow[];
}

/** A press that moves less than this many pixels is a click, not a drag. */
export const DRAG_THRESHOLD_PX = 8;

const finite = (v: unknown): number | undefined => (typeof v === 'number' && Number.isFinite(v) ? v : undefined);

export function readTeam(reply: unknown): { agents: TeamAgent[]; orchestratorProfile: string } {
  const r = asObject(reply);
  const agents: TeamAgent[] = [];
  for (const raw of asList(r.items)) {
    const e = asObject(raw);
    const id = asText(e.id);
    if (!id) continue;
    agents.push({
      id,
      name: asText(e.name) || id,
      master: e.master === true,
      model: asText(e.model),
      provider: asText(e.provider),
      temperature: finite(e.temperature),
      extra: asObject(e.extra),
    });
  }
  return { agents, orchestratorProfile: asText(r.orchestrator_profile) };
}

const isMaster = (a: TeamAgent) => a.master || isMasterAgentId(a.id);

/** The orchestrator named by the runtime: by id, else by name; the master when it names nobody. */
export function chooseOrchestrator(agents: TeamAgent[], profile: string): string {
  const wanted = profile.trim().toLowerCase();
  if (wanted !== '') {
    const found =
      agents.find((a) => a.id.toLowerCase() === wanted) ?? agents.find((a) => a.name.toLowerCase() === wanted);
    if (found) return found.id;
  }
  return (agents.find(isMaster) ?? agents[0])?.id ?? 'Hermes';
}

/** The layers on opening: the saved order of layer 2 first, then the other agents in list order. */
export function initialLayers(agents: TeamAgent[], profile: string, savedLayer2: unknown): TeamLayers {
  const orchestrator = chooseOrchestrator(agents, profile);
  const known = new Set(agents.map((a) => a.id));
  const layer2: string[] = [];
  for (const id of asList(savedLayer2).map((x) => asText(x))) {
    if (known.has(id) && id !== orchestrator && !layer2.includes(id)) layer2.push(id);
  }
  for (const a of agents) if (a.id !== orchestrator && !layer2.includes(a.id)) layer2.push(a.id);
  return { orchestrator, layer2 };
}

/** A layout to commit, with unknown ids removed; undefined when there is no agent to lead. */
export function resolveLayout(agents: TeamAgent[], layer1: string[], layer2: string[]): TeamLayers | undefined {
  const known = new Set(agents.map((a) => a.id));
  const l1 = layer1.filter((id) => known.has(id));
  const l2 = layer2.filter((id) => known.has(id));
  const masterInL2 = l2.find((id) => isMaster(agents.find((a) => a.id === id)!));
  const orchestrator = l1[0] ?? masterInL2 ?? l2[0] ?? agents[0]?.id;
  if (orchestrator === undefined) return undefined;
  const rest = [...l1.slice(1), ...l2].filter((id) => id !== orchestrator);
  return { orchestrator, layer2: rest.filter((id, i) => rest.indexOf(id) === i) };
}

export interface DropTarget {
  layer: 1 | 2;
  index: number;
}

/** The layers after dropping `dragged` on a target. */
export function applyDrop(layers: TeamLayers, dragged: string, target: DropTarget): TeamLayers {
  const { orchestrator, layer2 } = layers;
  if (target.layer === 1) {
    if (dragged === orchestrator) return layers;
    return { orchestrator: dragged, layer2: [orchestrator, ...layer2.filter((id) => id !== dragged)] };
  }
  const clamp = (k: number, length: number) => Math.min(Math.max(0, k), Math.max(0, length));
  if (dragged === orchestrator) {
    if (layer2.length === 0) return layers;
    const k = clamp(target.index, layer2.length - 1);
    const next = layer2[k];
    const rest = layer2.filter((id) => id !== next);
    rest.splice(clamp(k, rest.length), 0, orchestrator);
    return { orchestrator: next, layer2: rest };
  }
  const rest = layer2.filter((id) => id !== dragged);
  rest.splice(clamp(target.index, rest.length), 0, dragged);
  return { orchestrator, layer2: rest };
}

/** Whether a press has moved far enough from where it started to be a drag. */
export const isDrag = (dx: number, dy: number): boolean => Math.hypot(dx, dy) >= DRAG_THRESHOLD_PX;

/** An agent's unsaved settings from its `get_agent_llm_config` reply (or none) and its card. */
export function agentLlmEdit(reply: unknown, agent: TeamAgent): AgentLlmEdit {
  const r = asObject(reply);
  const temperature = finite(r.temperature) ?? agent.temperature ?? 0.7;
  return {
    provider: asText(r.provider) || agent.provider || 'deepseek',
    model: asText(r.model) || agent.model || '',
    temperature,
    apiKey: '',
    hasKey: r.has_key === true,
    extras: Object.entries(agent.extra).map(([key, value]) => ({
      key,
      value: typeof value === 'string' ? value : JSON.stringify(value),
    })),
  };
}

/** The custom fields as sent: rows with an empty key are dropped, a later row wins over an earlier one. */
export function extrasObject(rows: ExtraRow[]): Record<string, string> {
  const out: Record<string, string> = {};
  for (const row of rows) {
    const key = row.key.trim();
    if (key !== '') out[key] = row.value;
  }
  return out;
}

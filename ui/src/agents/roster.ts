// The agent roster the rail and the chat choose from.
import { callCommand } from '../shell/bridge';
import { asList, asObject, asText, isMasterAgentId } from '../shell/values';

export interface AgentItem {
  id: string;
  name: string;
  master: boolean;
}

export const MASTER_ONLY: readonly AgentItem[] = [{ id: 'Hermes', name: 'Master', master: true }];

export async function listAgentItems(): Promise<AgentItem[]> {
  let items: AgentItem[] = [];
  try {
    const reply = asObject(await callCommand('list_agents'));
    for (const raw of asList(reply.items)) {
      const e = asObject(raw);
      const id = asText(e.id);
      if (!id) continue;
      const name = asText(e.name).trim() || id;
      const masterName = isMasterAgentId(id) && (name.trim() === '' || isMasterAgentId(name));
      items.push({ id, name: masterName ? 'Master' : name.trim(), master: e.master === true });
    }
  } catch {
    items = [];
  }
  return items.length > 0 ? items : MASTER_ONLY.map((a) => ({ ...a }));
}

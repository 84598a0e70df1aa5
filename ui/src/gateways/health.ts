// Health probes of the agents' gateways, answered from the native loopback probes.
import { callCommand } from '../shell/bridge';
import { asObject, asText } from '../shell/values';

export interface AgentHealth {
  online: boolean;
  gateway_online: boolean;
  configured: boolean;
  url: string;
  agent_id: string;
  provider: string;
  model: string;
  has_key: boolean;
  error?: string;
  /**
   * Why the gateway is down, when the probe can tell: "not_installed", "no_config", "no_model",
   * "no_key" or "port_held"; absent while online or when nothing explains it.
   */
  reason?: string;
}

export interface MasterHealth {
  online: boolean;
  configured: boolean;
  url: string;
  error?: string;
}

const MASTER_URL = 'http://127.0.0.1:8642';

export async function probeMasterHealth(): Promise<MasterHealth> {
  try {
    const r = asObject(await callCommand('probe_hermes_health'));
    const online = r.online === true;
    const result: MasterHealth = { online, configured: r.configured === true, url: asText(r.url) || MASTER_URL };
    if (!online) result.error = asText(r.error) || 'unreachable';
    return result;
  } catch {
    return probeMasterDirectly();
  }
}

async function probeMasterDirectly(): Promise<MasterHealth> {
  let info = {} as Record<string, unknown>;
  try {
    info = asObject(await callCommand('hermes_api_info'));
  } catch {
    // No shell or no answer: the direct probe below decides.
  }
  const url = asText(info.url) || MASTER_URL;
  const configured = info.configured === true;
  if (!configured && !info.hermes_root) return { online: false, configured: false, url, error: 'not_configured' };
  const controller = new AbortController();
  const timer = setTimeout(() => controller.abort(), 2000);
  try {
    const response = await fetch(`${url.replace(/\/$/, '')}/health`, { signal: controller.signal });
    return response.ok
      ? { online: true, configured, url }
      : { online: false, configured, url, error: `HTTP ${response.status}` };
  } catch {
    return { online: false, configured, url, error: 'unreachable' };
  } finally {
    clearTimeout(timer);
  }
}

export async function probeAgentHealth(agentId: string): Promise<AgentHealth> {
  try {
    const r = asObject(await callCommand('probe_agent_health', { agentId }));
    const online = r.online === true;
    const result: AgentHealth = {
      online,
      gateway_online: r.gateway_online === true,
      configured: r.configured === true,
      url: asText(r.url) || MASTER_URL,
      agent_id: asText(r.agent_id) || agentId,
      provider: asText(r.provider),
      model: asText(r.model),
      has_key: r.has_key === true,
    };
    if (!online) result.error = asText(r.error) || 'unreachable';
    if (!online && asText(r.reason)) result.reason = asText(r.reason);
    return result;
  } catch {
    const master = await probeMasterHealth();
    return {
      online: false,
      gateway_online: master.online,
      configured: master.configured,
      url: master.url,
      agent_id: agentId,
      provider: '',
      model: '',
      has_key: false,
      error: 'probe_failed',
    };
  }
}

export async function isMasterOnline(): Promise<boolean> {
  return (await probeMasterHealth()).online;
}

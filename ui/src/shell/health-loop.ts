// Every 4 seconds: probe the shown and the chat agent, keep the local bridge up and restart the
// master gateway when it is down. Stopping the loop drops the results of a round in flight.
import type { AgentHealth } from '../gateways/health';
import { callCommand } from './bridge';
import { asObject } from './values';

export const HEALTH_INTERVAL_MS = 4000;

export interface HealthLoopDeps {
  shownId: string;
  chatId: string;
  stationBusy: () => boolean;
  probe: (agentId: string) => Promise<AgentHealth>;
  onResults: (shown: AgentHealth, chat: AgentHealth) => void;
}

/** Shared across loops so that a restarted loop never adds a second master start of its own. */
let masterStartInFlight = false;

export function startHealthLoop(deps: HealthLoopDeps): () => void {
  let stopped = false;
  let timer: ReturnType<typeof setTimeout> | undefined;

  const round = async () => {
    const shownId = deps.shownId || 'Hermes';
    const chatId = deps.chatId || 'Hermes';
    const shownProbe = deps.probe(shownId);
    const chatProbe = shownId.toLowerCase() === chatId.toLowerCase() ? shownProbe : deps.probe(chatId);
    const [shown, chat] = await Promise.all([shownProbe, chatProbe]);
    if (stopped) return;
    deps.onResults(shown, chat);
    try {
      const bridge = asObject(await callCommand('probe_local_health', { port: 8742, path: '/health' }));
      if (bridge.ok !== true) callCommand('start_quorvinelda_bridge').catch(() => {});
    } catch {
      // A probe that cannot run says nothing about the bridge.
    }
    if (stopped) return;
    const gatewayDown = shown.gateway_online === false || chat.gateway_online === false;
    if (gatewayDown && !masterStartInFlight && !deps.stationBusy()) {
      masterStartInFlight = true;
      callCommand('start_master_gateway')
        .catch(() => {})
        .finally(() => {
          masterStartInFlight = false;
        });
    }
  };

  const tick = () => {
    round()
      .catch(() => {})
      .finally(() => {
        if (!stopped) timer = setTimeout(tick, HEALTH_INTERVAL_MS);
      });
  };
  tick();
  return () => {
    stopped = true;
    if (timer !== undefined) clearTimeout(timer);
  };
}

// Every 4 seconds: probe the shown and the chat agent, keep the local bridge up and restart the
// master gateway when it is down. A master that fails to start is tried again later and later
// (4 s, 8 s, 16 s ... up to a minute), so that a runtime that cannot start (no model yet, a broken
// venv, its port held by another program) is not relaunched every round. Stopping the loop drops
// the results of a round in flight.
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

const BACKOFF_FIRST_MS = 4000;
const BACKOFF_MAX_MS = 60000;
let failedMasterStarts = 0;
let nextMasterStartAt = 0;

/** How long the loop waits before its next master start after `failures` failed ones in a row. */
export function masterStartBackoffMs(failures: number): number {
  if (failures <= 0) return 0;
  return Math.min(BACKOFF_MAX_MS, BACKOFF_FIRST_MS * 2 ** Math.min(failures - 1, 16));
}

/**
 * The user started the master (finished the wizard, saved the model settings, sent a chat) or it
 * answered: the next automatic start, if one is needed, need not wait.
 */
export function resetMasterStartBackoff(): void {
  failedMasterStarts = 0;
  nextMasterStartAt = 0;
}

function noteMasterStart(ok: boolean): void {
  if (ok) {
    resetMasterStartBackoff();
    return;
  }
  failedMasterStarts += 1;
  nextMasterStartAt = Date.now() + masterStartBackoffMs(failedMasterStarts);
}

// A probe asked for with the boot, before any loop runs: the first round of the next loop takes
// its answer for that agent instead of probing again, so the chip can settle in the office's
// first drawing. Any round takes it out, so a later round never sees an old answer.
let ahead: { id: string; answer: Promise<AgentHealth> } | null = null;

/** Asks for an agent's first probe now, for the next loop's first round. */
export function probeAhead(agentId: string, probe: (agentId: string) => Promise<AgentHealth>): void {
  ahead = { id: agentId.toLowerCase(), answer: probe(agentId) };
}

function takeProbeAhead(agentId: string): Promise<AgentHealth> | undefined {
  const taken = ahead;
  ahead = null;
  return taken?.id === agentId.toLowerCase() ? taken.answer : undefined;
}

export function startHealthLoop(deps: HealthLoopDeps): () => void {
  let stopped = false;
  let timer: ReturnType<typeof setTimeout> | undefined;

  const round = async () => {
    const shownId = deps.shownId || 'Hermes';
    const chatId = deps.chatId || 'Hermes';
    const shownProbe = takeProbeAhead(shownId) ?? deps.probe(shownId);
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
    if (!gatewayDown) resetMasterStartBackoff();
    if (gatewayDown && !masterStartInFlight && !deps.stationBusy() && Date.now() >= nextMasterStartAt) {
      masterStartInFlight = true;
      callCommand('start_master_gateway')
        .then(
          (reply) => noteMasterStart(asObject(reply).ok === true),
          () => noteMasterStart(false),
        )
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

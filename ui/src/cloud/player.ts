// The player endpoints of the backend's `skin-admin` function: game configuration, install
// registration, account status, achievements and their facts, the daily bonus, agent
// registration, progress and EXP awards, assessments. Every call answers with a reply object;
// none throws. Replies that are not `ok` change neither the progress cache nor the configuration.
import { applyFeatureFlags } from '../agents/flags';
import { applyLevelConfig, cachedAgentProgress, currentProgressAgent, storeAgentProgress } from '../agents/progress';
import { applyRailLayout } from '../agents/stations';
import { applyStationsTree } from '../agents/templates';
import { callCommand } from '../shell/bridge';
import { applyCopyOverrides } from '../shell/copy';
import { asList, asObject, asText, type JsonObject } from '../shell/values';
import { callCloudFunction, type FunctionReply } from './functions';
import { isSignedIn } from './session';

const FUNCTION = 'skin-admin';

export interface AchievementFact {
  key: string;
  op: 'set' | 'inc' | 'max';
  value: number;
}

export interface AchievementSummary {
  unlocked: number;
  total: number;
  fetched: boolean;
  error: string;
  requiresLogin: boolean;
}

let achievements: JsonObject[] = [];
let summary: AchievementSummary = { unlocked: 0, total: 0, fetched: false, error: '', requiresLogin: false };
let officeObjectList: JsonObject[] = [];
let liteProgressMissing = false;

const player = (path: string, method = 'GET', body: JsonObject = {}, loginRequired = false, timeoutMs = 30000) =>
  callCloudFunction(FUNCTION, path, method, body, loginRequired, timeoutMs);

/** An agent id as the backend knows it: trimmed, lower-cased, "hermes" when nothing is left. */
export function playerAgentId(id: unknown): string {
  return asText(id).trim().toLowerCase() || 'hermes';
}

const query = (value: string) => encodeURIComponent(value);

const hasProgress = (reply: JsonObject) => reply.total_exp !== undefined || reply.level !== undefined;

/** The achievement list of the last fetch (each element an object). */
export function achievementList(): JsonObject[] {
  return achievements;
}

export function achievementSummary(): AchievementSummary {
  return summary;
}

/** The office object catalogue of the last game configuration. */
export function officeObjects(): JsonObject[] {
  return officeObjectList;
}

/**
 * Applies a game configuration: flags, server copy, level curves, the station prompt overrides,
 * the rail layout and the office object catalogue.
 */
export function applyGameConfig(config: unknown): void {
  const c = asObject(config);
  if (asList(c.feature_flags).length > 0) applyFeatureFlags(c.feature_flags);
  applyCopyOverrides(c);
  applyLevelConfig(c);
  applyStationsTree(c);
  applyRailLayout(c);
  const objects = [c.objects, c.object_catalog].find((v) => asList(v).length > 0);
  if (objects) officeObjectList = asList(objects).map(asObject);
}

export async function fetchGameConfig(locale: string): Promise<FunctionReply> {
  const reply = await player(`/player/game-config?locale=${query(locale)}`);
  if (reply.ok) applyGameConfig(reply);
  return reply;
}

export async function reportLocale(locale: string): Promise<void> {
  if (!isSignedIn()) return;
  await player('/player/locale', 'POST', { locale });
}

/** Registers the install and, when signed in, links it to the user; "" for an empty id. */
export async function registerInstall(installId: string): Promise<string> {
  if (!installId) return '';
  await player('/player/register-install', 'POST', { install_id: installId });
  if (isSignedIn()) await player('/player/link-install', 'POST', { install_id: installId }, true);
  return installId;
}

export function fetchAccountStatus(): Promise<FunctionReply> {
  return player('/player/account-status', 'GET', {}, true);
}

/** The stamp's unlocked flag: `unlocked`, else `owned`, else `earned`. */
export function achievementUnlocked(item: JsonObject): boolean {
  const flag = [item.unlocked, item.owned, item.earned].find((v) => v !== undefined && v !== null);
  return flag === true;
}

/** The achievement list of a reply: `items`, else `titles`, else `achievements`. */
export function achievementItems(reply: unknown): JsonObject[] {
  const r = asObject(reply);
  const list = [r.items, r.titles, r.achievements].find(Array.isArray);
  return asList(list).map(asObject);
}

/** The summary a reply gives, counting from the list what the reply leaves out. */
export function summariseAchievements(reply: FunctionReply, list: JsonObject[]): AchievementSummary {
  const count = (v: unknown, fallback: number) => (typeof v === 'number' && Number.isFinite(v) ? v : fallback);
  return {
    unlocked: count(reply.unlocked_count, list.filter(achievementUnlocked).length),
    total: count(reply.total, list.length),
    fetched: true,
    error: reply.ok ? '' : asText(reply.error),
    requiresLogin: reply.requires_login === true,
  };
}

export async function fetchAchievements(locale: string): Promise<void> {
  if (!isSignedIn()) {
    achievements = [];
    summary = { unlocked: 0, total: 0, fetched: false, error: '', requiresLogin: true };
    return;
  }
  const reply = await player(`/player/achievements?locale=${query(locale)}`);
  achievements = achievementItems(reply);
  summary = summariseAchievements(reply, achievements);
}

export function sendTosConsent(record: JsonObject): Promise<FunctionReply> {
  return player('/player/tos-consent', 'POST', { ...record });
}

export async function submitAssessment(metrics: unknown): Promise<FunctionReply> {
  const reply = await player('/player/assess', 'POST', { metrics }, true);
  if (reply.ok && hasProgress(reply)) storeAgentProgress(currentProgressAgent(), reply);
  return reply;
}

export async function reportAchievementFacts(facts: AchievementFact[]): Promise<void> {
  if (!isSignedIn() || facts.length === 0) return;
  await player('/player/achievements/report', 'POST', { facts: facts.map((f) => ({ ...f })) });
}

export async function claimDailyLogin(now = new Date()): Promise<FunctionReply> {
  if (!isSignedIn()) return { ok: false, skipped: true };
  const reply = await player('/player/daily-login', 'POST', { local_hour: now.getHours() });
  if (reply.ok && hasProgress(reply)) storeAgentProgress(asText(reply.agent_id) || currentProgressAgent(), reply);
  return reply;
}

export async function registerAgent(agentId: string, seriesId: string, displayName: string): Promise<FunctionReply> {
  if (!isSignedIn()) return { ok: true, skipped: true };
  const id = asText(agentId).trim().toLowerCase();
  if (!id) return { ok: false, error: 'agent_id/series_id required' };
  const series = asText(seriesId).trim().toLowerCase() || 'male';
  const body = { agent_id: id, series_id: series, display_name: asText(displayName).trim() };
  return player('/player/agent-register', 'POST', body, false, 20000);
}

export async function fetchProgress(agentId = 'hermes'): Promise<FunctionReply> {
  if (!isSignedIn()) return { ok: false };
  return player(`/player/progress?agent_id=${query(playerAgentId(agentId))}`);
}

export async function fetchProgressLite(agentId: string): Promise<FunctionReply> {
  if (!isSignedIn()) return { ok: false };
  return player(`/player/progress-lite?agent_id=${query(playerAgentId(agentId))}`, 'GET', {}, false, 8000);
}

/** Up to 8 random base-36 characters. */
function randomTail(): string {
  const bytes = crypto.getRandomValues(new Uint8Array(8));
  return Array.from(bytes, (b) => (b % 36).toString(36)).join('');
}

export async function awardExp(sourceKey: string, meta: JsonObject = {}, agentId = 'hermes'): Promise<FunctionReply> {
  if (!isSignedIn()) return { ok: false, skipped: true, requires_login: true };
  const id = playerAgentId(agentId);
  const series = cachedAgentProgress(id)?.series_id || cachedAgentProgress(currentProgressAgent())?.series_id || 'male';
  const body = {
    source_key: sourceKey,
    idempotency_key: `${sourceKey}-${id}-${Date.now()}-${randomTail()}`,
    meta,
    agent_id: id,
    series_id: series,
  };
  const reply = await player('/player/exp-award', 'POST', body);
  if (reply.ok && hasProgress(reply)) storeAgentProgress(id, reply);
  return reply;
}

export interface MeditationTier {
  exp: number;
  before_chars: number;
  after_chars: number;
  reduced_chars: number;
  ratio: number;
}

/** EXP for a meditation by how many characters of MEMORY.md it removed. */
export function meditationTier(beforeChars: number, afterChars: number): MeditationTier {
  const reduced = Math.max(0, beforeChars - afterChars);
  const exp = reduced <= 20 ? 0 : reduced <= 60 ? 1 : reduced <= 100 ? 2 : reduced <= 200 ? 3 : 4;
  return {
    exp,
    before_chars: beforeChars,
    after_chars: afterChars,
    reduced_chars: reduced,
    ratio: beforeChars > 0 ? reduced / beforeChars : 0,
  };
}

const STATION_AWARDS: Record<string, { source: string; meta: JsonObject }> = {
  home_sleep: { source: 'sleep_memory', meta: {} },
  gate_memory: { source: 'memory_manual', meta: { diary: true, count: 1 } },
  home_study: { source: 'home_study', meta: { soul_update: true, fixed_exp: 1, count: 1 } },
  hr_training: { source: 'skills_train', meta: { count: 1 } },
  hr_knowledge: { source: 'skills_clean', meta: { count: 1 } },
  admin: { source: 'rules_write', meta: { rules_write: true, fixed_exp: 2, count: 1 } },
};

/** The award a station's successful run asks for; nothing for stations that award nothing. */
export function stationAward(stationId: string, tier?: MeditationTier): { source: string; meta: JsonObject } | undefined {
  const row = STATION_AWARDS[stationId];
  if (!row) return undefined;
  const meta: JsonObject = { ...row.meta, via: stationId };
  if (stationId === 'home_sleep' && tier) Object.assign(meta, tier, { sleep_exp: tier.exp });
  return { source: row.source, meta };
}

const charCount = (text: string) => [...text].length;

/** The MEMORY.md text; empty when it cannot be read. */
export async function readMemoryText(): Promise<string> {
  try {
    const v = await callCommand('read_memory_file');
    return typeof v === 'string' ? v : '';
  } catch {
    return '';
  }
}

/**
 * Awards a station's run for an agent. For meditation the MEMORY.md text read before the run is
 * compared with the text now, and the reply carries `reduced_chars` and `sleep_exp` as well.
 */
export async function awardStation(stationId: string, agentId: string, memoryBefore = ''): Promise<FunctionReply | undefined> {
  let tier: MeditationTier | undefined;
  if (stationId === 'home_sleep') tier = meditationTier(charCount(memoryBefore), charCount(await readMemoryText()));
  const award = stationAward(stationId, tier);
  if (!award) return undefined;
  const reply = await awardExp(award.source, award.meta, agentId);
  return tier ? { ...reply, reduced_chars: tier.reduced_chars, sleep_exp: tier.exp, after_chars: reply.after_chars ?? tier.after_chars } : reply;
}

export async function refreshProgress(agentId = 'hermes', mode: 'full' | 'lite' = 'full'): Promise<FunctionReply> {
  let reply: FunctionReply | undefined;
  if (mode === 'lite' && !liteProgressMissing) {
    reply = await fetchProgressLite(agentId);
    if (!reply.ok && reply.status === 404) {
      liteProgressMissing = true;
      reply = undefined;
    }
  }
  reply ??= await fetchProgress(agentId);
  if (reply.ok) storeAgentProgress(asText(reply.agent_id) || playerAgentId(agentId), reply);
  return reply;
}

export const PREFETCH_LIMIT = 12;

/** Starts lite refreshes of up to 12 other agents without waiting for them. */
export function prefetchProgress(agentIds: string[], currentId: string): void {
  if (!isSignedIn() || liteProgressMissing) return;
  const skip = playerAgentId(currentId);
  const ids = [...new Set(agentIds.map((id) => asText(id).trim().toLowerCase()))].filter((id) => id && id !== skip);
  for (const id of ids.slice(0, PREFETCH_LIMIT)) void refreshProgress(id, 'lite');
}

export function cachedProgress(agentId?: string): JsonObject {
  const current = currentProgressAgent();
  const id = agentId === undefined ? '' : asText(agentId).trim().toLowerCase();
  const cached = id ? cachedAgentProgress(id) : undefined;
  if (cached) return { ...cached };
  if (!id || id === current) return { ...(cachedAgentProgress(current) ?? { agent_id: current, total_exp: 0, series_id: 'male' }) };
  return { agent_id: id, total_exp: 0, series_id: 'male' };
}

export interface StationFactInput {
  memoryReduced?: boolean;
  memoryLeft?: number;
  skillCount?: number;
}

export function stationFacts(stationId: string, input: StationFactInput = {}): AchievementFact[] {
  const facts: AchievementFact[] = [];
  const skills = () => {
    if (input.skillCount !== undefined) facts.push({ key: 'skill_count', op: 'max', value: input.skillCount });
  };
  switch (stationId) {
    case 'home_study':
      facts.push({ key: 'soul_set', op: 'set', value: 1 });
      break;
    case 'home_sleep':
      if (!input.memoryReduced) break;
      facts.push({ key: 'memory_cleanup_batch', op: 'set', value: 1 });
      if ((input.memoryLeft ?? 9999) <= 400) facts.push({ key: 'lean_memory', op: 'set', value: 1 });
      break;
    case 'hr_training':
      facts.push({ key: 'skill_updated', op: 'set', value: 1 });
      skills();
      break;
    case 'hr_knowledge':
      skills();
      break;
    case 'hr_onboard':
      facts.push({ key: 'agent_named', op: 'set', value: 1 }, { key: 'soul_set', op: 'set', value: 1 });
      break;
  }
  return facts;
}

export function chatFacts(toolEntries: unknown[]): AchievementFact[] {
  const facts: AchievementFact[] = [
    { key: 'first_chat', op: 'set', value: 1 },
    { key: 'chat_count', op: 'inc', value: 1 },
  ];
  const tools = new Set(
    toolEntries
      .map((e) => asText(e).toLowerCase())
      .filter((e) => e.includes('composio') || e.includes('toolkit') || e.startsWith('tool:')),
  );
  if (tools.size >= 2) facts.push({ key: 'multi_tool_task', op: 'set', value: 1 });
  return facts;
}

export function assessmentFacts(metrics: unknown): AchievementFact[] {
  const facts: AchievementFact[] = [{ key: 'assessment_done', op: 'set', value: 1 }];
  const qs = Number(asObject(metrics).avg_qs ?? 0);
  if (Number.isFinite(qs) && qs >= 75) facts.push({ key: 'high_qs', op: 'set', value: 1 });
  return facts;
}

export const reportStationFacts = (stationId: string, input?: StationFactInput) =>
  reportAchievementFacts(stationFacts(stationId, input));
export const reportChatFacts = (toolEntries: unknown[]) => reportAchievementFacts(chatFacts(toolEntries));
export const reportAssessmentFacts = (metrics: unknown) => reportAchievementFacts(assessmentFacts(metrics));

/** Test support: forget achievements, objects and the lite switch. */
export function resetPlayerForTests(): void {
  achievements = [];
  summary = { unlocked: 0, total: 0, fetched: false, error: '', requiresLogin: false };
  officeObjectList = [];
  liteProgressMissing = false;
}

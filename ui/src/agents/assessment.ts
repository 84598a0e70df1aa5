// The agent review: five weighted factors measured from the agent's files and counts, a score out
// of 100, the level it suggests against a fresh agent's baseline, and the metrics the player
// service re-assesses when the review is applied.
import { translate } from '../shell/copy';
import { asList, asObject, asText } from '../shell/values';
import {
  charCount,
  clamp100,
  effectiveMemoryEntries,
  headerCount,
  mcpServerNames,
  memoryQuality,
  round1,
  saturate,
  similarity,
  skillQuality,
  skillTitleAndLead,
  untouchedStarter,
} from './assessment-text';

export const FORMULA_VERSION = 5;
export const QUALITY_PASS = 75;
export const MAX_LEVEL = 20;

export type FactorId = 'soul' | 'memory' | 'skills' | 'tools' | 'ops';
export const WEIGHTS: Record<FactorId, number> = { soul: 0.15, memory: 0.28, skills: 0.32, tools: 0.15, ops: 0.1 };

export interface ProfileMetrics {
  displayName: string;
  soul: string;
  memory: string;
  userMd: string;
  skills: { id: string; text: string; bundled: boolean }[];
  configYaml: string;
  pluginDirs: number;
  messages: number;
  sessions: number;
  tasks: number;
}

const count = (v: unknown): number => {
  if (Array.isArray(v)) return v.length;
  const n = Number(v);
  return Number.isFinite(n) && n > 0 ? n : 0;
};

/** Reads a `profile_metrics` reply: missing texts are empty, missing numbers 0, a missing name "Master". */
export function readProfileMetrics(reply: unknown): ProfileMetrics {
  const r = asObject(reply);
  return {
    displayName: typeof r.display_name === 'string' ? r.display_name : 'Master',
    soul: asText(r.soul),
    memory: asText(r.memory),
    userMd: asText(r.user_md),
    skills: asList(r.skills).map((raw) => {
      const s = asObject(raw);
      return { id: asText(s.id), text: asText(s.text), bundled: s.bundled === true };
    }),
    configYaml: asText(r.config_yaml),
    pluginDirs: count(r.plugin_dirs),
    messages: count(r.ops_messages),
    sessions: count(r.ops_sessions),
    tasks: count(r.ops_tasks),
  };
}

export interface FactorRecord {
  id: FactorId;
  label: string;
  weight: number;
  weight_pct: number;
  raw: number;
  weighted: number;
  detail: string;
  meta: Record<string, unknown>;
}

export interface AssessmentReport {
  score: number;
  suggested: number;
  currentLevel: number;
  currentExp: number;
  deltaLv: number;
  soul: number;
  memory: number;
  skills: number;
  tools: number;
  ops: number;
  name: string;
  metrics: Record<string, unknown>;
  factors: FactorRecord[];
  formulaVersion: number;
}

interface Measured {
  raw: number;
  detail: string;
  meta: Record<string, unknown>;
}

const DEFAULT_NAMES = ['hermes', 'master', 'unknown', '—'];
export const hasCustomName = (name: string): boolean => {
  const n = name.trim().toLowerCase();
  return n !== '' && !DEFAULT_NAMES.includes(n);
};

/** The soul points of a text of `length` characters with `headers` headers and `namePoints` for its name. */
function soulPoints(length: number, headers: number, namePoints: number): { points: number; keys: string[] } {
  const keys: string[] = [];
  let points = 0;
  if (length > 0) {
    points += 15;
    keys.push('assessment.soul_has');
  } else keys.push('assessment.soul_missing');
  if (length >= 300 && length <= 10_000) {
    points += 30;
    keys.push('assessment.soul_len_ok');
  } else if (length >= 80 && length < 300) {
    points += 16;
    keys.push('assessment.soul_len_short');
  } else if (length > 10_000) {
    points += 20;
    keys.push('assessment.soul_len_long');
  } else if (length > 0) {
    points += 6;
    keys.push('assessment.soul_len_tiny');
  }
  points += Math.min(25, 5 * headers);
  if (namePoints === 15) keys.push('assessment.soul_name_custom');
  else if (namePoints === 6) keys.push('assessment.soul_name_default');
  points += namePoints;
  if (length >= 80) {
    points += 15;
    keys.push('assessment.soul_summary_ok');
  } else if (length > 0) {
    points += 5;
    keys.push('assessment.soul_summary_weak');
  }
  return { points, keys };
}

function soulFactor(m: ProfileMetrics): Measured & { unrounded: number } {
  const d = charCount(m.soul);
  const h = headerCount(m.soul);
  const namePoints = hasCustomName(m.displayName) ? 15 : m.displayName.trim() !== '' ? 6 : 0;
  const { points, keys } = soulPoints(d, h, namePoints);
  const unrounded = clamp100(points);
  return {
    raw: round1(unrounded),
    unrounded,
    detail: keys.map((k) => translate(k)).join('；'),
    meta: { bytes: d, headers: h },
  };
}

function memoryFactor(m: ProfileMetrics): Measured {
  let docs = 0;
  let passing = 0;
  let entries = 0;
  let bytes = 0;
  let best = 0;
  const qmList: { file: string; qm: number }[] = [];
  const files: [string, 'memory' | 'user_md', string][] = [
    ['MEMORY.md', 'memory', m.memory],
    ['USER.md', 'user_md', m.userMd],
  ];
  for (const [file, kind, text] of files) {
    if (text.trim() === '' || untouchedStarter(kind, text)) continue;
    docs++;
    bytes += charCount(text);
    const qm = round1(memoryQuality(text));
    qmList.push({ file, qm });
    best = Math.max(best, qm);
    if (qm > QUALITY_PASS) {
      passing++;
      entries += effectiveMemoryEntries(text);
    }
  }
  const effective = Math.min(40, entries);
  let detail: string;
  if (docs === 0) detail = translate('assessment.memory_none');
  else if (passing === 0) detail = translate('assessment.memory_fail');
  else detail = translate('assessment.memory_ok', effective, passing, docs, bytes);
  return {
    raw: round1(saturate(effective, 8)),
    detail,
    meta: {
      effective_memory_count: effective,
      memory_doc_count: docs,
      memory_pass_docs: passing,
      qm_best: round1(best),
      qm_list: qmList,
      bytes,
    },
  };
}

function skillsFactor(m: ProfileMetrics): Measured {
  const own = m.skills.filter((s) => !s.bundled);
  const bundled = m.skills.length - own.length;
  const z = own.length;
  if (z === 0) {
    return {
      raw: 0,
      detail: translate('assessment.skills_none', bundled),
      meta: {
        user_skills: 0,
        effective_skill_count: 0,
        bundled_excluded: bundled,
        avg_qs: 0,
        sample_pass_qs: 0,
        sample_n: 0,
        near_dup_pairs: 0,
      },
    };
  }
  const sample = own.slice(0, 40).map((s) => {
    const text = Array.from(s.text).slice(0, 12_000).join('');
    const qs = skillQuality(text);
    const { title, lead } = skillTitleAndLead(s.id, text);
    return { qs, heading: `${title}\n${lead}`, pass: qs > QUALITY_PASS };
  });
  const j = sample.length;
  const passBefore = sample.filter((s) => s.pass).length;
  let pairs = 0;
  const compared = Math.min(j, 28);
  for (let i = 0; i < compared; i++) {
    for (let k = i + 1; k < compared && sample[i].pass; k++) {
      if (!sample[k].pass || similarity(sample[i].heading, sample[k].heading) < 0.7) continue;
      pairs++;
      // The weaker of two near-identical skills stops counting.
      if (sample[i].qs >= sample[k].qs) sample[k].pass = false;
      else sample[i].pass = false;
    }
  }
  let effective = sample.filter((s) => s.pass).length;
  if (z > j) effective = Math.round((effective / j) * z);
  const avg = sample.reduce((sum, s) => sum + s.qs, 0) / j;
  return {
    raw: round1(saturate(effective, 9)),
    detail: translate('assessment.skills_ok', effective, z, bundled, Math.round(avg), passBefore, pairs),
    meta: {
      user_skills: z,
      effective_skill_count: Math.min(80, effective),
      bundled_excluded: bundled,
      avg_qs: round1(avg),
      sample_pass_qs: passBefore,
      sample_n: j,
      near_dup_pairs: pairs,
    },
  };
}

function toolsFactor(m: ProfileMetrics): Measured {
  const servers = mcpServerNames(m.configYaml);
  const tools = Math.min(80, Math.max(0, servers.length + m.pluginDirs));
  return {
    raw: round1(saturate(tools, 14)),
    detail: tools === 0 ? translate('assessment.tools_none') : translate('assessment.tools_ok', tools),
    meta: { tool_count: tools, user_tools: servers },
  };
}

function opsFactor(m: ProfileMetrics): Measured {
  const p = Math.min(10_000, m.messages);
  const w = Math.min(500, m.sessions);
  const t = Math.min(200, m.tasks);
  return {
    raw: round1(clamp100(Math.min(50, 2 * p) + Math.min(25, 5 * w) + Math.min(25, 2.5 * t))),
    detail: translate('assessment.ops_ok', p, w, t),
    meta: { messages: p, sessions: w, tasks: t },
  };
}

/** Whether a soul is still measured against the onboarding persona rather than the runtime's default. */
export function isOnboardingSoul(soul: string): boolean {
  if (soul.includes('## Identity')) return true;
  return soul.includes('Quorvinelda') && ['入職', 'Onboarding', 'Identity'].some((w) => soul.includes(w));
}

/** The weighted soul score a freshly made agent already has: 15.0 (onboarding persona) or 9.9. */
export function freshBaseline(soul: string): number {
  const onboarding = isOnboardingSoul(soul);
  const { points } = onboarding ? soulPoints(486, 5, 15) : soulPoints(513, 0, 6);
  return round1(clamp100(points) * WEIGHTS.soul);
}

/** The level a score suggests: 1 at or below the baseline, the maximum at 100, linear between. */
export function suggestedLevel(score: number, baseline: number, maxLevel = MAX_LEVEL): number {
  const s = Math.min(100, Math.max(0, score));
  const b = Math.min(99.9, Math.max(0, baseline));
  if (s <= b + 0.05) return 1;
  const progress = ((s - b) / (100 - b)) * 100;
  return Math.min(maxLevel, Math.max(1, Math.round(1 + (progress / 100) * (maxLevel - 1))));
}

/** The full review of one agent's metrics at its current level and EXP. */
export function assessAgent(m: ProfileMetrics, currentLevel: number, currentExp: number): AssessmentReport {
  const soul = soulFactor(m);
  const measured: Record<FactorId, Measured> = {
    soul,
    memory: memoryFactor(m),
    skills: skillsFactor(m),
    tools: toolsFactor(m),
    ops: opsFactor(m),
  };
  const ids: FactorId[] = ['soul', 'memory', 'skills', 'tools', 'ops'];
  const factors = ids.map((id) => ({
    id,
    label: translate(`assessment.factors.${id}`),
    weight: WEIGHTS[id],
    weight_pct: Math.round(WEIGHTS[id] * 100),
    raw: measured[id].raw,
    weighted: round1(measured[id].raw * WEIGHTS[id]),
    detail: measured[id].detail,
    meta: measured[id].meta,
  }));
  const score = round1(ids.reduce((sum, id) => sum + measured[id].raw * WEIGHTS[id], 0));
  const baseline = freshBaseline(m.soul);
  const suggested = suggestedLevel(score, baseline);
  const mem = measured.memory.meta;
  const sk = measured.skills.meta;
  const ops = measured.ops.meta;
  const metrics = {
    soul_chars: Math.min(50_000, soul.meta.bytes as number),
    soul_headers: Math.min(20, soul.meta.headers as number),
    has_display_name: hasCustomName(m.displayName),
    has_personality: soul.unrounded >= 50,
    effective_memory_count: mem.effective_memory_count,
    memory_doc_count: Math.min(10, mem.memory_doc_count as number),
    qm_best: clamp100(mem.qm_best as number),
    effective_skill_count: sk.effective_skill_count,
    user_skills_total: Math.min(80, sk.user_skills as number),
    avg_qs: clamp100(sk.avg_qs as number),
    tool_count: measured.tools.meta.tool_count,
    ops_messages: ops.messages,
    ops_sessions: ops.sessions,
    ops_tasks: ops.tasks,
    formula_version: FORMULA_VERSION,
    quality_pass: QUALITY_PASS,
    fresh_baseline: baseline,
  };
  return {
    score,
    suggested,
    currentLevel,
    currentExp,
    deltaLv: suggested - currentLevel,
    soul: soul.raw,
    memory: measured.memory.raw,
    skills: measured.skills.raw,
    tools: measured.tools.raw,
    ops: measured.ops.raw,
    name: m.displayName,
    metrics,
    factors,
    formulaVersion: FORMULA_VERSION,
  };
}

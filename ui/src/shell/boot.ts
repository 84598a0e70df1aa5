// The boot sequence: everything the first drawing needs, awaited in order, each step with a fallback.
import { listAgentItems, MASTER_ONLY, type AgentItem } from '../agents/roster';
import { seedProgressCache, selectProgressAgent } from '../agents/progress';
import { read_chat_start_ahead } from '../chat/start-reads';
import { initCloud } from '../cloud/account';
import { showTheme } from '../cloud/theme';
import { probeAgentHealth } from '../gateways/health';
import { callCommand } from './bridge';
import { documentLanguage, loadBundledCopy, localeFromSetting, setLocale, type Locale } from './copy';
import { probeAhead } from './health-loop';
import { loadSettings, saveSettingsPatch } from './settings-doc';
import { markBootStep } from './timeline';
import { asText } from './values';

export const DEFAULT_STAGE_CHARACTER = 'zeltro_mascot';
export const DEFAULT_STATION_SHARE = 42;

export interface BootResult {
  locale: Locale;
  railCollapsed: boolean;
  stationShare: number;
  firstRun: boolean;
  themeId: string;
  stageCharacterId: string;
  agents: AgentItem[];
}

/** A stored split share counts only as a number from 28 to 72 inclusive. */
export function storedShare(v: unknown): number | undefined {
  if (v === null || v === undefined || v === '' || typeof v === 'boolean') return undefined;
  const n = Number(v);
  return Number.isFinite(n) && n >= 28 && n <= 72 ? n : undefined;
}

export async function boot(): Promise<BootResult> {
  // The chat panel's first reads go beside the boot's own, so that the panel draws with the
  // office's first drawing rather than after it.
  read_chat_start_ahead();
  try {
    await loadBundledCopy();
  } catch {
    console.error('Quorvinelda loadBundledCopy failed');
  }
  markBootStep('copy');
  try {
    await initCloud();
  } catch {
    console.error('Quorvinelda initCloud failed');
  }
  markBootStep('cloud');
  const result: BootResult = {
    locale: 'zh-TW',
    railCollapsed: false,
    stationShare: DEFAULT_STATION_SHARE,
    firstRun: true,
    themeId: 'default',
    stageCharacterId: DEFAULT_STAGE_CHARACTER,
    agents: MASTER_ONLY.map((a) => ({ ...a })),
  };
  try {
    const settings = await loadSettings();
    markBootStep('settings');
    seedProgressCache(settings.progressByAgent);
    result.locale = localeFromSetting(settings.locale);
    setLocale(result.locale);
    document.documentElement.lang = documentLanguage(result.locale);
    result.railCollapsed = settings.railCollapsed === true;
    result.stationShare = storedShare(settings.stationPct) ?? DEFAULT_STATION_SHARE;
    const firstRun = await callCommand('needs_first_run').then(
      (v) => v !== false,
      () => true,
    );
    markBootStep('first-run');
    const storedTheme = asText(settings.themeId).trim();
    const themeId = typeof settings.themeId === 'string' && storedTheme && !firstRun ? storedTheme : 'default';
    result.stageCharacterId = asText(settings.stageCharacterId, DEFAULT_STAGE_CHARACTER) || DEFAULT_STAGE_CHARACTER;
    try {
      result.themeId = await showTheme(themeId);
      if (firstRun) await saveSettingsPatch({ themeId: 'default' });
    } catch {
      // The default look stays.
    }
    markBootStep('theme');
    // The office shows the master first (the roster lists it first): its first probe goes out now,
    // beside the boot's last local steps, rather than after the office is painted.
    if (!firstRun) probeAhead(MASTER_ONLY[0].id, probeAgentHealth);
    await callCommand('ensure_install_id').catch(() => {});
    markBootStep('install-id');
    result.firstRun = firstRun;
    // The starts are not awaited: a master start may wait up to 20 s on its gateway, which the
    // office must not wait for (the native side runs it beside the document commands).
    const agents = listAgentItems();
    if (!firstRun) {
      for (const name of ['start_master_gateway', 'start_quorvinelda_bridge', 'ensure_browser_use']) {
        callCommand(name).catch(() => {});
      }
    }
    result.agents = await agents;
    markBootStep('agents');
    selectProgressAgent(result.agents[0]?.id.toLowerCase() || 'hermes');
  } catch {
    console.error('Quorvinelda boot failed');
    result.firstRun = true;
  }
  return result;
}

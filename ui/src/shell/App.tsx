import { useCallback, useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';
import { featureFlag } from '../agents/flags';
import { selectProgressAgent } from '../agents/progress';
import { listAgentItems, type AgentItem } from '../agents/roster';
import { StationHost } from '../agents/StationHost';
import { stationLayout } from '../agents/stations';
import { CHAT_PANEL_MIN_PX, ChatPanel } from '../chat/ChatPanel';
import type { ForcedSkill } from '../chat/controller';
import {
  completeToolAuth,
  exchangeAuthCode,
  fetchAchievements,
  fetchGameConfig,
  isSignedIn,
  refreshAccount,
  refreshProgress,
  refreshSession,
  registerInstall,
  reportLocale,
  signedInEmail,
  signOut,
  startGoogleSignIn,
  subscribeCallbackEvents,
} from '../cloud/account';
import { AccountPanel } from '../cloud/AccountPanel';
import { applyThemeById, currentThemeId, loadCatalogue } from '../cloud/theme';
import { AppUpdater, initialUpdateState } from '../cloud/update';
import { isMasterOnline, probeAgentHealth, type AgentHealth } from '../gateways/health';
import { resolveStageCharacter, type StageClips } from '../pet/character';
import { PetStage } from '../pet/PetStage';
import { SettingsHost } from '../settings/SettingsHost';
import { SettingsRail } from '../settings/SettingsRail';
import { FirstRunWizard } from '../wizard/FirstRunWizard';
import { boot, DEFAULT_STAGE_CHARACTER, DEFAULT_STATION_SHARE } from './boot';
import { callCommand, listenEvent } from './bridge';
import { currentLocale, documentLanguage, setLocale, translate } from './copy';
import { startHealthLoop } from './health-loop';
import { IdentityBlock } from './layout/IdentityBlock';
import { RailFooter } from './layout/RailFooter';
import { startSplitDrag } from './layout/split';
import { StationNav } from './layout/StationNav';
import { UpdateGate } from './layout/UpdateGate';
import { loadSettings, saveSettingsPatch } from './settings-doc';
import { onSaveReport } from './save-report';
import { markOfficeReady } from './timeline';
import { asObject, asText, isMasterAgentId } from './values';

type StatusKind = 'info' | 'ok' | 'err';

const MASTER: AgentItem = { id: 'Hermes', name: 'Master', master: true };

/** Reasons for an agent not to talk that the Team station can mend (model, key, configuration). */
const TEAM_REASONS = new Set(['no_config', 'no_model', 'no_key']);

/** Why the agent of a health result cannot talk: the probe's status word, or its reason when the gateway is down. */
function offlineReason(result: AgentHealth): string {
  return result.error === 'gateway' ? (result.reason ?? '') : (result.error ?? '');
}

/** Whether the Team station is where the user mends what keeps the agent from talking. */
export function mendedInTeam(result: AgentHealth): boolean {
  return !result.online && TEAM_REASONS.has(offlineReason(result));
}

/** The status line text for an agent's last health result: its model when online, else why not. */
export function agentStatusText(name: string, result: AgentHealth): string {
  if (result.online) {
    const parts = [name, result.provider, result.model].filter((p) => p);
    return result.provider || result.model ? parts.join(' · ') : translate('chat.connected');
  }
  switch (offlineReason(result)) {
    case 'not_installed':
      return translate('runtime.hermes_not_configured');
    case 'no_config':
      return translate('runtime.agent_no_config', name);
    case 'no_model':
      return translate('runtime.agent_no_model', name);
    case 'no_key':
      return translate('runtime.agent_no_key', name);
    case 'port_held':
      return translate('runtime.agent_port_held', name, /:(\d+)$/.exec(result.url)?.[1] ?? result.url);
  }
  return result.error === 'gateway'
    ? translate('runtime.hermes_offline_hint', result.url)
    : translate('runtime.agent_offline', name);
}

/** What the rail's chip knows of the shown agent: nothing until its first probe answers. */
interface ShownHealth {
  known: boolean;
  online: boolean;
  status: string;
  /** The Team station mends what keeps the agent from talking. */
  team: boolean;
}

const UNKNOWN_HEALTH: ShownHealth = { known: false, online: false, status: '', team: false };

export function App() {
  const [booted, setBooted] = useState(false);
  const [firstRun, setFirstRun] = useState(false);
  const [overlay, setOverlayState] = useState('none');
  const [railMode, setRailMode] = useState<'root' | 'settings'>('root');
  const [railCollapsed, setRailCollapsed] = useState(false);
  const [openFolder, setOpenFolder] = useState<string | null>(null);
  const [selected, setSelected] = useState('team');
  const [stationOpen, setStationOpen] = useState(false);
  const [share, setShare] = useState(DEFAULT_STATION_SHARE);
  const [themeId, setThemeId] = useState('default');
  const themeRef = useRef('default');
  const [stageCharacter, setStageCharacter] = useState(DEFAULT_STAGE_CHARACTER);
  const stageCharacterRef = useRef(DEFAULT_STAGE_CHARACTER);
  const [stageClips, setStageClips] = useState<StageClips | undefined>(undefined);
  const stageLoads = useRef(0);
  const [agents, setAgents] = useState<AgentItem[]>([]);
  const [shownIndex, setShownIndex] = useState(0);
  const [chatAgentId, setChatAgentId] = useState('Hermes');
  const chatAgentRef = useRef('Hermes');
  const [renaming, setRenaming] = useState(false);
  const [draft, setDraft] = useState('');
  const [shownHealth, setShownHealth] = useState<ShownHealth>(UNKNOWN_HEALTH);
  const [chatHealth, setChatHealth] = useState({ online: false, status: '' });
  const probedIds = useRef({ shown: '', chat: '' });
  const [status, setStatusState] = useState<{ text: string; kind: StatusKind }>({ text: '', kind: 'info' });
  const [toast, setToast] = useState('');
  const [signInBusy, setSignInBusy] = useState(false);
  const [chatBusy, setChatBusy] = useState(false);
  // A skill the skills station forces on the next chat message, until sent or cleared.
  const [forcedSkill, setForcedSkill] = useState<ForcedSkill | null>(null);
  const [stationBusy, setStationBusy] = useState(false);
  const [revision, setRevision] = useState(0);
  const [update, setUpdate] = useState(initialUpdateState);
  const updaterRef = useRef<AppUpdater | null>(null);
  updaterRef.current ??= new AppUpdater(setUpdate);
  const updater = updaterRef.current;
  const [toolCallback, setToolCallback] = useState<Record<string, unknown> | null>(null);
  const shellRef = useRef<HTMLDivElement>(null);

  const redraw = useCallback(() => setRevision((r) => r + 1), []);
  const showStatus = useCallback((text: string, kind: StatusKind = 'info') => setStatusState({ text, kind }), []);
  // The status line under a page belongs to that page: another page (or none) starts without it,
  // so a catalogue failure from the shop is not shown on pages that work without the catalogue.
  const overlayNow = useRef('none');
  const setOverlay = useCallback((page: string) => {
    if (page !== overlayNow.current) setStatusState({ text: '', kind: 'info' });
    overlayNow.current = page;
    setOverlayState(page);
  }, []);
  const shown = agents[shownIndex] ?? MASTER;
  const stationBusyRef = useRef(stationBusy);
  stationBusyRef.current = stationBusy;

  const applyTheme = useCallback(async (rawId: string, notice = true) => {
    await applyThemeById(rawId, notice ? showStatus : undefined);
    themeRef.current = currentThemeId();
    setThemeId(currentThemeId());
  }, []);

  const loadStageCharacter = useCallback(async () => {
    // A later load (a sign-in during the boot's load) wins over one still resolving.
    const generation = ++stageLoads.current;
    try {
      const settings = await loadSettings();
      const id = asText(settings.stageCharacterId, stageCharacterRef.current) || DEFAULT_STAGE_CHARACTER;
      stageCharacterRef.current = id;
      setStageCharacter(id);
      const { clips } = await resolveStageCharacter(id);
      if (generation === stageLoads.current) setStageClips(clips);
    } catch {
      if (generation === stageLoads.current) setStageClips(undefined);
    }
  }, []);

  const agentsRef = useRef<AgentItem[]>([]);
  agentsRef.current = agents;
  const shownIdRef = useRef(MASTER.id);
  shownIdRef.current = shown.id;

  const signedInSync = useCallback(async () => {
    try {
      await refreshAccount({
        agentIds: agentsRef.current.map((a) => a.id),
        currentAgentId: shownIdRef.current,
        locale: currentLocale(),
        onStatus: showStatus,
        onDailyBonus: (text) => {
          setToast(text);
          setTimeout(() => setToast(''), 6000);
        },
      });
      await loadCatalogue();
      await loadStageCharacter();
    } catch {
      // The sync ends early; nothing the user must act on.
    }
    redraw();
  }, []);

  const switchLocale = useCallback(async (locale: string) => {
    setLocale(locale);
    document.documentElement.lang = documentLanguage(locale);
    redraw();
    await saveSettingsPatch({ locale });
    await reportLocale(locale).catch(() => {});
    await fetchGameConfig(locale).catch(() => {});
    await fetchAchievements(locale).catch(() => {});
    showStatus(translate('settings.language_changed'), 'ok');
    redraw();
  }, []);

  const startSignIn = useCallback(async (report: boolean) => {
    if (report) setSignInBusy(true);
    const result = await startGoogleSignIn();
    if (report) {
      if (result.ok) showStatus(translate('connectors.login_opened'), 'info');
      else showStatus(translate('connectors.login_failed', result.error ?? ''), 'err');
      setSignInBusy(false);
    }
  }, []);

  // Boot once, then the post-boot sync.
  useEffect(() => {
    boot().then(async (r) => {
      setRailCollapsed(r.railCollapsed);
      setShare(r.stationShare);
      setFirstRun(r.firstRun);
      themeRef.current = r.themeId;
      setThemeId(r.themeId);
      setStageCharacter(r.stageCharacterId);
      stageCharacterRef.current = r.stageCharacterId;
      setAgents(r.agents);
      setBooted(true);
      redraw();
      if (isSignedIn()) await refreshSession().catch(() => {});
      await callCommand<string>('ensure_install_id')
        .then((id) => (isSignedIn() ? id : registerInstall(id)))
        .catch(() => {});
      await fetchGameConfig(currentLocale()).catch(() => {});
      if (isSignedIn()) await signedInSync().catch(() => {});
      else await loadCatalogue().catch(() => {});
      await loadStageCharacter();
      if (themeRef.current !== 'default') await applyTheme(themeRef.current, false);
      redraw();
    });
  }, []);

  // Escape closes the open page, else the open station. A dialog or menu open in the chat takes
  // its own Escape first, and a text field keeps it (the composer stops an answer with it), so
  // nothing typed into a station is lost to a stray Escape.
  const overlayRef = useRef(overlay);
  overlayRef.current = overlay;
  const stationOpenRef = useRef(stationOpen);
  stationOpenRef.current = stationOpen;
  const closeOnEscape = (e: KeyboardEvent) => {
    if (e.defaultPrevented || document.querySelector('.chat-dialog-backdrop, .chat-menu')) return;
    if (overlayRef.current !== 'none') return setOverlay('none');
    const target = e.target as HTMLElement | null;
    const typing = !!target?.closest?.('input, textarea, select, [contenteditable="true"]');
    if (stationOpenRef.current && !typing) setStationOpen(false);
  };

  // Page-long subscriptions: sign-in events, update progress, failed saves and the keyboard.
  useEffect(() => {
    const offs: (() => void)[] = [];
    offs.push(onSaveReport((_document, text) => text && showStatus(text, 'err')));
    subscribeCallbackEvents({
      onCode: async (code, verifier) => {
        if (await exchangeAuthCode(code, verifier)) {
          await signedInSync();
          // The signed-in account may download the chosen theme's pack, which the start-up's
          // attempt (signed out) could not.
          if (themeRef.current !== 'default') await applyTheme(themeRef.current, false).catch(() => {});
          showStatus(translate('connectors.signed_in_as', signedInEmail()), 'ok');
          redraw();
        } else showStatus(translate('errors.google_login_failed'), 'err');
      },
      onError: (error) => showStatus(error, 'err'),
      onComposio: async (payload) => {
        const uri = asText(payload.session_uri);
        if (uri) await completeToolAuth(uri).catch(() => {});
        // A fresh record each time, so the connectors page sees every callback as new.
        setToolCallback({ ...payload });
      },
    }).then((off) => offs.push(off));
    listenEvent('app-update-progress', (payload) => updater.showProgress(payload)).then((off) => offs.push(off));
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') closeOnEscape(e);
      if ((e.ctrlKey || e.metaKey) && e.key.toLowerCase() === 'l') {
        e.preventDefault();
        startSignIn(false);
      }
    };
    window.addEventListener('keydown', onKey);
    return () => {
      window.removeEventListener('keydown', onKey);
      offs.forEach((off) => off());
    };
  }, []);

  // The health loop runs while booted and no first run is pending. It starts as the office is
  // drawn, not after it is painted: a first probe already answered settles the chip in the
  // office's first drawing.
  useLayoutEffect(() => {
    if (!booted || firstRun) return;
    const chatName = agents.find((a) => a.id === chatAgentId)?.name ?? shown.name;
    // Another agent's health is unknown until its own probe answers: no earlier agent's state shows.
    if (probedIds.current.shown !== shown.id) setShownHealth(UNKNOWN_HEALTH);
    if (probedIds.current.chat !== chatAgentId) setChatHealth({ online: false, status: '' });
    probedIds.current = { shown: shown.id, chat: chatAgentId };
    return startHealthLoop({
      shownId: shown.id,
      chatId: chatAgentId,
      stationBusy: () => stationBusyRef.current,
      probe: probeAgentHealth,
      onResults: (s, c) => {
        setShownHealth({ known: true, online: s.online, status: agentStatusText(shown.name, s), team: mendedInTeam(s) });
        setChatHealth({ online: c.online, status: agentStatusText(chatName, c) });
      },
    });
  }, [booted, firstRun, shown.id, shown.name, chatAgentId, stationBusy]);

  // The shell's part of a usable office: booted past the wizard with the chip settled by its first
  // probe, noted as it is drawn.
  useLayoutEffect(() => {
    if (booted && !firstRun && shownHealth.known) markOfficeReady('shell');
  }, [booted, firstRun, shownHealth.known]);

  // The automatic update check, once per session after the boot (and after the wizard).
  useEffect(() => {
    if (!booted || firstRun) return;
    updater.startup().catch(() => updater.setGateOpen(false));
  }, [booted, firstRun]);

  const cycleAgent = async (step: -1 | 1) => {
    if (agents.length < 2) return;
    const next = (shownIndex + step + agents.length) % agents.length;
    setShownIndex(next);
    selectProgressAgent(agents[next].id.toLowerCase());
    redraw();
    try {
      await refreshProgress(agents[next].id.toLowerCase(), 'lite');
      redraw();
    } catch {
      showStatus(translate('errors.check_failed'), 'err');
    }
  };

  // A station changed the roster or the levels: read both again, then select an agent if asked.
  const stationProgress = async (selectId?: string) => {
    const list = await listAgentItems();
    setAgents(list);
    const index = selectId ? list.findIndex((a) => a.id.toLowerCase() === selectId.toLowerCase()) : -1;
    const kept = Math.max(0, list.findIndex((a) => a.id === shownIdRef.current));
    const next = list[index >= 0 ? index : kept];
    setShownIndex(index >= 0 ? index : kept);
    selectProgressAgent(next.id.toLowerCase());
    await refreshProgress(next.id.toLowerCase(), 'lite').catch(() => {});
    redraw();
  };

  const setConversationAgent = (id: string) => {
    if (id === chatAgentRef.current) return;
    chatAgentRef.current = id;
    setChatAgentId(id);
    callCommand('switch_agent', { agentId: id }).catch(() => {});
  };

  const commitRename = async () => {
    if (!renaming) return;
    const name = draft.trim();
    if (!name || name === shown.name) return setRenaming(false);
    try {
      const reply = asObject(await callCommand('rename_agent', { agentId: shown.id, name }));
      if (reply.ok === false) return showStatus(asText(reply.error) || translate('errors.check_failed'), 'err');
      setAgents(await listAgentItems());
      setRenaming(false);
      showStatus(translate('chat.session_renamed'), 'ok');
    } catch {
      showStatus(translate('errors.check_failed'), 'err');
    }
  };

  const setCollapsed = (value: boolean) => {
    saveSettingsPatch({ railCollapsed: value });
    setRailCollapsed(value);
  };

  const finishWizard = async () => {
    setFirstRun(false);
    // The wizard named the master: list the agents again so the office shows that name now.
    listAgentItems()
      .then((list) => setAgents(list))
      .catch(() => {});
    await applyTheme('default', false);
    const online = await isMasterOnline().catch(() => undefined);
    if (online !== undefined) setShownHealth((h) => ({ ...h, known: true, online }));
    setOverlay('none');
  };

  if (!booted) {
    return (
      <div class="boot-screen">
        <div class="workspace">{translate('app.title')}…</div>
      </div>
    );
  }

  const showStation = stationOpen && overlay === 'none';
  const full = showStation && stationLayout(selected) === 'full';
  const docked = showStation && !full;
  const railWidth = railCollapsed ? '52px' : '220px';
  const columns =
    overlay !== 'none' || full
      ? `${railWidth} minmax(0, 1fr)`
      : docked
        ? `${railWidth} minmax(0, ${share}fr) 6px minmax(${CHAT_PANEL_MIN_PX}px, ${Math.max(28, 100 - share)}fr)`
        : `${railWidth} minmax(0, 1fr)`;
  const classes = [
    'app-shell',
    railCollapsed && 'collapsed',
    overlay !== 'none' ? 'exclusive' : 'office',
    docked && 'station-open',
    full && 'full-station',
  ]
    .filter(Boolean)
    .join(' ');
  const working = !(selected === 'home_sleep' && stationOpen) && (chatBusy || stationBusy);
  const chipTitle = shownHealth.status ? `${shown.name} · ${shownHealth.status}` : translate('chat.cant_connect');
  const chipState = !shownHealth.known ? 'unknown' : shownHealth.online ? 'on' : 'off';
  const chipText = !shownHealth.known
    ? translate('char.status_format', shown.name, translate('runtime.connecting'))
    : translate(shownHealth.online ? 'runtime.agent_online' : 'runtime.agent_offline', shown.name);
  const openTeam = () => {
    setOverlay('none');
    setRailMode('root');
    setOpenFolder(null);
    setSelected('team');
    setStationOpen(true);
  };

  return (
    <div class={classes} style={{ gridTemplateColumns: columns }} ref={shellRef} data-rev={revision}>
      <aside class="side-rail">
        <button
          type="button"
          class="collapse-btn"
          title={translate(railCollapsed ? 'settings.expand_left' : 'settings.collapse_left')}
          onClick={() => setCollapsed(!railCollapsed)}
        >
          {railCollapsed ? '›' : '‹'}
        </button>
        <IdentityBlock
          collapsed={railCollapsed}
          name={shown.name}
          agentId={shown.id}
          agentCount={agents.length}
          renaming={renaming}
          draft={draft}
          onStartRename={() => {
            setDraft(shown.name);
            setRenaming(true);
            if (railCollapsed) setCollapsed(false);
          }}
          onDraft={setDraft}
          onCommit={commitRename}
          onCancel={() => setRenaming(false)}
          onCycle={cycleAgent}
        />
        <div class={`chip hermes-status ${chipState}`} title={chipTitle}>
          <span class="dot">●</span>
          {!railCollapsed && <span class="chip-text">{chipText}</span>}
        </div>
        {!railCollapsed && shownHealth.known && !shownHealth.online && shownHealth.status && (
          <p class="chip-reason" role="status">
            {shownHealth.status}
            {shownHealth.team && (
              <button type="button" class="btn ghost small chip-team" onClick={openTeam}>
                {translate('stations.team.name')}
              </button>
            )}
          </p>
        )}
        {!railCollapsed && (
          <PetStage
            characterId={stageCharacter}
            clips={stageClips}
            working={working}
            meditating={stationBusy && selected === 'home_sleep'}
          />
        )}
        <div class="rail-panel">
          {railMode === 'settings' ? (
            <SettingsRail
              collapsed={railCollapsed}
              overlay={overlay}
              connectorsEnabled={featureFlag('interconnect', true)}
              version={update.version}
              cloudVersion={update.cloudVersion}
              updateStatus={update.updateStatus}
              updateUrl={update.updateUrl}
              updating={update.updating}
              onCheckUpdate={() => updater.check().catch(() => {})}
              onApplyUpdate={() => updater.apply().catch(() => {})}
              onOpenPage={setOverlay}
              onLocale={switchLocale}
              onBack={() => {
                setRailMode('root');
                if (overlay !== 'account') setOverlay('none');
              }}
            />
          ) : (
            !railCollapsed && (
              <StationNav
                openFolder={openFolder}
                selected={selected}
                stationOpen={stationOpen}
                shownIsMaster={shown.master || isMasterAgentId(shown.id)}
                onFolder={(id) => {
                  setOverlay('none');
                  setOpenFolder(id);
                }}
                onStation={(id) => {
                  setOverlay('none');
                  if (id === selected && stationOpen) setStationOpen(false);
                  else {
                    setSelected(id);
                    setStationOpen(true);
                  }
                }}
              />
            )
          )}
        </div>
        <RailFooter
          collapsed={railCollapsed}
          accountOpen={overlay === 'account'}
          settingsMode={railMode === 'settings'}
          onAccount={() => setOverlay(overlay === 'account' ? 'none' : 'account')}
          onSettings={() => {
            if (railCollapsed) setCollapsed(false);
            setRailMode(railMode === 'settings' ? 'root' : 'settings');
          }}
        />
      </aside>
      {overlay !== 'none' && (
        <main class="workspace">
          {overlay === 'account' ? (
            <AccountPanel
              status={status.text}
              busy={signInBusy}
              onSignIn={() => startSignIn(true)}
              onSignOut={async () => {
                signOut();
                await loadStageCharacter();
                await loadCatalogue().catch(() => {});
                showStatus(translate('connectors.signed_out'), 'info');
                redraw();
              }}
              onClose={() => setOverlay('none')}
            />
          ) : (
            <SettingsHost
              page={overlay}
              locale={currentLocale()}
              themeId={themeId}
              composioPayload={toolCallback}
              onStatus={showStatus}
              onApplyTheme={(id) => applyTheme(id)}
              onOpenShop={() => setOverlay('shop')}
              onClose={() => setOverlay('none')}
            />
          )}
          {overlay !== 'account' && status.text && (
            <p class={`status ${status.kind}`} role="status">
              {status.text}
            </p>
          )}
        </main>
      )}
      {full && (
        <main class="workspace full">
          <StationHost
            stationId={selected}
            agentName={shown.name}
            agentId={shown.id}
            locale={currentLocale()}
            onClose={() => setStationOpen(false)}
            onBusyChange={setStationBusy}
            onProgress={stationProgress}
            onForceSkill={setForcedSkill}
          />
        </main>
      )}
      {docked && (
        <>
          <main class="workspace dock">
            <StationHost
              stationId={selected}
              agentName={shown.name}
              agentId={shown.id}
              locale={currentLocale()}
              onClose={() => setStationOpen(false)}
              onBusyChange={setStationBusy}
              onProgress={stationProgress}
              onForceSkill={setForcedSkill}
            />
          </main>
          <div
            class="split-handle"
            role="separator"
            aria-orientation="vertical"
            onPointerDown={(e) =>
              shellRef.current &&
              startSplitDrag(e as unknown as PointerEvent, shellRef.current, railCollapsed, share, setShare, (s) =>
                saveSettingsPatch({ stationPct: s }),
              )
            }
          />
        </>
      )}
      <ChatPanel
        parked={overlay !== 'none' || full}
        agents={agents.length > 0 ? agents : [MASTER]}
        agentId={shown.id}
        gatewayOnline={chatHealth.online}
        gatewayHint={chatHealth.status}
        forcedSkill={forcedSkill}
        onClearForcedSkill={() => setForcedSkill(null)}
        onConversationAgent={setConversationAgent}
        onBusyChange={setChatBusy}
      />
      {toast && <div class="toast">{toast}</div>}
      {update.updateGateOpen && !firstRun && (
        <UpdateGate
          updating={update.updating}
          status={update.updateStatus}
          url={update.updateUrl}
          onApply={() => updater.apply(true)}
          onHide={() => updater.setGateOpen(false)}
        />
      )}
      {firstRun && <FirstRunWizard onLocale={switchLocale} onFinished={finishWizard} />}
    </div>
  );
}

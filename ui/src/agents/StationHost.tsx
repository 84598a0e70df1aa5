// The station host: draws the open station with its header, hints and status, and hands its panel
// a small API. Panels plug in by id, after registerAppModules:
//
//   registerStation({ id: 'hr_assess', kind: 'station', Panel: MyPanel });
//
// A panel receives StationPanelProps (see stations.ts): the station and agent, the locale, and
//   setStatus(text, clearAfterMs?)  the host's status line (line breaks kept; a delay clears it)
//   onBusyChange(busy)              the stage shows the agent at work while true
//   onProgress(selectId?)           refresh the roster and the levels, then select an agent
//   onForceSkill({ id, title })     the chat uses this skill on its next message
//   onClose()                       back to the chat (only when the host may be closed)
//   host                            the open station's shared state: IT model settings, the agent's
//                                   own skills, the prompt text and the template runner
// A station with `replaceHost` (team, it) gets the whole area: no header and no status.
import { useEffect, useMemo, useRef, useState } from 'preact/hooks';
import './stations.css';
import { send_agent_chat } from '../chat/client';
import { user_skill_ids } from '../chat/skills';
import { awardStation, readMemoryText, reportStationFacts } from '../cloud/player';
import { EmptyNote, EmptyState } from '../shell/EmptyState';
import { callCommand } from '../shell/bridge';
import { copyList, translate, translateOr, translateOrEmpty } from '../shell/copy';
import { asObject, asText, isMasterAgentId } from '../shell/values';
import { featureFlag } from './flags';
import { markQuestConverted } from './quest-book';
import { StationRunner, type StationRunView } from './station-run';
import { stationEntry, stationReplacesHost, type StationHostState, type StationPanelProps } from './stations';
import { settleStudyTemperature, type ModelSettings } from './study';
import { nativeText } from '../shell/native-text';

/** A station's panel until its feature lands: its title, what it will do, and nothing pretended. */
export function StationPlaceholder(props: StationPanelProps) {
  const id = props.stationId;
  // Inside the host the header is already drawn: only the note remains.
  if (!stationReplacesHost(id)) return <EmptyNote />;
  const title = translateOr(`stations.${id}.page_title`, translateOr(`stations.${id}.title`, id));
  const lead = translateOrEmpty(`stations.${id}.flavor`) || translateOrEmpty(`stations.${id}.hint`);
  const effects = copyList(`stations.${id}.effect_items`);
  return (
    <EmptyState title={title} lead={lead} onClose={props.onClose}>
      {effects.length > 0 && (
        <ul class="effect-list">
          {effects.map((line) => (
            <li>{line}</li>
          ))}
        </ul>
      )}
    </EmptyState>
  );
}

export interface StationHostProps {
  stationId: string;
  agentId: string;
  agentName: string;
  locale?: string;
  onClose?: () => void;
  onBusyChange?: (busy: boolean) => void;
  onProgress?: (selectId?: string) => void;
  onForceSkill?: (skill: { id: string; title: string }) => void;
}

async function loadItSettings(): Promise<ModelSettings & { temperature?: number; hasKey: boolean }> {
  try {
    const r = asObject(await callCommand('get_it_llm_config'));
    const t = Number(r.temperature);
    return {
      provider: asText(r.provider),
      model: asText(r.model),
      temperature: Number.isFinite(t) ? t : undefined,
      hasKey: r.has_key === true,
    };
  } catch {
    return { provider: '', model: '', hasKey: false };
  }
}

/** Writes a temperature to the master's model settings, keeping its provider, model and key. */
async function applyTemperature(settings: ModelSettings, temperature: number): Promise<void> {
  const reply = asObject(
    await callCommand('apply_it_llm_config', { provider: settings.provider, model: settings.model, temperature, apiKey: '' }),
  );
  if (reply.ok === false) throw new Error(nativeText(asText(reply.error)));
}

function HostHeader(props: { id: string; agentId: string; running: boolean; onClose?: () => void }) {
  const { id } = props;
  const title = translateOr(`stations.${id}.page_title`, translateOr(`stations.${id}.title`, id));
  const effects = copyList(`stations.${id}.effect_items`);
  const flavor = translateOrEmpty(`stations.${id}.flavor`);
  const lead =
    id === 'hr_dismiss' && isMasterAgentId(props.agentId)
      ? translate('stations.hr_dismiss.pick_teammate')
      : flavor || (effects.length === 0 ? translateOrEmpty(`stations.${id}.hint`) : '');
  const reward = id === 'hr_assess' || id === 'hr_onboard' ? '' : translateOrEmpty(`stations.${id}.reward_hint`);
  // The wait hint ("Meditating…") says what is under way: only while the station runs.
  const wait = props.running ? translateOrEmpty(`stations.${id}.wait_hint`) : '';
  const hints = [wait, reward, translateOrEmpty(`stations.${id}.no_stop_hint`)].filter((t) => t !== '');
  const tag = translateOrEmpty(`stations.${id}.desc_tag`);
  return (
    <>
      <header class="panel-head station-head">
        <div class="station-heading">
          <h2>{title}</h2>
          {tag && <span class="station-tag">{tag}</span>}
        </div>
        {props.onClose && (
          <button type="button" class="btn secondary small" onClick={props.onClose}>
            {translate('n8n.back')}
          </button>
        )}
      </header>
      {lead && <p class="muted station-lead">{lead}</p>}
      {effects.length > 0 && (
        <ul class="effect-list">
          {effects.map((line) => (
            <li>{line}</li>
          ))}
        </ul>
      )}
      {hints.length > 0 && <p class="station-hints small muted">{hints.join('\n')}</p>}
    </>
  );
}

export function StationHost(props: StationHostProps) {
  const { stationId, agentId } = props;
  const locale = props.locale ?? 'zh-TW';
  const [status, setStatusText] = useState('');
  const [prompt, setPrompt] = useState('');
  const [busy, setBusy] = useState(false);
  // A panel with work of its own (hiring, dismissing) reports it through the busy callback.
  const [panelBusy, setPanelBusy] = useState(false);
  const [it, setIt] = useState<ModelSettings & { hasKey: boolean }>({ provider: '', model: '', hasKey: false });
  const [skillIds, setSkillIds] = useState<string[] | undefined>(undefined);
  const statusTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const itRef = useRef(it);
  itRef.current = it;
  const skillRef = useRef(skillIds);
  skillRef.current = skillIds;
  const pickedRef = useRef<string | undefined>(undefined);
  const propsRef = useRef(props);
  propsRef.current = props;

  const setStatus = (text: string, clearAfterMs?: number) => {
    if (statusTimer.current !== undefined) clearTimeout(statusTimer.current);
    statusTimer.current = undefined;
    setStatusText(text);
    if (clearAfterMs !== undefined && clearAfterMs > 0) {
      statusTimer.current = setTimeout(() => setStatusText(''), clearAfterMs);
    }
  };

  const runner = useMemo(
    () =>
      new StationRunner(
        {
          locale: () => propsRef.current.locale ?? 'zh-TW',
          chat: (text, signal) =>
            send_agent_chat([{ role: 'user', content: text }], signal, undefined, propsRef.current.agentId),
          readMemory: readMemoryText,
          award: (id, before) => awardStation(id, propsRef.current.agentId, before),
          reportFacts: (id, input) => reportStationFacts(id, input),
          studyTemperature: (text) =>
            settleStudyTemperature(text, {
              settings: itRef.current,
              pickedId: pickedRef.current,
              ask: async (q) => {
                const r = await send_agent_chat([{ role: 'user', content: q }], undefined, undefined, propsRef.current.agentId);
                return { ok: r.ok, content: r.content };
              },
              apply: (t) => applyTemperature(itRef.current, t),
              onStatus: (s) => setStatus(s),
            }),
          questConverted: (id) => markQuestConverted(id),
          skillCount: () => skillRef.current?.length,
          onProgress: () => propsRef.current.onProgress?.(),
        },
        (view: Partial<StationRunView>) => {
          if (view.busy !== undefined) {
            setBusy(view.busy);
            propsRef.current.onBusyChange?.(view.busy);
          }
          if (view.status !== undefined) setStatus(view.status);
          if (view.clearPrompt) setPrompt('');
        },
      ),
    [],
  );

  // Opening a station, or a change of agent or language, starts the host afresh. A timed note
  // outlives a change of agent only (the dismissal's note while the master is selected after it).
  const opened = useRef('');
  useEffect(() => {
    runner.forget();
    const station = `${stationId}\n${locale}`;
    if (opened.current !== station || statusTimer.current === undefined) setStatus('');
    opened.current = station;
    setPrompt('');
    setBusy(false);
    setPanelBusy(false);
    pickedRef.current = undefined;
    props.onBusyChange?.(false);
    loadItSettings().then(setIt);
    setSkillIds(undefined);
    user_skill_ids(agentId).then((ids) => setSkillIds([...ids]));
  }, [stationId, agentId, locale]);

  useEffect(() => () => statusTimer.current !== undefined && clearTimeout(statusTimer.current), []);

  const host: StationHostState = {
    it,
    skillIds,
    prompt,
    setPrompt,
    busy,
    run: (input, questId) => runner.run(stationId, input ?? prompt, questId),
    stop: () => runner.stop(stationId),
    pickTemplate: (id) => (pickedRef.current = id),
  };
  const Panel = stationEntry(stationId)?.Panel;
  const panelProps: StationPanelProps = {
    stationId,
    agentId,
    agentName: props.agentName,
    locale,
    onClose: props.onClose,
    onBusyChange: (running) => {
      setPanelBusy(running);
      props.onBusyChange?.(running);
    },
    onProgress: props.onProgress,
    onForceSkill: props.onForceSkill,
    setStatus,
    host,
  };
  if (stationReplacesHost(stationId)) {
    return <div class="station-host replace">{Panel ? <Panel {...panelProps} /> : null}</div>;
  }
  const gated = stationId !== 'automation' && stationId !== 'skills' && !featureFlag(`station_${stationId}`, true);
  return (
    <div class="station-host">
      <section class={`panel station-panel station-${stationId}`}>
        <HostHeader id={stationId} agentId={agentId} running={busy || panelBusy} onClose={props.onClose} />
        {Panel ? <Panel {...panelProps} /> : null}
        {status && (
          <p class="station-status status info" role="status">
            {status}
          </p>
        )}
        {gated && <p class="muted small">{translate('errors.sign_in_to_use_station')}</p>}
      </section>
    </div>
  );
}

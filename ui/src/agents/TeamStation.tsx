// The team station: who leads (layer 1) and the rest of the team (layer 2), rearranged by dragging
// cards, and each agent's model settings in its own editor.
import { useEffect, useRef, useState } from 'preact/hooks';
import { callCommand, errorText } from '../shell/bridge';
import { resetMasterStartBackoff } from '../shell/health-loop';
import { translate } from '../shell/copy';
import { loadSettings, saveSettingsPatch } from '../shell/settings-doc';
import { asObject, asText, isMasterAgentId } from '../shell/values';
import { AgentEditor } from './AgentEditor';
import { errorWordText } from './error-words';
import { StatusLine, usePanelStatus } from './panel-status';
import type { StationPanelProps } from './stations';
import {
  agentLlmEdit,
  applyDrop,
  extrasObject,
  initialLayers,
  isDrag,
  readTeam,
  resolveLayout,
  type AgentLlmEdit,
  type DropTarget,
  type TeamAgent,
  type TeamLayers,
} from './team';
import './agents.css';
import { nativeText } from '../shell/native-text';

interface DragState {
  id: string;
  startX: number;
  startY: number;
  dragging: boolean;
  x: number;
  y: number;
  target?: DropTarget;
}

/** The slot or layer under a point, from the data attributes the cards and layers carry. */
function dropTargetAt(x: number, y: number, layer2Length: number): DropTarget | undefined {
  const el = document.elementFromPoint(x, y);
  const slot = el?.closest<HTMLElement>('[data-slot-layer]');
  if (slot) return { layer: slot.dataset.slotLayer === '1' ? 1 : 2, index: Number(slot.dataset.slotIndex ?? 0) };
  const layer = el?.closest<HTMLElement>('[data-layer]');
  if (!layer) return undefined;
  return layer.dataset.layer === '1' ? { layer: 1, index: 0 } : { layer: 2, index: layer2Length };
}

export function TeamStation(props: StationPanelProps) {
  const [agents, setAgents] = useState<TeamAgent[]>([]);
  const [layers, setLayers] = useState<TeamLayers | undefined>();
  const [loading, setLoading] = useState(true);
  const [loadError, setLoadError] = useState('');
  const [status, show] = usePanelStatus(props);
  const [drag, setDrag] = useState<DragState | undefined>();
  const dragRef = useRef<DragState | undefined>();
  const [openId, setOpenId] = useState('');
  const [edits, setEdits] = useState<Record<string, AgentLlmEdit>>({});
  const [saving, setSaving] = useState(false);
  const layersRef = useRef<TeamLayers | undefined>();
  layersRef.current = layers;

  const nameOf = (id: string) => agents.find((a) => a.id === id)?.name ?? id;

  useEffect(() => {
    let live = true;
    (async () => {
      try {
        const [settings, reply] = await Promise.all([loadSettings(), callCommand('list_agents')]);
        if (!live) return;
        const team = readTeam(reply);
        setAgents(team.agents);
        setLayers(initialLayers(team.agents, team.orchestratorProfile, settings.teamLayer2));
      } catch (e) {
        if (!live) return;
        const text = translate('stations.team.load_failed', errorWordText(errorText(e)));
        setLoadError(text);
        show(text, 'err');
      } finally {
        if (live) setLoading(false);
      }
    })();
    return () => {
      live = false;
    };
  }, [show]);

  const commit = async (next: TeamLayers) => {
    const layout = resolveLayout(agents, [next.orchestrator], next.layer2);
    if (!layout) return;
    setLayers(layout);
    const refused = (error: string) => show(translate('stations.team.orchestrator_failed', errorWordText(error)), 'err');
    try {
      const reply = asObject(await callCommand('set_orchestrator_profile', { profile: layout.orchestrator }));
      if (reply.ok !== true) return refused(asText(reply.error));
    } catch (e) {
      return refused(errorText(e));
    }
    await saveSettingsPatch({ teamLayer2: layout.layer2 });
    show(translate('stations.team.orchestrator_set', nameOf(layout.orchestrator)), 'ok');
  };

  const onPointerDown = (id: string, e: PointerEvent) => {
    if (e.button !== 0 || saving) return;
    const start: DragState = { id, startX: e.clientX, startY: e.clientY, dragging: false, x: e.clientX, y: e.clientY };
    dragRef.current = start;
    const move = (ev: PointerEvent) => {
      const d = dragRef.current;
      if (!d) return;
      const dragging = d.dragging || isDrag(ev.clientX - d.startX, ev.clientY - d.startY);
      if (!dragging) return;
      ev.preventDefault();
      const target = dropTargetAt(ev.clientX, ev.clientY, layersRef.current?.layer2.length ?? 0);
      dragRef.current = { ...d, dragging, x: ev.clientX, y: ev.clientY, target };
      setDrag(dragRef.current);
    };
    const up = (ev: PointerEvent) => {
      window.removeEventListener('pointermove', move);
      window.removeEventListener('pointerup', up);
      const d = dragRef.current;
      dragRef.current = undefined;
      setDrag(undefined);
      if (!d?.dragging || !layersRef.current) return;
      const target = dropTargetAt(ev.clientX, ev.clientY, layersRef.current.layer2.length);
      if (target) void commit(applyDrop(layersRef.current, d.id, target));
    };
    window.addEventListener('pointermove', move);
    window.addEventListener('pointerup', up);
  };

  const patchEdit = (id: string, patch: Partial<AgentLlmEdit>) =>
    setEdits((all) => (all[id] ? { ...all, [id]: { ...all[id], ...patch } } : all));

  const openEditor = async (agent: TeamAgent) => {
    if (openId === agent.id) return setOpenId('');
    setOpenId(agent.id);
    if (edits[agent.id]) return;
    let reply: unknown;
    try {
      reply = await callCommand('get_agent_llm_config', { agentId: agent.id });
    } catch {
      reply = undefined;
    }
    setEdits((all) => ({ ...all, [agent.id]: agentLlmEdit(reply, agent) }));
  };

  const changeProvider = async (agent: TeamAgent, provider: string) => {
    patchEdit(agent.id, { provider, apiKey: '' });
    try {
      const reply = asObject(await callCommand('get_agent_llm_config', { agentId: agent.id, provider }));
      patchEdit(agent.id, { hasKey: reply.has_key === true });
    } catch {
      patchEdit(agent.id, { hasKey: false });
    }
  };

  const save = async (agent: TeamAgent) => {
    const edit = edits[agent.id];
    if (!edit) return;
    setSaving(true);
    const failed = (error: string) =>
      show(translate('stations.team.profile_save_failed', errorWordText(error) || '?'), 'err');
    try {
      const reply = asObject(
        await callCommand('apply_agent_llm_config', {
          agentId: agent.id,
          provider: edit.provider,
          model: edit.model,
          temperature: edit.temperature,
          apiKey: edit.apiKey,
          extra: extrasObject(edit.extras),
        }),
      );
      if (reply.ok !== true) {
        failed(nativeText(asText(reply.error)));
        return;
      }
      // New model settings may be what the master lacked: its next start need not wait.
      resetMasterStartBackoff();
      const extra = extrasObject(edit.extras);
      setAgents((all) =>
        all.map((a) =>
          a.id === agent.id ? { ...a, provider: edit.provider, model: edit.model, temperature: edit.temperature, extra } : a,
        ),
      );
      patchEdit(agent.id, { apiKey: '', hasKey: edit.hasKey || edit.apiKey.trim() !== '' });
      show(translate('stations.team.profile_saved', agent.name), 'ok');
    } catch (e) {
      failed(errorText(e));
    } finally {
      setSaving(false);
    }
  };

  const card = (id: string, layer: 1 | 2, index: number) => {
    const agent = agents.find((a) => a.id === id);
    if (!agent) return null;
    const highlighted = drag?.dragging && drag.target?.layer === layer && drag.target.index === index;
    const edit = edits[id];
    return (
      <div
        class={`team-card${highlighted ? ' drop-target' : ''}${drag?.dragging && drag.id === id ? ' dragging' : ''}${
          openId === id ? ' editing' : ''
        }`}
        data-slot-layer={String(layer)}
        data-slot-index={String(index)}
        data-agent-id={id}
      >
        <div class="team-card-head" onPointerDown={(e) => onPointerDown(id, e as PointerEvent)}>
          <span class="team-card-name">{agent.name}</span>
          {(agent.master || isMasterAgentId(agent.id)) && <span class="badge">{translate('stations.team.master_badge')}</span>}
        </div>
        <p class="muted small team-card-model">
          {agent.model ? `${agent.provider} · ${agent.model}` : translate('stations.team.card_empty')}
        </p>
        <button type="button" class="btn ghost small" onClick={() => void openEditor(agent)}>
          {translate(openId === id ? 'stations.team.card_edit_close' : 'stations.team.card_edit')}
        </button>
        {openId === id && edit && (
          <AgentEditor
            edit={edit}
            saving={saving}
            onPatch={(patch) => patchEdit(id, patch)}
            onProvider={(provider) => void changeProvider(agent, provider)}
            onSave={() => void save(agent)}
            onError={(message) => show(message, 'err')}
          />
        )}
      </div>
    );
  };

  const layerHighlight = (layer: 1 | 2) =>
    drag?.dragging && drag.target?.layer === layer && drag.target.index === (layer === 1 ? 0 : layers?.layer2.length)
      ? ' drop-target'
      : '';

  return (
    <section class="panel agent-panel team-station">
      <header class="panel-head">
        <h2>{translate('stations.team.page_title')}</h2>
        {props.onClose && (
          <button type="button" class="btn secondary small" onClick={props.onClose}>
            {translate('n8n.back')}
          </button>
        )}
      </header>
      <p class="muted small">{translate('stations.team.agents_hint')}</p>
      <StatusLine status={status} />
      {loading && <p class="muted agent-panel-loading">{translate('stations.team.loading')}</p>}
      {!loading && !loadError && layers && agents.length === 0 && (
        <p class="muted agent-panel-empty">{translate('stations.team.empty')}</p>
      )}
      {!loading && layers && agents.length > 0 && (
        <div class="team-layers">
          <div class={`team-layer${layerHighlight(1)}`} data-layer="1">
            <h3>{translate('stations.team.layer_master')}</h3>
            <div class="team-cards">{card(layers.orchestrator, 1, 0)}</div>
          </div>
          <div class={`team-layer${layerHighlight(2)}`} data-layer="2">
            <h3>{translate('stations.team.layer_sub')}</h3>
            <div class="team-cards">{layers.layer2.map((id, i) => card(id, 2, i))}</div>
          </div>
        </div>
      )}
      {drag?.dragging && (
        <div class="team-drag-label" style={{ left: `${drag.x + 10}px`, top: `${drag.y + 10}px` }}>
          {nameOf(drag.id)}
        </div>
      )}
    </section>
  );
}

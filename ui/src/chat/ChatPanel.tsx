import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from 'preact/hooks';
import type { AgentItem } from '../agents/roster';
import { isDesktopShell, listenEvent } from '../shell/bridge';
import { translate } from '../shell/copy';
import { markOfficeReady } from '../shell/timeline';
import {
  activate_conversation_node,
  add_merged_conversation,
  create_channel,
  delete_conversation,
  delete_node,
  merged_messages,
  move_node,
  new_conversation,
  remove_channel,
  retitle_channel,
  retitle_conversation,
  retitle_node,
  select_conversation,
  select_node,
  set_canvas_enabled,
} from './canvas';
import { upstream_count } from './context';
import { ChatController, type ForcedSkill } from './controller';
import { CanvasPane } from './CanvasPane';
import { Composer } from './Composer';
import { ConfirmDialog, TextDialog } from './Dialogs';
import { active_pair, channel_display_title, conversation_agent, conversation_display_title } from './history';
import { MessageLog } from './MessageLog';
import { RailContextMenu, RoomsRail, type RailMenu } from './RoomsRail';
import { AuthPanel } from './AuthPanel';
import './chat.css';

export const RAIL_PX = 168;
export const CANVAS_PX = 320;
/** The conversation column's least width while the panel has room for it. */
export const CONVERSATION_MIN_PX = 280;
/** The narrowest canvas worth drawing; with less room than this it is left out. */
export const CANVAS_MIN_PX = 160;
/** The least width the shell gives the chat panel beside a docked station: rail, handle, conversation. */
export const CHAT_PANEL_MIN_PX = RAIL_PX + 6 + CONVERSATION_MIN_PX;

/**
 * The panel's grid columns for its measured width (0 while unmeasured). The conversation keeps
 * room to read and type in (a station beside the chat leaves the panel narrow): the canvas gives
 * way first, down to nothing, and is left out once narrower than it is useful; its stored width
 * is its widest.
 */
export function chat_columns(
  panelWidth: number,
  railPx: number,
  canvasPx: number,
  canvasOn: boolean,
  authPanel: boolean,
): { columns: string; canvasShown: boolean } {
  const authPx = authPanel ? 220 : 0;
  const room = panelWidth - railPx - 12 - CONVERSATION_MIN_PX - authPx;
  const canvasShown = canvasOn && (panelWidth <= 0 || room >= CANVAS_MIN_PX);
  const columns = [
    `${railPx}px`,
    '6px',
    ...(canvasShown ? [`minmax(0, ${canvasPx}px)`, '6px'] : []),
    `minmax(min(${CONVERSATION_MIN_PX}px, 50%), 1fr)`,
    ...(authPanel ? ['minmax(220px, 280px)'] : []),
  ];
  return { columns: columns.join(' '), canvasShown };
}

export interface ChatPanelProps {
  parked: boolean;
  agents: AgentItem[];
  /** The agent chosen in the agent rail. */
  agentId: string;
  gatewayOnline: boolean;
  gatewayHint: string;
  forcedSkill?: ForcedSkill | null;
  onClearForcedSkill?: () => void;
  onConversationAgent: (id: string) => void;
  onBusyChange?: (busy: boolean) => void;
}

type Dialog =
  | { kind: 'new-channel' }
  | { kind: 'rename-channel' | 'rename-session'; id: string; value: string }
  | { kind: 'delete-channel' | 'delete-session'; id: string; title: string };

/** The rail width a drag gives: the pointer's distance from the panel's left edge, bounded. */
export function rail_drag_width(offset: number, panelWidth: number): number {
  return Math.round(Math.max(120, Math.min(offset, Math.min(420, Math.max(200, 0.55 * panelWidth)))));
}

export function canvas_drag_width(start: number, dx: number): number {
  return Math.round(Math.max(180, Math.min(720, start + dx)));
}

export function ChatPanel(props: ChatPanelProps) {
  const propsRef = useRef(props);
  propsRef.current = props;
  const [forced, setForced] = useState<ForcedSkill | null>(props.forcedSkill ?? null);
  const forcedRef = useRef(forced);
  forcedRef.current = forced;
  const controller = useMemo(
    () =>
      new ChatController({
        railAgent: () => propsRef.current.agentId || 'Hermes',
        forcedSkill: () => forcedRef.current,
        clearForcedSkill: () => {
          forcedRef.current = null;
          setForced(null);
          propsRef.current.onClearForcedSkill?.();
        },
        restoreForcedSkill: (skill) => {
          forcedRef.current = skill;
          setForced(skill);
        },
      }),
    [],
  );
  const [state, setState] = useState(controller.state);
  const [dragging, setDragging] = useState(false);
  const [picks, setPicks] = useState<string[]>([]);
  const [menu, setMenu] = useState<RailMenu | null>(null);
  const [dialog, setDialog] = useState<Dialog | null>(null);
  const panel = useRef<HTMLElement>(null);
  const [panelWidth, setPanelWidth] = useState(0);

  // The panel starts as it is first drawn, not after that drawing is painted: reads the boot asked
  // for ahead and already answered put the conversation into the same drawing.
  useLayoutEffect(() => {
    const off = controller.subscribe(() => setState(controller.state));
    controller.start();
    return () => {
      off();
      controller.detach();
    };
  }, []);
  useEffect(() => setForced(props.forcedSkill ?? null), [props.forcedSkill]);

  // The panel's width decides whether the canvas has room beside the conversation.
  const sizeWatch = useRef<ResizeObserver | null>(null);
  const attachPanel = useCallback((el: HTMLElement | null) => {
    panel.current = el;
    sizeWatch.current?.disconnect();
    sizeWatch.current = null;
    if (!el || typeof ResizeObserver === 'undefined') return;
    sizeWatch.current = new ResizeObserver(() => setPanelWidth(Math.round(el.getBoundingClientRect().width)));
    sizeWatch.current.observe(el);
  }, []);

  // Files dragged onto the window while the panel is in view become attachments.
  useEffect(() => {
    if (props.parked) return;
    const offs: (() => void)[] = [];
    const on = (name: string, fn: (p: { paths?: unknown }) => void) =>
      listenEvent(name, (payload) => fn((payload ?? {}) as { paths?: unknown })).then((off) => offs.push(off));
    on('drag-enter', () => setDragging(true));
    on('drag-over', () => setDragging(true));
    on('drag-leave', () => setDragging(false));
    on('drag-drop', (p) => {
      setDragging(false);
      const paths = Array.isArray(p.paths) ? p.paths.filter((x): x is string => typeof x === 'string') : [];
      controller.stagePaths(paths);
    });
    return () => offs.forEach((off) => off());
  }, [props.parked]);

  useEffect(() => {
    let off = () => {};
    listenEvent('composio-callback', () => controller.auth_callback()).then((o) => (off = o));
    return () => off();
  }, []);

  const doc = state.doc;
  const pair = doc ? active_pair(doc) : null;
  const shownAgent = pair ? conversation_agent(pair.conversation, pair.channel, props.agentId) : props.agentId;
  useEffect(() => {
    if (doc) props.onConversationAgent(shownAgent);
  }, [shownAgent, doc !== null]);
  useEffect(() => props.onBusyChange?.(state.busy), [state.busy]);
  useLayoutEffect(() => {
    if (doc) markOfficeReady('composer');
  }, [doc !== null]);

  if (!doc || !pair) {
    return (
      <section class={`chat-panel${props.parked ? ' parked' : ''}`} aria-hidden={props.parked}>
        <div class="chat-loading muted">{translate('chat.thinking')}</div>
      </section>
    );
  }
  const { channel, conversation } = pair;
  const canvasOn = channel.canvas.enabled !== false;
  const answeringHere = state.busy && state.answering === conversation.id;
  const queued = controller.queuedFor(conversation.id);
  const activeNode = canvasOn ? channel.canvas.nodes.find((n) => n.id === channel.canvas.activeNodeId) : undefined;
  const railPx = state.railPx ?? RAIL_PX;
  const canvasPx = state.canvasPx ?? CANVAS_PX;
  const { columns, canvasShown } = chat_columns(panelWidth, railPx, canvasPx, canvasOn, !!state.authJob);
  // A save that keeps failing outranks everything else the line could say, then a notice about
  // the stored history.
  const statusText =
    state.saveError || state.notice || (queued.length > 0 ? translate('chat.queued_n', queued.length) : state.busy ? '' : state.status);

  // A handle drag changes the width as the pointer moves and stores it on release.
  const dragWidth = (e: PointerEvent, kind: 'rail' | 'canvas', widthAt: (m: PointerEvent) => number) => {
    e.preventDefault();
    let width = kind === 'rail' ? railPx : canvasPx;
    const move = (m: PointerEvent) => {
      width = widthAt(m);
      controller.setWidth(kind, width, false);
    };
    const up = () => {
      window.removeEventListener('pointermove', move);
      window.removeEventListener('pointerup', up);
      controller.setWidth(kind, width, true);
    };
    window.addEventListener('pointermove', move);
    window.addEventListener('pointerup', up);
  };
  const startRailDrag = (e: PointerEvent) => {
    const rect = panel.current?.getBoundingClientRect();
    if (rect) dragWidth(e, 'rail', (m) => rail_drag_width(m.clientX - rect.left, rect.width));
  };
  const startCanvasDrag = (e: PointerEvent) => {
    const startX = e.clientX;
    const start = canvasPx;
    dragWidth(e, 'canvas', (m) => canvas_drag_width(start, m.clientX - startX));
  };

  const newConversation = () =>
    controller.change((d) => {
      new_conversation(d, channel.id, { title: translate('chat.new_session'), agentId: shownAgent });
    });
  const merge = () => {
    const chosen = channel.sessions.filter((s) => picks.includes(s.id));
    if (chosen.length < 2) return controller.setStatus(translate('chat.merge_need_two'));
    const merged = merged_messages(chosen);
    controller.change((d) => {
      add_merged_conversation(
        d,
        channel.id,
        chosen.map((s) => s.id),
        { title: merged.title, agentId: shownAgent, messages: merged.messages },
      );
    });
    setPicks([]);
    controller.setStatus(translate('chat.merge_done'));
  };
  const togglePick = (id: string) => setPicks(picks.includes(id) ? picks.filter((p) => p !== id) : [...picks, id]);
  const menuChannel = menu?.kind === 'channel' ? doc.channels.find((c) => c.id === menu.id) : undefined;
  const menuSession = menu?.kind === 'session' ? channel.sessions.find((s) => s.id === menu.id) : undefined;

  return (
    <section
      ref={attachPanel}
      class={`chat-panel${props.parked ? ' parked' : ''}`}
      aria-hidden={props.parked}
      onDragOver={(e) => {
        // Inside the desktop shell the window's own drag events bring dropped files.
        if (isDesktopShell()) return;
        e.preventDefault();
        setDragging(true);
      }}
      onDragLeave={() => !isDesktopShell() && setDragging(false)}
      onDrop={(e) => {
        if (isDesktopShell()) return;
        e.preventDefault();
        setDragging(false);
        controller.stageFiles(Array.from(e.dataTransfer?.files ?? []));
      }}
    >
      <div class="chat-columns" style={{ gridTemplateColumns: columns }}>
        <RoomsRail
          doc={doc}
          picks={picks}
          canvasOn={canvasOn}
          onSelect={(channelId, id) => controller.change((d) => select_conversation(d, channelId, id))}
          onPick={togglePick}
          onClearPicks={() => setPicks([])}
          onNew={newConversation}
          onMerge={merge}
          onToggleCanvas={() =>
            controller.change(() => {
              set_canvas_enabled(channel, !canvasOn);
              if (!canvasOn) activate_conversation_node(channel, conversation);
            })
          }
          onAddChannel={() => setDialog({ kind: 'new-channel' })}
          onMenu={(m) => {
            if (m.kind === 'session' && !channel.sessions.some((s) => s.id === m.id)) return;
            setMenu(m);
          }}
        />
        <div class="chat-handle" role="separator" aria-orientation="vertical" onPointerDown={(e) => startRailDrag(e as unknown as PointerEvent)} />
        {canvasShown && (
          <CanvasPane
            channel={channel}
            agents={props.agents}
            railAgent={props.agentId}
            onSelect={(id) => controller.change((d) => select_node(d, channel.id, id))}
            onMove={(id, x, y) => controller.change(() => move_node(channel, id, { x, y }))}
            onClose={(id) => {
              controller.change((d) => delete_node(d, channel.id, id));
              controller.setStatus(translate('chat.session_deleted'));
            }}
            onRename={(id, title) => controller.change(() => void retitle_node(channel, id, title))}
          />
        )}
        {canvasShown && (
          <div class="chat-handle" role="separator" aria-orientation="vertical" onPointerDown={(e) => startCanvasDrag(e as unknown as PointerEvent)} />
        )}
        <div class="chat-main">
          <header class="chat-head">
            <h2 class="chat-title">{conversation_display_title(conversation, channel)}</h2>
            <label class="chat-agent">
              <span class="muted small">{translate('chat.agent_label')}</span>
              <select
                value={props.agents.find((a) => a.id.toLowerCase() === shownAgent.toLowerCase())?.id ?? shownAgent}
                title={translate('chat.agent_tooltip')}
                onChange={(e) => {
                  const id = (e.currentTarget as HTMLSelectElement).value;
                  controller.change(() => {
                    conversation.agent_id = id;
                    channel.agent_id = id;
                  });
                }}
              >
                {props.agents.map((a) => (
                  <option value={a.id}>{a.name}</option>
                ))}
              </select>
            </label>
            {(props.gatewayHint || props.gatewayOnline) && (
              <span class={`chip ${props.gatewayOnline ? 'on' : 'off'}`} title={props.gatewayHint || translate('chat.cant_connect')}>
                <span class="dot">●</span>
                {props.gatewayOnline ? translate('chat.connected_hint') : translate('chat.offline')}
              </span>
            )}
            {!props.gatewayOnline && props.gatewayHint && (
              <p class="chat-offline-reason small" role="status">
                {props.gatewayHint}
              </p>
            )}
            {answeringHere && (
              <button type="button" class="btn danger small chat-stop" onClick={() => controller.stop()}>
                {translate('chat.stop')}
              </button>
            )}
          </header>
          <MessageLog
            conversationId={conversation.id}
            messages={conversation.messages}
            upstream={activeNode ? upstream_count(channel, activeNode.id) : 0}
            answering={answeringHere}
            liveProcess={state.liveProcess}
            liveThinking={state.liveThinking}
            queued={queued.map((q) => q.user)}
            onLink={(link) => controller.press_auth_link(link)}
            onFork={(index) => controller.fork_from_answer(index)}
          />
          <p class={`chat-status small${state.saveError ? ' error' : ''}`} role="status">
            {statusText}
          </p>
          <Composer
            text={state.composer}
            attachments={state.attachments}
            mode={state.mode}
            thinking={state.thinking}
            effort={state.effort}
            dragging={dragging}
            canSend={controller.canSend()}
            forcedSkill={forced}
            planReady={state.mode === 'plan' && state.pendingPlan?.conversationId === conversation.id}
            onText={(t) => controller.setComposer(t)}
            onSend={() => controller.send_from_composer('normal')}
            onStop={() => controller.stop()}
            onNewConversation={newConversation}
            onMode={(m) => controller.setMode(m)}
            onReasoning={(t, e) => controller.setReasoning(t, e)}
            onPickFiles={(files) => controller.stageFiles(files)}
            onRemoveAttachment={(id) => controller.removeAttachment(id)}
            onClearSkill={() => {
              setForced(null);
              props.onClearForcedSkill?.();
            }}
            onConfirmPlan={() => controller.send_from_composer('confirm')}
          />
        </div>
        {state.authJob && (
          <AuthPanel
            job={state.authJob}
            onOpen={() => state.authJob && controller.open_auth_link(state.authJob)}
            onDone={() => controller.finish_auth()}
            onClose={() => controller.close_auth()}
          />
        )}
      </div>
      {menu && (
        <RailContextMenu
          menu={menu}
          channel={menuChannel}
          picked={picks.includes(menu.id)}
          onClose={() => setMenu(null)}
          onPick={() => {
            togglePick(menu.id);
            setMenu(null);
          }}
          onRename={() => {
            setMenu(null);
            if (menu.kind === 'channel' && menuChannel) setDialog({ kind: 'rename-channel', id: menu.id, value: menuChannel.title });
            if (menu.kind === 'session' && menuSession) setDialog({ kind: 'rename-session', id: menu.id, value: menuSession.title });
          }}
          onDelete={() => {
            setMenu(null);
            if (menu.kind === 'channel' && menuChannel) setDialog({ kind: 'delete-channel', id: menu.id, title: channel_display_title(menuChannel) });
            if (menu.kind === 'session' && menuSession) {
              setDialog({ kind: 'delete-session', id: menu.id, title: conversation_display_title(menuSession, channel) });
            }
          }}
        />
      )}
      {dialog?.kind === 'new-channel' && (
        <TextDialog
          heading={translate('chat.add_channel_title')}
          placeholder={translate('chat.channel_name_placeholder')}
          button={translate('chat.create')}
          initial=""
          onClose={() => setDialog(null)}
          onConfirm={(title) => {
            setDialog(null);
            controller.change((d) => void create_channel(d, title, props.agentId));
          }}
        />
      )}
      {(dialog?.kind === 'rename-channel' || dialog?.kind === 'rename-session') && (
        <TextDialog
          heading={translate(dialog.kind === 'rename-channel' ? 'chat.rename_channel' : 'chat.rename_session')}
          placeholder={translate('chat.session_title_placeholder')}
          button={translate('chat.save')}
          initial={dialog.value}
          onClose={() => setDialog(null)}
          onConfirm={(title) => {
            setDialog(null);
            if (dialog.kind === 'rename-channel') controller.change((d) => retitle_channel(d, dialog.id, title));
            else {
              controller.change(() => retitle_conversation(channel, dialog.id, title));
              controller.setStatus(translate('chat.session_renamed'));
            }
          }}
        />
      )}
      {(dialog?.kind === 'delete-channel' || dialog?.kind === 'delete-session') && (
        <ConfirmDialog
          heading={translate(dialog.kind === 'delete-channel' ? 'chat.delete_channel' : 'chat.delete_session')}
          text={translate(dialog.kind === 'delete-channel' ? 'chat.delete_channel_confirm' : 'chat.delete_session_named_confirm', dialog.title)}
          onClose={() => setDialog(null)}
          onConfirm={() => {
            setDialog(null);
            if (dialog.kind === 'delete-channel') controller.change((d) => remove_channel(d, dialog.id));
            else {
              controller.change((d) => delete_conversation(d, channel, dialog.id, shownAgent));
              controller.setStatus(translate('chat.session_deleted'));
            }
          }}
        />
      )}
    </section>
  );
}

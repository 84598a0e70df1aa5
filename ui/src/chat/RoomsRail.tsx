import { useEffect, useState } from 'preact/hooks';
import { translate } from '../shell/copy';
import { channel_display_title, conversation_display_title, type Channel, type ChatDocument } from './history';
import { day_group, search_conversations, type DayGroup } from './search';

export const MENU_WIDTH = 196;
export const MENU_HEIGHT = 160;
const GROUPS: DayGroup[] = ['today', 'yesterday', 'earlier'];

export interface RailMenu {
  kind: 'channel' | 'session';
  id: string;
  x: number;
  y: number;
}

/** Places a menu at the pointer, at least 8 pixels inside the window. */
export function menu_position(x: number, y: number, width = window.innerWidth, height = window.innerHeight) {
  return {
    x: Math.max(8, Math.min(x, width - MENU_WIDTH - 8)),
    y: Math.max(8, Math.min(y, height - MENU_HEIGHT - 8)),
  };
}

export interface RoomsRailProps {
  doc: ChatDocument;
  picks: string[];
  canvasOn: boolean;
  onSelect: (channelId: string, conversationId: string) => void;
  onPick: (conversationId: string) => void;
  onClearPicks: () => void;
  onNew: () => void;
  onMerge: () => void;
  onToggleCanvas: () => void;
  onAddChannel: () => void;
  onMenu: (menu: RailMenu) => void;
}

export function RoomsRail(props: RoomsRailProps) {
  const [search, setSearch] = useState('');
  const [collapsed, setCollapsed] = useState<Record<string, boolean>>({});
  const doc = props.doc;
  const isOpen = (c: Channel) => (c.id in collapsed ? !collapsed[c.id] : c.id === doc.active_channel_id);
  const openMenu = (e: MouseEvent, kind: RailMenu['kind'], id: string) => {
    e.preventDefault();
    // A menu asked for from the keyboard (no pointer position) opens at the row.
    const at = e.clientX === 0 && e.clientY === 0 ? (e.target as Element | null)?.getBoundingClientRect?.() : undefined;
    props.onMenu({ kind, id, ...menu_position(at ? at.left : e.clientX, at ? at.bottom : e.clientY) });
  };
  const hits = search.trim() !== '' ? search_conversations(doc, search) : null;

  return (
    <nav class="chat-rail">
      <div class="chat-rail-head">
        <span class="chat-rail-label">{translate('chat.channels_label')}</span>
        <button type="button" class="icon-btn chat-add-channel" title={translate('chat.add_channel_title')} onClick={props.onAddChannel}>
          +
        </button>
      </div>
      <input
        class="chat-search"
        type="search"
        value={search}
        placeholder={translate('chat.search_placeholder')}
        onInput={(e) => setSearch((e.currentTarget as HTMLInputElement).value)}
      />
      <div class="chat-rail-actions">
        <button type="button" class="btn small chat-new" onClick={props.onNew}>
          {translate('chat.new')}
        </button>
        <button type="button" class="btn secondary small chat-merge" title={translate('chat.merge_context_hint')} onClick={props.onMerge}>
          {translate('chat.merge_context')}
        </button>
        <button
          type="button"
          class={`btn secondary small chat-canvas-toggle${props.canvasOn ? ' on' : ''}`}
          aria-pressed={props.canvasOn}
          title={translate('chat.canvas_toggle_hint')}
          onClick={props.onToggleCanvas}
        >
          {translate('chat.canvas_toggle')}
        </button>
      </div>
      <div class="chat-tree">
        {hits !== null ? (
          hits.length === 0 ? (
            <p class="muted small">{translate('chat.search_empty')}</p>
          ) : (
            hits.map((h) => (
              <button
                type="button"
                class={`chat-hit${h.conversation.id === doc.active_session_id ? ' active' : ''}`}
                onClick={() => {
                  setCollapsed({ ...collapsed, [h.channel.id]: false });
                  props.onSelect(h.channel.id, h.conversation.id);
                }}
              >
                <span class="chat-hit-title">{h.title}</span>
                <span class="muted small">{h.channelTitle}</span>
                <span class="chat-hit-snippet small">{h.snippet}</span>
              </button>
            ))
          )
        ) : (
          doc.channels.map((channel) => {
            const open = isOpen(channel);
            return (
              <div class={`chat-folder${channel.id === doc.active_channel_id ? ' shown' : ''}`}>
                <button
                  type="button"
                  class="chat-folder-head"
                  title={translate('chat.channel_menu_hint')}
                  onClick={() => setCollapsed({ ...collapsed, [channel.id]: open })}
                  onContextMenu={(e) => openMenu(e as unknown as MouseEvent, 'channel', channel.id)}
                >
                  <span class="caret">{open ? '▾' : '▸'}</span>
                  <span class="chat-folder-title">{channel_display_title(channel)}</span>
                </button>
                {open &&
                  GROUPS.map((group) => {
                    const rows = channel.sessions.filter((s) => day_group(s.updated_at) === group);
                    if (rows.length === 0) return null;
                    return (
                      <div class="chat-day">
                        <div class="chat-day-label">{translate(`chat.${group}`)}</div>
                        {rows.map((s) => (
                          <div
                            class={`chat-row${s.id === doc.active_session_id ? ' active' : ''}`}
                            title={translate('chat.session_context_hint')}
                            onClick={(e) => {
                              if (e.ctrlKey || e.metaKey) return props.onPick(s.id);
                              props.onClearPicks();
                              setCollapsed({ ...collapsed, [channel.id]: false });
                              props.onSelect(channel.id, s.id);
                            }}
                            onContextMenu={(e) => openMenu(e as unknown as MouseEvent, 'session', s.id)}
                          >
                            <input
                              type="checkbox"
                              title={translate('chat.merge_check')}
                              checked={props.picks.includes(s.id)}
                              onClick={(e) => e.stopPropagation()}
                              onChange={() => props.onPick(s.id)}
                            />
                            {/* A button, so the keyboard reaches the conversation (its click opens it through the row). */}
                            <button
                              type="button"
                              class="chat-row-title"
                              aria-current={s.id === doc.active_session_id ? 'true' : undefined}
                            >
                              {conversation_display_title(s, channel)}
                            </button>
                          </div>
                        ))}
                      </div>
                    );
                  })}
              </div>
            );
          })
        )}
      </div>
    </nav>
  );
}

export function RailContextMenu(props: {
  menu: RailMenu;
  channel?: Channel;
  picked: boolean;
  onRename: () => void;
  onDelete: () => void;
  onPick: () => void;
  onClose: () => void;
}) {
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => e.key === 'Escape' && props.onClose();
    const onDown = (e: MouseEvent) => {
      if (!(e.target as Element | null)?.closest?.('.chat-menu.context')) props.onClose();
    };
    window.addEventListener('keydown', onKey);
    window.addEventListener('mousedown', onDown);
    return () => {
      window.removeEventListener('keydown', onKey);
      window.removeEventListener('mousedown', onDown);
    };
  }, []);
  const locked = props.menu.kind === 'channel' && props.channel?.protected === true;
  return (
    <div class="chat-menu context" style={{ left: `${props.menu.x}px`, top: `${props.menu.y}px` }}>
      <button type="button" disabled={locked} onClick={props.onRename}>
        {translate(props.menu.kind === 'channel' ? 'chat.rename_channel' : 'chat.rename_session')}
      </button>
      <button type="button" disabled={locked} onClick={props.onDelete}>
        {translate(props.menu.kind === 'channel' ? 'chat.delete_channel' : 'chat.delete_session')}
      </button>
      {props.menu.kind === 'session' && (
        <button type="button" onClick={props.onPick}>
          {translate(props.picked ? 'chat.merge_uncheck' : 'chat.merge_check')}
        </button>
      )}
    </div>
  );
}

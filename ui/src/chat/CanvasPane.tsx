import { useState } from 'preact/hooks';
import type { AgentItem } from '../agents/roster';
import { translate } from '../shell/copy';
import { display_edges, outline_numbers } from './canvas';
import { conversation_agent, node_display_title, type CanvasNode, type Channel } from './history';
import { TITLE_LIMIT } from './Dialogs';
import { NodeGraph } from './NodeGraph';
import { bubble_colour } from './search';

export interface CanvasPaneProps {
  channel: Channel;
  agents: AgentItem[];
  railAgent: string;
  onSelect: (nodeId: string) => void;
  onMove: (nodeId: string, x: number, y: number) => void;
  onClose: (nodeId: string) => void;
  onRename: (nodeId: string, title: string) => void;
}

function NodeTitle(props: { node: CanvasNode; channel: Channel; onRename: (title: string) => void }) {
  const [editing, setEditing] = useState(false);
  const [value, setValue] = useState('');
  const shown = node_display_title(props.node, props.channel);
  if (!editing) {
    return (
      <span
        class="canvas-node-title"
        title={translate('chat.canvas_rename_hint')}
        onDblClick={() => {
          setValue(shown);
          setEditing(true);
        }}
      >
        {shown}
      </span>
    );
  }
  const commit = () => {
    setEditing(false);
    const t = value.trim();
    if (t !== '' && t !== shown) props.onRename(t);
  };
  return (
    <input
      class="canvas-node-input"
      maxLength={TITLE_LIMIT}
      value={value}
      ref={(el) => el?.focus()}
      onInput={(e) => setValue((e.currentTarget as HTMLInputElement).value)}
      onBlur={commit}
      onKeyDown={(e) => {
        if (e.key === 'Enter') commit();
        if (e.key === 'Escape') setEditing(false);
      }}
    />
  );
}

export function CanvasPane(props: CanvasPaneProps) {
  const canvas = props.channel.canvas;
  const labels = outline_numbers(canvas.nodes);
  const ids = props.agents.map((a) => a.id);
  const nodes = canvas.nodes.map((node) => {
    const conversation = props.channel.sessions.find((s) => s.id === node.sessionId);
    const agent = conversation_agent(conversation, props.channel, props.railAgent);
    const profile = props.agents.find((a) => a.id.trim().toLowerCase() === agent.trim().toLowerCase())?.name || agent;
    const label = labels.get(node.id) ?? '1';
    return {
      id: node.id,
      x: node.position.x,
      y: node.position.y,
      colour: bubble_colour(agent, ids),
      active: node.id === canvas.activeNodeId,
      body: (
        <>
          <div class="canvas-node-head">
            <span class="canvas-node-label" title={profile ? `${label} · ${profile}` : label}>
              {label}
            </span>
            <button type="button" class="canvas-node-close" title={translate('chat.canvas_close')} onClick={() => props.onClose(node.id)}>
              ×
            </button>
          </div>
          <NodeTitle node={node} channel={props.channel} onRename={(t) => props.onRename(node.id, t)} />
        </>
      ),
    };
  });
  return (
    <section class="chat-canvas">
      <div class="chat-canvas-label">{translate('chat.canvas_pane')}</div>
      {canvas.nodes.length === 0 && <p class="chat-canvas-empty muted small">{translate('chat.canvas_empty')}</p>}
      <NodeGraph nodes={nodes} edges={display_edges(canvas)} onNodeClick={props.onSelect} onNodeMove={props.onMove} />
    </section>
  );
}

import type { AgentItem } from '../agents/roster';
import { translate } from '../shell/copy';

export interface ChatPanelProps {
  parked: boolean;
  agents: AgentItem[];
  agentId: string;
  gatewayOnline: boolean;
  gatewayHint: string;
  onConversationAgent: (id: string) => void;
}

/** The chat column's frame: the agent it talks to and its connection; conversations come later. */
export function ChatPanel(props: ChatPanelProps) {
  return (
    <section class={`chat-panel${props.parked ? ' parked' : ''}`} aria-hidden={props.parked}>
      <header class="chat-head">
        <label class="chat-agent">
          <span class="muted small">{translate('chat.agent_label')}</span>
          <select
            value={props.agentId}
            title={translate('chat.agent_tooltip')}
            onChange={(e) => props.onConversationAgent((e.currentTarget as HTMLSelectElement).value)}
          >
            {props.agents.map((a) => (
              <option value={a.id}>{a.name}</option>
            ))}
          </select>
        </label>
        <span class={`chip ${props.gatewayOnline ? 'on' : 'off'}`} title={props.gatewayHint}>
          <span class="dot">●</span>
          {props.gatewayOnline ? translate('chat.connected_hint') : translate('chat.offline')}
        </span>
      </header>
      <div class="chat-log">
        <div class="chat-empty">
          <div class="chat-empty-art" aria-hidden="true" />
          <p>{translate('chat.empty_hint')}</p>
          <p class="muted small">{translate('placeholder.note')}</p>
        </div>
      </div>
      <footer class="chat-composer">
        <textarea rows={2} disabled placeholder={translate('chat.placeholder')} />
        <button type="button" class="btn" disabled>
          {translate('chat.send')}
        </button>
      </footer>
    </section>
  );
}

// The status line every agent panel keeps: one text with its tone, shown as plain text.
import { useCallback, useEffect, useRef, useState } from 'preact/hooks';
import type { ComponentType } from 'preact';
import type { StationPanelProps } from './stations';

export type StatusTone = 'info' | 'ok' | 'err';

export interface PanelStatus {
  text: string;
  tone: StatusTone;
}

/** The callbacks the agent panels give the shell, beyond what every station panel takes. */
export interface AgentPanelProps extends StationPanelProps {
  /** The shell reloads the roster and, with `selectId`, makes that agent current. */
  onProgress?: (change: { selectId?: string }) => void;
  /** The user chose a skill for the chat's next message. */
  onUseSkill?: (skill: { id: string; title: string }) => void;
  forcedSkillId?: string;
}

export type AgentPanel = ComponentType<AgentPanelProps>;

/** A status line whose text can be cleared after a while; timers end with the panel. */
export function usePanelStatus(): [PanelStatus, (text: string, tone?: StatusTone, clearAfterMs?: number) => void] {
  const [status, setStatus] = useState<PanelStatus>({ text: '', tone: 'info' });
  const timer = useRef<ReturnType<typeof setTimeout>>();
  useEffect(() => () => clearTimeout(timer.current), []);
  const show = useCallback((text: string, tone: StatusTone = 'info', clearAfterMs = 0) => {
    clearTimeout(timer.current);
    setStatus({ text, tone });
    if (clearAfterMs > 0) timer.current = setTimeout(() => setStatus({ text: '', tone: 'info' }), clearAfterMs);
  }, []);
  return [status, show];
}

export function StatusLine(props: { status: PanelStatus }) {
  if (!props.status.text) return null;
  return (
    <p class={`status ${props.status.tone} agent-panel-status`} role="status">
      {props.status.text}
    </p>
  );
}

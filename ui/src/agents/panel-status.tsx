// The status line every agent panel keeps: one text with its tone, shown as plain text.
import { useCallback, useEffect, useRef, useState } from 'preact/hooks';
import { stationReplacesHost, type StationPanelProps } from './stations';

export type StatusTone = 'info' | 'ok' | 'err';

export interface PanelStatus {
  text: string;
  tone: StatusTone;
}

/**
 * A panel's status line: the station host's when the panel sits in one, else a line of its own
 * (the team station fills the workspace without the host's line). Timers end with the panel.
 */
export function usePanelStatus(
  props: Pick<StationPanelProps, 'setStatus' | 'stationId'>,
): [PanelStatus, (text: string, tone?: StatusTone, clearAfterMs?: number) => void] {
  const [status, setStatus] = useState<PanelStatus>({ text: '', tone: 'info' });
  const timer = useRef<ReturnType<typeof setTimeout>>();
  const hostStatus = useRef(props.setStatus);
  // A station that fills the workspace has no host line to show the text.
  hostStatus.current = stationReplacesHost(props.stationId) ? undefined : props.setStatus;
  useEffect(() => () => clearTimeout(timer.current), []);
  const show = useCallback((text: string, tone: StatusTone = 'info', clearAfterMs = 0) => {
    if (hostStatus.current) return hostStatus.current(text, clearAfterMs > 0 ? clearAfterMs : undefined);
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

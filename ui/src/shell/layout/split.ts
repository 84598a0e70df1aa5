// Dragging the handle between a docked station and the chat sets the station's share of the width.

export const SPLIT_MIN = 28;
export const SPLIT_MAX = 72;

export function clampShare(share: number): number {
  return Math.min(SPLIT_MAX, Math.max(SPLIT_MIN, share));
}

/** The station's share for a pointer position, given the shell's left edge and width. */
export function shareAt(pointerX: number, shellLeft: number, shellWidth: number, railCollapsed: boolean): number {
  const railWidth = railCollapsed ? 64 : 236;
  const available = Math.max(1, shellWidth - railWidth - 6);
  return clampShare(((pointerX - shellLeft - railWidth) / available) * 100);
}

export function startSplitDrag(
  event: PointerEvent,
  shell: HTMLElement,
  railCollapsed: boolean,
  initialShare: number,
  onShare: (share: number) => void,
  onDone: (share: number) => void,
): void {
  const handle = event.currentTarget as HTMLElement;
  handle.setPointerCapture?.(event.pointerId);
  let share = clampShare(initialShare);
  const move = (e: PointerEvent) => {
    const box = shell.getBoundingClientRect();
    share = shareAt(e.clientX, box.left, box.width, railCollapsed);
    onShare(share);
  };
  const up = () => {
    handle.removeEventListener('pointermove', move);
    handle.removeEventListener('pointerup', up);
    handle.removeEventListener('pointercancel', up);
    onDone(share);
  };
  handle.addEventListener('pointermove', move);
  handle.addEventListener('pointerup', up);
  handle.addEventListener('pointercancel', up);
}

// Marks on the page's own timeline: each boot step as it ends, and the first moment the office is
// usable (booted, the online chip settled by its first probe, the composer shown). Read by the
// start-up benchmark; a mark costs the page next to nothing, and nothing else reads them.
export const OFFICE_USABLE_MARK = 'qv-office-usable';

export function markBootStep(step: string): void {
  if (typeof performance !== 'undefined' && typeof performance.mark === 'function') performance.mark(`qv-boot:${step}`);
}

// What the office waits for: the shell (booted past the set-up, the chip settled) and the chat's
// composer, which the chat panel draws once its history is read.
const awaited = new Set<OfficePart>(['shell', 'composer']);

export type OfficePart = 'shell' | 'composer';

/** Notes one part of the office drawn; the office is marked usable, once per page, with the last. */
export function markOfficeReady(part: OfficePart): void {
  if (!awaited.delete(part) || awaited.size > 0) return;
  if (typeof performance !== 'undefined' && typeof performance.mark === 'function') performance.mark(OFFICE_USABLE_MARK);
}

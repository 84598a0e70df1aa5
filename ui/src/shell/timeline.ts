// Marks on the page's own timeline: each boot step as it ends, and the first moment the office is
// usable (booted, the online chip settled by its first probe, the composer shown). Read by the
// start-up benchmark; a mark costs the page next to nothing, and nothing else reads them.
export const OFFICE_USABLE_MARK = 'qv-office-usable';

export function markBootStep(step: string): void {
  if (typeof performance !== 'undefined' && typeof performance.mark === 'function') performance.mark(`qv-boot:${step}`);
}

let usableMarked = false;

/** Marks the office usable, once per page. */
export function markOfficeUsable(): void {
  if (usableMarked || typeof performance === 'undefined' || typeof performance.mark !== 'function') return;
  usableMarked = true;
  performance.mark(OFFICE_USABLE_MARK);
}

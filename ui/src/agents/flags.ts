// Feature flags from the game configuration; unknown flags take the caller's default.
import { asList, asObject } from '../shell/values';

const DEFAULTS: Record<string, boolean> = {
  interconnect: true,
  tools: true,
  activities: true,
  gallery_objects: true,
  gallery_titles: true,
  gallery_staff: false,
};
const ALIASES: Record<string, string> = { connector: 'interconnect', composio: 'tools' };
let flags: Record<string, boolean> = {};

/** Test support: back to the built-in defaults. */
export function resetFeatureFlagsForTests(): void {
  flags = {};
}

/** Sets the listed flags (a missing `enabled` means on); flags not listed keep their values. */
export function applyFeatureFlags(list: unknown): void {
  for (const entry of asList(list)) {
    const e = asObject(entry);
    if (typeof e.key === 'string' && e.key) flags[e.key] = e.enabled === undefined ? true : e.enabled === true;
  }
}

export function featureFlag(name: string, fallback = true): boolean {
  for (const candidate of [name, ALIASES[name]]) {
    if (!candidate) continue;
    if (candidate in flags) return flags[candidate];
    if (candidate in DEFAULTS) return DEFAULTS[candidate];
  }
  return fallback;
}

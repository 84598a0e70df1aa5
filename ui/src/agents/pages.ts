// The registry of exclusive pages shown in the workspace (settings pages and the account page).
import type { ComponentType } from 'preact';

export interface ShellPageEntry {
  id: string;
  kind?: string;
  layout?: string;
  flag?: string;
  Panel?: ComponentType<any>;
}

const pages = new Map<string, ShellPageEntry>();

export function registerShellPage(entry: ShellPageEntry): void {
  const merged = { ...pages.get(entry.id), ...entry };
  pages.set(entry.id, { ...merged, kind: merged.kind ?? 'shell', layout: merged.layout ?? 'overlay' });
}

export function shellPage(id: string): ShellPageEntry | undefined {
  return pages.get(id);
}

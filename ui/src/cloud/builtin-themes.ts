// The theme documents that ship with the interface, compiled in from the same data files that
// are served under /data/skins/.
import defaultDoc from '../../public/data/skins/default.json';
import forestDoc from '../../public/data/skins/forest.json';
import neonDarkDoc from '../../public/data/skins/neon_dark.json';
import paperDoc from '../../public/data/skins/paper.json';
import sakuraDoc from '../../public/data/skins/sakura.json';
import tavernDoc from '../../public/data/skins/tavern.json';
import type { ThemeDocument } from './theme-ids';

const BUILT_IN: Record<string, ThemeDocument> = {
  default: defaultDoc,
  sakura: sakuraDoc,
  forest: forestDoc,
  tavern: tavernDoc,
  neon_dark: neonDarkDoc,
  paper: paperDoc,
};

/** A fresh copy of the built-in document of an id, with `id` set to it; null when there is none. */
export function builtInTheme(id: string): ThemeDocument | null {
  if (!Object.prototype.hasOwnProperty.call(BUILT_IN, id)) return null;
  return { ...structuredClone(BUILT_IN[id]), id };
}

/** The compiled-in `default` document: the last fallback of every theme. */
export function defaultTheme(): ThemeDocument {
  return builtInTheme('default') as ThemeDocument;
}

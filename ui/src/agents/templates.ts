// Station prompt templates: the built-in prompts per locale, the server's override from the game
// configuration's `office_stations_tree`, and how a station's prompt is built from the user's text.
import { asList, asObject, asText } from '../shell/values';
import { BUILT_IN_PROMPTS, type TemplateLocale } from './station-prompts';

export interface StationTemplate {
  wrap?: string;
  fixed?: string;
  /** The station takes no text (no text box). */
  oneshot?: boolean;
  /** A run cannot be stopped: the station's no-stop hint shows instead of a stop button. */
  noStop?: boolean;
}

const PLACEHOLDER = '{user_input}';
// Both one-shot stations rewrite whole files; stopping them half way would leave a broken file.
const ONE_SHOT = new Set(['home_sleep', 'hr_knowledge']);

let overrides = new Map<string, StationTemplate>();

export function templateLocale(locale: string): TemplateLocale {
  return locale === 'en' ? 'en' : 'zh-TW';
}

function builtIn(id: string, locale: TemplateLocale): StationTemplate | undefined {
  const prompt = BUILT_IN_PROMPTS[id];
  if (!prompt) return undefined;
  const text = prompt.lines[locale].join('\n');
  const once = ONE_SHOT.has(id);
  return { ...(prompt.kind === 'fixed' ? { fixed: text } : { wrap: text }), oneshot: once, noStop: once };
}

/** The built-in template of the locale overlaid field by field with the server's override. */
export function stationTemplate(id: string, locale: string): StationTemplate | undefined {
  const base = builtIn(id, templateLocale(locale));
  const extra = overrides.get(id);
  if (!base && !extra) return undefined;
  return { ...base, ...extra };
}

export function hasTemplate(id: string, locale = 'en'): boolean {
  const t = stationTemplate(id, locale);
  return Boolean(t && (t.fixed || t.wrap));
}

/** A fixed prompt wins; else the wrap holds the text at its placeholder or after an empty line. */
export function buildPrompt(template: StationTemplate | undefined, text: string): string {
  if (template?.fixed) return template.fixed;
  const wrap = template?.wrap ?? '';
  if (wrap === '') return text;
  const at = wrap.indexOf(PLACEHOLDER);
  if (at >= 0) return wrap.slice(0, at) + text + wrap.slice(at + PLACEHOLDER.length);
  return `${wrap}\n\n${text}`;
}

function firstText(node: Record<string, unknown>, names: string[]): string {
  for (const name of names) {
    const v = asText(node[name]);
    if (v !== '') return v;
  }
  return '';
}

/** Rebuilds the override map from the game configuration (empty when it has no tree). */
export function applyStationsTree(config: unknown): void {
  const next = new Map<string, StationTemplate>();
  const walk = (nodes: unknown) => {
    for (const raw of asList(nodes)) {
      const node = asObject(raw);
      const id = asText(node.id).trim();
      const wrap = firstText(node, ['prompt_wrap', 'wrap']);
      const fixed = firstText(node, ['fixed_prompt', 'fixed']);
      if (id && (wrap || fixed)) {
        const entry: StationTemplate = {};
        if (wrap) entry.wrap = wrap;
        if (fixed) entry.fixed = fixed;
        if (typeof node.oneshot === 'boolean') entry.oneshot = node.oneshot;
        const noStop = node.no_stop ?? node.noStop;
        if (typeof noStop === 'boolean') entry.noStop = noStop;
        next.set(id, entry);
      }
      walk(node.children);
    }
  };
  walk(asObject(config).office_stations_tree);
  overrides = next;
}

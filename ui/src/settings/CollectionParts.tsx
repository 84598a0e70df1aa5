// Parts the collection pages share: the page head with its back button, the family tabs and the
// load-error line with its retry button.
import type { ComponentChildren } from 'preact';
import { translate } from '../shell/copy';

export const THEME_FAMILIES = [
  ['dark', 'shop.tab_dark'],
  ['light', 'shop.tab_light'],
  ['cartoon', 'shop.tab_cartoon'],
] as const;

export function PageHead(props: { titleKey: string; hintKey?: string; onClose: () => void; children?: ComponentChildren }) {
  return (
    <header class="panel-head">
      <div>
        <h2>{translate(props.titleKey)}</h2>
        {props.hintKey && <p class="muted small">{translate(props.hintKey)}</p>}
      </div>
      <div class="button-row">
        {props.children}
        <button type="button" class="btn secondary small" onClick={props.onClose}>
          {translate('n8n.back')}
        </button>
      </div>
    </header>
  );
}

export interface TabRowProps {
  tabs: readonly (readonly [string, string])[];
  active: string;
  onSelect: (id: string) => void;
  small?: boolean;
}

export function TabRow(props: TabRowProps) {
  return (
    <div class={`tab-row${props.small ? ' small' : ''}`} role="tablist">
      {props.tabs.map(([id, key]) => (
        <button
          type="button"
          role="tab"
          aria-selected={props.active === id}
          class={`tab${props.active === id ? ' active' : ''}`}
          data-tab={id}
          onClick={() => props.onSelect(id)}
        >
          {translate(key)}
        </button>
      ))}
    </div>
  );
}

export function LoadError(props: { error: string; onRetry?: () => void }) {
  if (!props.error) return null;
  return (
    <div class="load-error status err">
      <span>{translate('shop.status.catalog_failed', props.error)}</span>
      {props.onRetry && (
        <button type="button" class="btn secondary small" onClick={props.onRetry}>
          {translate('sync.refresh')}
        </button>
      )}
    </div>
  );
}

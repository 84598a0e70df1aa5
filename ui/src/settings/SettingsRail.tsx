import { useState } from 'preact/hooks';
import { currentLocale, translate } from '../shell/copy';
import { AboutView, initialRuntimeState, type AppUpdateProps, type RuntimeUpdateState } from './AboutView';

export interface SettingsRailProps extends AppUpdateProps {
  collapsed: boolean;
  /** The open page id, "none" when none. */
  overlay: string;
  connectorsEnabled: boolean;
  onOpenPage: (page: string) => void;
  onLocale: (locale: string) => void;
  onBack: () => void;
}

type View = 'root' | 'language' | 'mine' | 'about';

/** One rail cell; `art` names the picture of its icon (a settings-<art> class of the style sheet). */
function Cell(props: { label: string; art?: string; active?: boolean; title?: string; onClick: () => void }) {
  const classes = ['station-cell', props.art && `settings-${props.art}`, props.active && 'active'];
  return (
    <button type="button" class={classes.filter(Boolean).join(' ')} title={props.title} onClick={props.onClick}>
      {props.art && <span class="station-icon" aria-hidden="true" />}
      <span class="station-label">{props.label}</span>
    </button>
  );
}

/** The settings menu that takes the stations list's place in the rail. */
export function SettingsRail(props: SettingsRailProps) {
  const [view, setView] = useState<View>('root');
  const [runtime, setRuntime] = useState<RuntimeUpdateState>(initialRuntimeState);
  const patchRuntime = (change: (s: RuntimeUpdateState) => RuntimeUpdateState) => setRuntime(change);

  if (props.collapsed) {
    return (
      <div class="station-block settings-rail">
        <div class="station-grid util-grid">
          <Cell label="‹" title={translate('settings.back_settings')} onClick={props.onBack} />
        </div>
      </div>
    );
  }

  const pageCell = (page: string, labelKey: string) => (
    <Cell label={translate(labelKey)} art={page} active={props.overlay === page} onClick={() => props.onOpenPage(page)} />
  );
  const head = (titleKey: string, onBack: () => void) => (
    <div class="rail-head">
      <span>{translate(titleKey)}</span>
      <button type="button" class="nav-btn back" onClick={onBack}>
        {translate('stations.back_hint')}
      </button>
    </div>
  );
  const toRoot = () => setView('root');

  if (view === 'language') {
    const locale = currentLocale();
    return (
      <div class="station-block settings-rail">
        {head('settings.language', toRoot)}
        <div class="rail-inline">
          <p class="muted small">{translate('settings.language_hint')}</p>
          <div class="station-grid">
            <Cell label="繁體中文" active={locale === 'zh-TW'} onClick={() => props.onLocale('zh-TW')} />
            <Cell label="English" active={locale === 'en'} onClick={() => props.onLocale('en')} />
          </div>
        </div>
      </div>
    );
  }
  if (view === 'mine') {
    return (
      <div class="station-block settings-rail">
        {head('settings.mine', toRoot)}
        <div class="station-grid">
          {pageCell('gallery', 'settings.gallery')}
          {pageCell('titles', 'settings.gallery_titles')}
          {pageCell('theme', 'settings.theme')}
        </div>
      </div>
    );
  }
  if (view === 'about') {
    return (
      <div class="station-block settings-rail">
        {head('settings.about', toRoot)}
        <AboutView {...props} runtime={runtime} patch={patchRuntime} />
      </div>
    );
  }
  return (
    <div class="station-block settings-rail">
      {head('settings.title', props.onBack)}
      <div class="station-grid">
        <Cell label={translate('settings.language')} art="language" onClick={() => setView('language')} />
        <Cell label={translate('settings.mine')} art="mine" onClick={() => setView('mine')} />
        {props.connectorsEnabled && pageCell('connectors', 'settings.connectors')}
        {pageCell('api_keys', 'settings.api_keys')}
        {pageCell('shop', 'settings.shop')}
        <Cell label={translate('settings.about')} art="about" onClick={() => setView('about')} />
      </div>
    </div>
  );
}

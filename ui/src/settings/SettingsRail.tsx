import { useState } from 'preact/hooks';
import { translate } from '../shell/copy';

export interface SettingsRailProps {
  overlay: string;
  connectorsEnabled: boolean;
  version: string;
  locale: string;
  onOpenPage: (page: string) => void;
  onLocale: (locale: string) => void;
  onBack: () => void;
}

type View = 'root' | 'mine' | 'language' | 'about';

function Cell(props: { label: string; active?: boolean; onClick: () => void }) {
  return (
    <button type="button" class={`rail-cell${props.active ? ' active' : ''}`} onClick={props.onClick}>
      {props.label}
    </button>
  );
}

/** The rail's settings views: a list of settings, the collection, the language and the about view. */
export function SettingsRail(props: SettingsRailProps) {
  const [view, setView] = useState<View>('root');
  const open = (page: string) => () => props.onOpenPage(page);
  const back = (
    <button type="button" class="btn ghost small" onClick={() => setView('root')}>
      {translate('settings.back_settings')}
    </button>
  );
  if (view === 'language') {
    return (
      <div class="settings-rail">
        <div class="rail-head">
          <span>{translate('settings.language')}</span>
          {back}
        </div>
        <div class="rail-inline">
          <p class="muted small">{translate('settings.language_hint')}</p>
          <Cell label="繁體中文" active={props.locale === 'zh-TW'} onClick={() => props.onLocale('zh-TW')} />
          <Cell label="English" active={props.locale === 'en'} onClick={() => props.onLocale('en')} />
        </div>
      </div>
    );
  }
  if (view === 'mine') {
    return (
      <div class="settings-rail">
        <div class="rail-head">
          <span>{translate('settings.mine')}</span>
          {back}
        </div>
        <div class="rail-grid">
          <Cell label={translate('settings.gallery')} active={props.overlay === 'gallery'} onClick={open('gallery')} />
          <Cell label={translate('settings.gallery_titles')} active={props.overlay === 'titles'} onClick={open('titles')} />
          <Cell label={translate('settings.theme')} active={props.overlay === 'theme'} onClick={open('theme')} />
        </div>
      </div>
    );
  }
  if (view === 'about') {
    return (
      <div class="settings-rail">
        <div class="rail-head">
          <span>{translate('settings.about')}</span>
          {back}
        </div>
        <div class="rail-inline">
          <p class="muted small">{translate('settings.app_version', props.version)}</p>
        </div>
      </div>
    );
  }
  return (
    <div class="settings-rail">
      <div class="rail-head">
        <span>{translate('settings.title')}</span>
        <button type="button" class="btn ghost small" onClick={props.onBack}>
          {translate('stations.back_hint')}
        </button>
      </div>
      <div class="rail-grid">
        <Cell label={translate('settings.mine')} onClick={() => setView('mine')} />
        <Cell label={translate('settings.language')} onClick={() => setView('language')} />
        {props.connectorsEnabled && (
          <Cell label={translate('settings.connectors')} active={props.overlay === 'connectors'} onClick={open('connectors')} />
        )}
        <Cell label={translate('settings.api_keys')} active={props.overlay === 'api_keys'} onClick={open('api_keys')} />
        <Cell label={translate('settings.shop')} active={props.overlay === 'shop'} onClick={open('shop')} />
        <Cell label={translate('settings.about')} onClick={() => setView('about')} />
      </div>
    </div>
  );
}

// The theme page: the known themes of one family, each with its preview and an apply button. The
// themes are the built-in ones, so the page works without the backend's catalogue: a catalogue
// that did not load only leaves out its names and previews, and is not reported here.
import { findCatalogueTheme, normalizeThemeRef, themeDisplayDescription, themeDisplayName } from '../cloud/theme';
import { ThemePreview } from '../cloud/ThemePreview';
import { translate } from '../shell/copy';
import { PageHead, TabRow, THEME_FAMILIES } from './CollectionParts';
import { requireSettingsContext } from './context';

export function ThemePage() {
  const ctx = requireSettingsContext();
  const current = normalizeThemeRef(ctx.themeId) || 'default';
  return (
    <section class="panel collection-page theme-page">
      <PageHead titleKey="settings.select_theme" hintKey="settings.skin_hint" onClose={ctx.onClose} />
      <TabRow tabs={THEME_FAMILIES} active={ctx.themeFamilyTab} onSelect={ctx.setThemeFamilyTab} />
      {ctx.ownedThemes.length === 0 ? (
        <p class="muted">{translate('settings.theme_empty')}</p>
      ) : (
        <div class="collection-grid">
          {ctx.ownedThemes.map((id) => {
            const item = findCatalogueTheme(id);
            const description = themeDisplayDescription(id);
            return (
              <div class={`card theme-card${id === current ? ' current' : ''}`} data-theme={id}>
                <ThemePreview themeId={id} preview={item?.preview} image={item?.image_urls[0]} />
                <strong>{themeDisplayName(id) || id}</strong>
                {description && <span class="muted small card-desc">{description}</span>}
                <button type="button" class="btn small" disabled={id === current} onClick={() => ctx.onApplyTheme(id)}>
                  {translate('shop.apply')}
                </button>
              </div>
            );
          })}
        </div>
      )}
    </section>
  );
}

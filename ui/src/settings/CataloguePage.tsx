// The catalogue page: the catalogue's themes by family and its office objects.
import { useEffect, useRef, useState } from 'preact/hooks';
import { isCloudConfigured } from '../cloud/session';
import {
  itemDisplayDescription,
  itemDisplayName,
  loadCatalogue,
  themeFamily,
  type CatalogueItem,
} from '../cloud/theme';
import { ObjectThumbnail, ThemePreview } from '../cloud/ThemePreview';
import { errorText } from '../shell/bridge';
import { translate } from '../shell/copy';
import { LoadError, PageHead, TabRow, THEME_FAMILIES } from './CollectionParts';
import { requireSettingsContext } from './context';

const KIND_TABS = [
  ['skin', 'shop.tab_themes'],
  ['object', 'shop.tab_objects'],
] as const;

/** The items a tab shows: objects, or themes of one family. */
export function catalogueTabItems(items: CatalogueItem[], tab: string, family: string): CatalogueItem[] {
  if (tab === 'object') return items.filter((i) => i.product_kind === 'object');
  return items.filter(
    (i) => (i.product_kind === 'skin' || i.product_kind === 'theme') && themeFamily(i.skin_id || i.id) === family,
  );
}

export function CataloguePage() {
  const ctx = requireSettingsContext();
  const [items, setItems] = useState<CatalogueItem[]>([]);
  const [loading, setLoading] = useState(true);
  const [error, setError] = useState('');
  const [tab, setTab] = useState('skin');
  const [family, setFamily] = useState('light');
  const shown = useRef(true);

  const load = async () => {
    setLoading(true);
    ctx.onStatus(translate('shop.loading'), 'info');
    let failure = '';
    try {
      const result = await loadCatalogue();
      if (!shown.current) return;
      setItems(result.items);
      if (!result.ok) failure = result.error || translate('errors.check_failed');
    } catch (e) {
      failure = errorText(e) || translate('errors.check_failed');
    }
    if (!shown.current) return;
    setError(failure);
    setLoading(false);
    if (failure) ctx.onStatus(translate('shop.status.catalog_failed', failure), 'err');
    else ctx.onStatus(translate('shop.status.catalog_synced'), 'ok');
  };

  useEffect(() => {
    shown.current = true;
    load();
    return () => {
      shown.current = false;
    };
  }, []);

  const visible = catalogueTabItems(items, tab, family);
  const empty = () => {
    if (error) return <LoadError error={error} />;
    return <p class="muted">{translate(tab === 'object' ? 'shop.empty' : 'shop.empty_category')}</p>;
  };

  return (
    <section class="panel collection-page shop-page">
      <PageHead titleKey="shop.title" onClose={ctx.onClose}>
        <button
          type="button"
          class="btn small"
          title={translate('shop.sync_hint')}
          disabled={loading}
          onClick={load}
        >
          {translate('shop.sync')}
        </button>
      </PageHead>
      {!isCloudConfigured() && <p class="muted small">{translate('shop.setup_required')}</p>}
      {!loading && visible.length > 0 && <LoadError error={error} />}
      <TabRow tabs={KIND_TABS} active={tab} onSelect={setTab} />
      {tab === 'skin' && <TabRow tabs={THEME_FAMILIES} active={family} onSelect={setFamily} small />}
      {loading ? (
        <p class="muted">{translate('shop.loading')}</p>
      ) : visible.length === 0 ? (
        empty()
      ) : (
        <div class="collection-grid">
          {visible.map((item) => {
            if (item.product_kind === 'object') {
              return (
                <div class="card object-card" data-item={item.id}>
                  <ObjectThumbnail item={item} />
                  <strong>{itemDisplayName(item)}</strong>
                </div>
              );
            }
            const themeId = item.skin_id || item.id;
            const description = itemDisplayDescription(item);
            return (
              <div class="card theme-card" data-item={item.id}>
                <ThemePreview themeId={themeId} preview={item.preview} image={item.image_urls[0]} />
                <strong>{itemDisplayName(item)}</strong>
                {description && <span class="muted small card-desc">{description}</span>}
                <button type="button" class="btn small" onClick={() => ctx.onApplyTheme(themeId)}>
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

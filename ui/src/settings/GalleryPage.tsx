// The gallery: the office object catalogue of the game configuration.
import { featureFlag } from '../agents/flags';
import { officeObjects } from '../cloud/player';
import { ObjectThumbnail } from '../cloud/ThemePreview';
import { currentLocale, translate } from '../shell/copy';
import { asText, type JsonObject } from '../shell/values';
import { PageHead } from './CollectionParts';
import { requireSettingsContext } from './context';

/** The first non-empty of the locale's own name, the other language's, then the plain one. */
export function localizedName(entry: JsonObject, stem: 'name' | 'condition'): string {
  const zh = asText(entry[`${stem}_zh`]);
  const en = asText(entry[`${stem}_en`]);
  const order = currentLocale() === 'en' ? [en, zh] : [zh, en];
  return [...order, asText(entry[stem])].find((t) => t.trim() !== '') ?? '';
}

/** An object's shown name: by locale, else its id, else "#" and its position from 1. */
export function objectName(entry: JsonObject, index: number): string {
  return localizedName(entry, 'name') || asText(entry.id) || `#${index + 1}`;
}

function objectImages(entry: JsonObject): string[] {
  const id = asText(entry.object_id || entry.id).replace(/^object_/, '');
  return id && /^[a-z0-9_]+$/i.test(id) ? [`/objects/object_${id}.png`] : [];
}

export function GalleryPage() {
  const ctx = requireSettingsContext();
  const objects = officeObjects();
  const emptyText = translate('objects.empty_unlocked');
  return (
    <section class="panel collection-page gallery-page">
      <PageHead titleKey="settings.gallery" hintKey="settings.gallery_hint" onClose={ctx.onClose} />
      {featureFlag('gallery_objects', true) && (
        <>
          <h3>{translate('settings.gallery_objects')}</h3>
          <p class="muted small">{translate('objects.intro')}</p>
          {objects.length === 0 ? (
            <p class="muted">{emptyText}</p>
          ) : (
            <div class="collection-grid objects">
              {objects.map((entry, i) => (
                <div class="card object-card">
                  <ObjectThumbnail item={{ image_urls: objectImages(entry), preview: {} }} />
                  <strong>{objectName(entry, i)}</strong>
                </div>
              ))}
            </div>
          )}
        </>
      )}
    </section>
  );
}

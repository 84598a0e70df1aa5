// The titles page: one stamp per achievement, hidden ones masked until unlocked.
import { isSignedIn } from '../cloud/session';
import { achievementList, achievementSummary, achievementUnlocked } from '../cloud/player';
import { translate, translateOrEmpty } from '../shell/copy';
import { asText, type JsonObject } from '../shell/values';
import { LoadError, PageHead } from './CollectionParts';
import { requireSettingsContext } from './context';
import { localizedName } from './GalleryPage';

export function titlesStatus(): string {
  const summary = achievementSummary();
  if (!isSignedIn() || summary.requiresLogin) return translate('titles.need_login');
  if (summary.error) return translate('shop.status.catalog_failed', summary.error);
  if (!summary.fetched) return translate('titles.loading');
  if (achievementList().length === 0) return translate('shop.empty');
  return translate('titles.progress', summary.unlocked, summary.total);
}

export interface StampView {
  unlocked: boolean;
  hidden: boolean;
  category: string;
  name: string;
  detail: string;
}

export function stampView(entry: JsonObject, index: number): StampView {
  const unlocked = achievementUnlocked(entry);
  const hidden = entry.hidden === true && !unlocked;
  const category = asText(entry.category);
  const name = hidden
    ? translate('titles.hidden_name')
    : localizedName(entry, 'name') || asText(entry.title) || asText(entry.id) || `#${index + 1}`;
  return {
    unlocked,
    hidden,
    category: category ? translateOrEmpty(`titles.category.${category}`) || category : '',
    name,
    detail: hidden ? translate('titles.hidden_hint') : localizedName(entry, 'condition'),
  };
}

export function TitlesPage() {
  const ctx = requireSettingsContext();
  const stamps = achievementList().map(stampView);
  return (
    <section class="panel collection-page titles-page">
      <PageHead titleKey="settings.gallery_titles" onClose={ctx.onClose} />
      <p class="muted small">{translate('titles.intro')}</p>
      <LoadError error={ctx.loadError} onRetry={ctx.retryLoad} />
      <p class="titles-status">{titlesStatus()}</p>
      <div class="collection-grid stamps">
        {stamps.map((s) => (
          <div class={`card stamp ${s.unlocked ? 'unlocked' : 'locked'}`}>
            {s.category && <span class="stamp-category muted small">{s.category}</span>}
            <strong class="stamp-name">{s.name}</strong>
            {s.detail && <span class="muted small">{s.detail}</span>}
            <span class={`badge${s.unlocked ? ' ok' : ''}`}>{translate(s.unlocked ? 'titles.unlocked' : 'titles.locked')}</span>
          </div>
        ))}
      </div>
    </section>
  );
}

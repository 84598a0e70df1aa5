import { useEffect, useMemo, useState } from 'preact/hooks';
import { shellPage } from '../agents/pages';
import { fetchAchievements } from '../cloud/account';
import { loadShopCatalogue } from '../cloud/theme';
import { builtInThemeIds, themeFamilies } from '../cloud/theme-ids';
import { translate } from '../shell/copy';
import { asText } from '../shell/values';
import { SettingsContext, type SettingsPageContext, type StatusKind } from './context';

export interface SettingsHostProps {
  /** The open page id. */
  page: string;
  locale: string;
  themeId: string;
  composioPayload: Record<string, unknown> | null;
  onStatus: (text: string, kind: StatusKind) => void;
  onApplyTheme: (themeId: string) => void;
  onOpenShop: () => void;
  onClose: () => void;
}

/** Fills the workspace with the open settings page and gives it the settings page context. */
export function SettingsHost(props: SettingsHostProps) {
  const [revision, setRevision] = useState(0);
  const [loadError, setLoadError] = useState('');
  const [retries, setRetries] = useState(0);
  const [themeFamilyTab, setThemeFamilyTab] = useState<string>(() => themeFamilies(props.themeId)[0] ?? 'light');
  const { page, locale } = props;
  const catalogue = page === 'theme' || page === 'gallery';

  // The catalogue for the theme and collection pages, the titles for the titles page. A load
  // whose trigger changed (or whose host went) before it answered leaves the state alone.
  useEffect(() => {
    if (!catalogue && page !== 'titles') return;
    let stale = false;
    const failed = () => {
      if (!stale) setLoadError(translate('errors.check_failed'));
    };
    setLoadError('');
    if (catalogue) {
      loadShopCatalogue().then((reply) => {
        if (stale) return;
        setRevision((r) => r + 1);
        if (!reply.ok) setLoadError(asText(reply.error) || translate('errors.check_failed'));
      }, failed);
    } else {
      fetchAchievements(locale).then(() => {
        if (!stale) setRevision((r) => r + 1);
      }, failed);
    }
    return () => {
      stale = true;
    };
  }, [page, page === 'titles' ? locale : '', retries]);

  const ownedThemes = useMemo(
    () => builtInThemeIds().filter((id) => themeFamilies(id)[0] === themeFamilyTab),
    [themeFamilyTab, revision, retries],
  );

  const Panel = shellPage(page)?.Panel;
  if (!Panel) return null;
  const context: SettingsPageContext = {
    page,
    locale,
    onStatus: props.onStatus,
    onClose: props.onClose,
    onApplyTheme: props.onApplyTheme,
    onOpenShop: props.onOpenShop,
    themeId: props.themeId,
    composioPayload: props.composioPayload,
    ownedThemes,
    themeFamilyTab,
    setThemeFamilyTab,
    loadError,
    retryLoad: () => setRetries((n) => n + 1),
    revision,
  };
  return (
    <SettingsContext.Provider value={context}>
      <Panel />
    </SettingsContext.Provider>
  );
}

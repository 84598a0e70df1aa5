// The theme engine as the rest of the interface uses it: documents and ids, application to the
// page, where documents come from, and the catalogue that names them.
export { applyTheme, artAddress } from './apply-theme';
export { builtInTheme, defaultTheme } from './builtin-themes';
export {
  catalogueItems,
  findCatalogueTheme,
  itemDisplayDescription,
  itemDisplayName,
  loadCatalogue,
  loadCatalogue as loadShopCatalogue,
  themeDisplayDescription,
  themeDisplayName,
  type CatalogueItem,
  type CatalogueResult,
} from './catalogue';
export {
  applyThemeById,
  currentThemeId,
  fetchTheme,
  loadInstalledTheme,
  resolveTheme,
  showTheme,
  type StatusTone,
} from './theme-loader';
export {
  builtInThemeIds,
  KNOWN_THEME_IDS,
  normalizeThemeRef,
  sanitizeThemeId,
  themeFamilies,
  themeFamily,
  type ThemeDocument,
  type ThemeFamily,
} from './theme-ids';

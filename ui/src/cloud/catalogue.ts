// The content catalogue: themes, office objects and appearance series with names in both
// languages, preview colours and preview images. It comes from the backend's `skins` function
// and falls back to the catalogue shipped with the interface. Products of any shape are read
// member by member; nothing about them is trusted.
import { cjkPattern, currentLocale, translateOrEmpty } from '../shell/copy';
import { errorText } from '../shell/bridge';
import { asList, asObject, asText, type JsonObject } from '../shell/values';
import { callCloudFunction } from './functions';
import { themeFamily } from './theme-ids';

export interface CatalogueItem {
  id: string;
  skin_id: string;
  product_kind: string;
  name_zh: string;
  name_en: string;
  description_zh: string;
  description_en: string;
  name: string;
  description: string;
  tags: string[];
  preview: Record<string, string>;
  image_urls: string[];
}

export interface CatalogueResult {
  ok: boolean;
  items: CatalogueItem[];
  error?: string;
}

let items: CatalogueItem[] = [];
let previewBase = '';

function text(v: unknown): string {
  return v === null || v === undefined ? '' : asText(v);
}

function firstNonEmpty(...values: unknown[]): string {
  for (const v of values) {
    const t = text(v);
    if (t !== '') return t;
  }
  return '';
}

/** Localised choice between a Chinese and an English text, with a fallback. */
export function localizedChoice(zh: string, en: string, fallback: string): string {
  if (currentLocale() === 'en') {
    if (en) return en;
    return fallback && !cjkPattern.test(fallback) ? fallback : en;
  }
  return zh || fallback || en;
}

function isPublished(product: JsonObject): boolean {
  const status = product.publish_status;
  if (status === undefined || status === null || status === '') return true;
  return text(status).toLowerCase() === 'published';
}

function previewOf(product: JsonObject): JsonObject {
  for (const key of ['preview_meta', 'preview_colors', 'preview']) {
    const v = product[key];
    if (v !== undefined && v !== null) return asObject(v);
  }
  return {};
}

function kindOf(product: JsonObject): string {
  const given = firstNonEmpty(product.product_kind, product.type).toLowerCase();
  if (given) return given === 'theme' ? 'skin' : given;
  const contentId = firstNonEmpty(product.skin_id, product.id);
  if (contentId.startsWith('appearance_')) return 'appearance';
  if (contentId.startsWith('object_')) return 'object';
  return 'skin';
}

function stripPrefix(value: string, prefix: string): string {
  return value.startsWith(prefix) ? value.slice(prefix.length) : value;
}

function imageAddresses(product: JsonObject, preview: JsonObject, id: string, skinId: string, kind: string): string[] {
  const candidates: unknown[] = [];
  const objectName = firstNonEmpty(product.object_id, stripPrefix(id, 'object_'), stripPrefix(skinId, 'object_'));
  if (kind === 'object') candidates.push(`/objects/object_${objectName}.png`, `/objects/${objectName}.png`);
  candidates.push(product.preview_url, product.character_preview_url, product.image_url);
  candidates.push(preview.preview_lv1_url, preview.preview_url);
  const base = previewBase.replace(/\/$/, '');
  if (base) {
    if (kind === 'skin') candidates.push(`${base}/themes/${stripPrefix(skinId || id, 'skin_')}`);
    if (kind === 'appearance') {
      const series = firstNonEmpty(product.series_id, stripPrefix(skinId, 'appearance_'));
      if (series) candidates.push(`${base}/appearances/${series}`);
    }
    if (kind === 'object') candidates.push(`${base}/objects/object_${objectName}.png`, `${base}/objects/${objectName}`);
  }
  const kept: string[] = [];
  for (const candidate of candidates) {
    const address = text(candidate).trim();
    if (!address || kept.includes(address)) continue;
    if (/^https?:\/\//i.test(address) || address.startsWith('/')) kept.push(address);
  }
  return kept;
}

/** One product as a catalogue item; an unpublished product gets an empty id and is dropped. */
export function productToItem(raw: unknown): CatalogueItem {
  const product = asObject(raw);
  const preview = previewOf(product);
  const id = isPublished(product) ? firstNonEmpty(product.skin_id, product.id) : '';
  const skinId = firstNonEmpty(product.skin_file, product.skin_id, id).replace(/\.json$/, '');
  const kind = kindOf(product);
  const name_zh = firstNonEmpty(product.name_zh, preview.name_zh);
  const name_en = firstNonEmpty(product.name_en, preview.name_en);
  const description_zh = firstNonEmpty(product.description_zh, preview.description_zh, product.desc_zh, preview.desc_zh);
  const description_en = firstNonEmpty(product.description_en, preview.description_en, product.desc_en, preview.desc_en);
  const previewTexts: Record<string, string> = {};
  for (const [key, value] of Object.entries(preview)) previewTexts[key] = text(value);
  return {
    id,
    skin_id: skinId,
    product_kind: kind,
    name_zh,
    name_en,
    description_zh,
    description_en,
    name: localizedChoice(name_zh, name_en, firstNonEmpty(product.name, id)),
    description: localizedChoice(description_zh, description_en, text(product.description)),
    tags: [themeFamily(skinId)],
    preview: previewTexts,
    image_urls: imageAddresses(product, preview, id, skinId, kind),
  };
}

function toItems(products: unknown[]): CatalogueItem[] {
  return products.map(productToItem).filter((item) => item.id !== '');
}

/** The product list of a backend reply, wherever the reply keeps it. */
function productsOf(reply: JsonObject): unknown[] {
  for (const key of ['items', 'catalog', 'skins', 'data', 'result']) {
    const v = reply[key];
    if (v === undefined || v === null) continue;
    if (Array.isArray(v)) return v;
    const inner = asObject(v);
    for (const innerKey of ['items', 'catalog', 'skins']) {
      if (Array.isArray(inner[innerKey])) return inner[innerKey] as unknown[];
    }
    return [];
  }
  return [];
}

async function shippedCatalogue(): Promise<CatalogueItem[]> {
  try {
    const response = await fetch('/data/shop_products.json');
    if (!response.ok) return [];
    return toItems(asList(asObject(await response.json()).products));
  } catch {
    return [];
  }
}

/** Loads the catalogue and keeps it as the current list; never fails. */
export async function loadCatalogue(): Promise<CatalogueResult> {
  try {
    const reply = await callCloudFunction('skins', '/catalog', 'GET', {}, false);
    previewBase = text(reply.preview_cdn);
    if (!reply.ok) {
      items = await shippedCatalogue();
      return { ok: false, items, error: text(reply.error) || 'catalog fetch failed' };
    }
    items = toItems(productsOf(reply));
    return { ok: true, items };
  } catch (error) {
    items = await shippedCatalogue();
    return { ok: false, items, error: errorText(error) };
  }
}

export function catalogueItems(): CatalogueItem[] {
  return items;
}

export function findCatalogueTheme(themeId: string): CatalogueItem | undefined {
  const bare = stripPrefix(themeId, 'skin_');
  return items.find((item) => item.id === themeId || item.skin_id === themeId || item.id === bare || item.skin_id === bare);
}

function catalogueKey(item: CatalogueItem): string {
  return firstNonEmpty(item.skin_id, item.id).replace(/^skin_/, '').replace(/\.json$/, '');
}

function copyName(key: string): string {
  return translateOrEmpty(`shop.products.${key}.name`) || translateOrEmpty(`skin_names.${key}`);
}

function copyDescription(key: string): string {
  return translateOrEmpty(`shop.products.${key}.description`);
}

export function itemDisplayName(item: CatalogueItem): string {
  return localizedChoice(item.name_zh, item.name_en, copyName(catalogueKey(item)) || item.name);
}

export function itemDisplayDescription(item: CatalogueItem): string {
  return localizedChoice(item.description_zh, item.description_en, copyDescription(catalogueKey(item)) || item.description);
}

export function themeDisplayName(themeId: string): string {
  const item = findCatalogueTheme(themeId);
  return item ? itemDisplayName(item) : copyName(stripPrefix(themeId, 'skin_'));
}

export function themeDisplayDescription(themeId: string): string {
  const item = findCatalogueTheme(themeId);
  return item ? itemDisplayDescription(item) : copyDescription(stripPrefix(themeId, 'skin_'));
}

/** Test support: forget the loaded list. */
export function resetCatalogueForTests(): void {
  items = [];
  previewBase = '';
}

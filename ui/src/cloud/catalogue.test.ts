import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import shipped from '../../public/data/shop_products.json';
import { setLocale, translate } from '../shell/copy';
import {
  catalogueItems,
  itemDisplayName,
  loadCatalogue,
  localizedChoice,
  productToItem,
  resetCatalogueForTests,
  themeDisplayName,
} from './catalogue';
import { initCloud, resetCloudForTests } from './session';
import { fetchReply, installFakeShell, removeFakeShell } from './test-support';

const BASE = 'https://proj.supabase.co';

async function backend(answer: () => unknown) {
  installFakeShell({
    load_cloud_config: () => ({ supabase_url: BASE, supabase_publishable_key: 'pk' }),
    cloud_fetch: answer,
  });
  await initCloud();
}

beforeEach(() => {
  vi.stubGlobal(
    'fetch',
    vi.fn(async (url: string) =>
      url === '/data/shop_products.json' ? new Response(JSON.stringify(shipped)) : new Response('', { status: 404 }),
    ),
  );
  resetCloudForTests();
  resetCatalogueForTests();
  setLocale('zh-TW');
});

afterEach(() => {
  vi.unstubAllGlobals();
  removeFakeShell();
  setLocale('zh-TW');
});

describe('products as items', () => {
  it.each([
    ['no status', {}, true],
    ['null status', { publish_status: null }, true],
    ['PUBLISHED in capitals', { publish_status: 'PUBLISHED' }, true],
    ['a draft', { publish_status: 'draft' }, false],
  ])('%s is listed: %s', (_name, extra, listed) => {
    expect(productToItem({ id: 'skin_mist', ...extra }).id !== '').toBe(listed);
  });

  it.each([
    [{ id: 'object_mug' }, 'object'],
    [{ id: 'object_mug', type: 'theme' }, 'skin'],
    [{ skin_id: 'appearance_seal' }, 'appearance'],
    [{ id: 'x', product_kind: 'Object' }, 'object'],
    [{ id: 'mist' }, 'skin'],
  ])('kind of %j is %s', (product, kind) => {
    expect(productToItem(product).product_kind).toBe(kind);
  });

  it('derives ids, names, family and preview texts', () => {
    const item = productToItem({
      id: 'skin_tavern',
      skin_id: 'tavern',
      skin_file: 'tavern.json',
      name: 'Tavern',
      preview_meta: { office_bg: '1c1410', exp_bar: 7, name_zh: '酒館', desc_en: 'Warm' },
    });
    expect(item).toMatchObject({
      id: 'tavern',
      skin_id: 'tavern',
      name_zh: '酒館',
      description_en: 'Warm',
      name: '酒館',
      tags: ['dark'],
      preview: { office_bg: '1c1410', exp_bar: '7', name_zh: '酒館', desc_en: 'Warm' },
    });
  });

  it('never fails on products of any shape', () => {
    for (const product of [null, 3, 'x', [], { id: {}, name: [1], preview: 'p', preview_url: 5 }]) {
      expect(() => productToItem(product)).not.toThrow();
    }
  });
});

describe('image addresses', () => {
  it('lists the object pictures, then the preview host in order', async () => {
    await backend(() =>
      fetchReply(200, { preview_cdn: 'https://cdn.example/', items: [{ id: 'object_pen', preview_url: 'img/a.png', image_url: '/objects/pen.png' }] }),
    );
    await loadCatalogue();
    expect(catalogueItems()[0].image_urls).toEqual([
      '/objects/object_pen.png',
      '/objects/pen.png',
      'https://cdn.example/objects/object_pen.png',
      'https://cdn.example/objects/pen',
    ]);
  });

  it('names theme and appearance previews on the preview host', async () => {
    await backend(() =>
      fetchReply(200, {
        preview_cdn: 'https://cdn.example',
        items: [{ id: 'skin_mist', skin_id: 'mist' }, { id: 'appearance_seal', series_id: 'seal', character_preview_url: 'HTTPS://x/c.png' }],
      }),
    );
    await loadCatalogue();
    expect(catalogueItems().map((i) => i.image_urls)).toEqual([
      ['https://cdn.example/themes/mist'],
      ['HTTPS://x/c.png', 'https://cdn.example/appearances/seal'],
    ]);
  });
});

describe('localised texts', () => {
  it.each([
    ['en', '', 'Name', 'fallback', 'Name'],
    ['en', '中', '', 'Plain', 'Plain'],
    ['en', '中', '', '中文', ''],
    ['zh-TW', '中', 'Name', 'f', '中'],
    ['zh-TW', '', 'Name', 'f', 'f'],
    ['zh-TW', '', 'Name', '', 'Name'],
  ])('%s of (%j, %j, fallback %j) is %j', (locale, zh, en, fallback, expected) => {
    setLocale(locale);
    expect(localizedChoice(zh, en, fallback)).toBe(expected);
  });

  it('shows the copy name in English when the product only has a Chinese one', () => {
    setLocale('en');
    expect(itemDisplayName(productToItem({ id: 'object_pen', name: '原子筆' }))).toBe('Pen');
    expect(itemDisplayName(productToItem({ id: 'object_unheard_of', name: '神秘物品' }))).toBe('');
    setLocale('zh-TW');
    expect(itemDisplayName(productToItem({ id: 'object_unheard_of', name: '神秘物品' }))).toBe('神秘物品');
  });

  it('names a theme outside the catalogue from the copy tables', () => {
    setLocale('en');
    expect(themeDisplayName('skin_forest')).toBe(translate('skin_names.forest'));
  });
});

describe('loading', () => {
  it.each([
    ['items at the top', { ok: true, items: [{ id: 'a' }] }],
    ['items inside data', { ok: true, data: { items: [{ id: 'a' }] } }],
    ['a catalog list', { catalog: [{ id: 'a' }] }],
    ['skins inside result', { result: { skins: [{ id: 'a' }] } }],
  ])('finds %s', async (_name, reply) => {
    await backend(() => fetchReply(200, reply));
    expect(await loadCatalogue()).toMatchObject({ ok: true, items: [{ id: 'a' }] });
  });

  it('reads a reply without any list as empty', async () => {
    await backend(() => fetchReply(200, { data: 'nothing here' }));
    expect(await loadCatalogue()).toEqual({ ok: true, items: [] });
  });

  it('falls back to the shipped catalogue with the error when the backend is down', async () => {
    await backend(() => Promise.reject('無法連線至雲端：connection refused'));
    const result = await loadCatalogue();
    expect(result.ok).toBe(false);
    expect(result.error).toBe('無法連線至雲端：connection refused');
    const kinds = result.items.map((i) => i.product_kind);
    expect([kinds.filter((k) => k === 'skin').length, kinds.filter((k) => k === 'appearance').length]).toEqual([16, 3]);
    // One object per picture the interface ships.
    const pictures = Object.keys(import.meta.glob('../../public/objects/*.png')).map((p) => p.replace('../../public', ''));
    const objects = result.items.filter((i) => i.product_kind === 'object').map((i) => i.image_urls[0]);
    expect(objects.sort()).toEqual(pictures.sort());
  });
});

// Reads a texture atlas in the text form the rig ships: a page line, the page's settings
// ("size:2048,2048", "filter:…"), then each region's name followed by its settings
// ("bounds:x,y,w,h", optionally "rotate:…"). Older files write "xy:" and "size:" per region and
// indent the settings; both forms are read.

export interface AtlasRegion {
  name: string;
  page: AtlasPage;
  x: number;
  y: number;
  width: number;
  height: number;
  /** Degrees the region was turned on the page: 0 or 90. */
  degrees: number;
}

export interface AtlasPage {
  name: string;
  width: number;
  height: number;
  regions: AtlasRegion[];
}

export interface Atlas {
  pages: AtlasPage[];
  findRegion(name: string): AtlasRegion | undefined;
}

function numbers(value: string): number[] {
  return value.split(',').map((v) => Number(v.trim()));
}

export function parseAtlas(text: string): Atlas {
  const pages: AtlasPage[] = [];
  const byName = new Map<string, AtlasRegion>();
  let page: AtlasPage | undefined;
  let region: AtlasRegion | undefined;
  for (const raw of text.split(/\r?\n/)) {
    const line = raw.trim();
    if (!line) {
      page = undefined;
      region = undefined;
      continue;
    }
    const colon = line.indexOf(':');
    if (colon < 0) {
      if (!page) {
        page = { name: line, width: 0, height: 0, regions: [] };
        pages.push(page);
        region = undefined;
      } else {
        region = { name: line, page, x: 0, y: 0, width: 0, height: 0, degrees: 0 };
        page.regions.push(region);
        byName.set(line, region);
      }
      continue;
    }
    if (!page) throw new Error(`atlas: setting before any page: ${line}`);
    const key = line.slice(0, colon).trim();
    const value = line.slice(colon + 1).trim();
    if (!region) {
      if (key === 'size') [page.width, page.height] = numbers(value);
      continue;
    }
    if (key === 'bounds') [region.x, region.y, region.width, region.height] = numbers(value);
    else if (key === 'xy') [region.x, region.y] = numbers(value);
    else if (key === 'size') [region.width, region.height] = numbers(value);
    else if (key === 'rotate') region.degrees = value === 'true' ? 90 : value === 'false' ? 0 : Number(value);
  }
  for (const r of byName.values()) {
    if (![r.x, r.y, r.width, r.height, r.degrees].every(Number.isFinite)) throw new Error(`atlas: region ${r.name} has no usable bounds`);
  }
  return { pages, findRegion: (name) => byName.get(name) };
}

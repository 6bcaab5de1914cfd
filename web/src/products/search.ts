// Product search at the till: name, category or barcode (case-insensitive substring), or the
// exact product id. The index is built once per catalogue so a keystroke only scans strings.
import type { Product } from '../api/products';

export const ALL = '\u0000all';
export const HOT = '\u0000hot';

export interface SearchIndex {
  products: Product[];
  hay: string[];
  byCode: Map<string, Product>;
  categories: string[];
}

export function buildIndex(products: Product[]): SearchIndex {
  const sorted = [...products].filter((p) => p.active !== false);
  sorted.sort((a, b) => a.sort - b.sort || Number(a.id) - Number(b.id));
  const byCode = new Map<string, Product>();
  const categories: string[] = [];
  const seen = new Set<string>();
  const hay = sorted.map((p) => {
    if (p.barcode) byCode.set(p.barcode.toLowerCase(), p);
    if (p.category && !seen.has(p.category)) {
      seen.add(p.category);
      categories.push(p.category);
    }
    return `${p.name}\n${p.category}\n${p.barcode ?? ''}`.toLowerCase();
  });
  return { products: sorted, hay, byCode, categories };
}

// A scanned code or a typed id naming exactly one product; barcodes win over ids.
export function findExact(ix: SearchIndex, text: string): Product | undefined {
  const t = text.trim().toLowerCase();
  return ix.byCode.get(t) ?? ix.products.find((p) => p.id === t);
}

export function searchProducts(ix: SearchIndex, query: string, tab: string): Product[] {
  const q = query.trim().toLowerCase();
  const out: Product[] = [];
  for (let i = 0; i < ix.products.length; i++) {
    const p = ix.products[i];
    if (q) {
      if (!ix.hay[i].includes(q) && p.id !== q) continue;
    } else if (tab === HOT) {
      if (!p.hot) continue;
    } else if (tab !== ALL && p.category !== tab) {
      continue;
    }
    out.push(p);
  }
  return out;
}

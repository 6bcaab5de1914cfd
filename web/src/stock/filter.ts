// The stock pages' list logic, kept out of the views so it can be tested: joining stock rows to
// their products, searching and paging tens of thousands of rows, whole-piece input, and the
// differences a stocktake will write.
import type { Product } from '../api/products';
import type { StockRow, StocktakeItem } from '../api/stock';

export const PAGE_SIZE = 50;

// A stock row with what the product list adds for searching and showing it.
export interface StockEntry extends StockRow {
  barcode: string;
  category: string;
  hay: string; // lower-cased name, barcode and category, built once
}

export const isLow = (r: { qty: number; warnQty: number }) => r.warnQty > 0 && r.qty <= r.warnQty;

export function joinProducts(rows: StockRow[], products: Product[]): StockEntry[] {
  const byId = new Map(products.map((p) => [String(p.id), p]));
  return rows.map((r) => {
    const p = byId.get(String(r.productId));
    const barcode = p?.barcode ?? '';
    const category = p?.category ?? '';
    return { ...r, barcode, category, hay: `${r.name}\n${barcode}\n${category}`.toLowerCase() };
  });
}

export type StockView = 'all' | 'low' | 'out';

// Name, barcode or category (case-insensitive substring) or the exact product id.
export function filterStock(rows: StockEntry[], query: string, view: StockView): StockEntry[] {
  const q = query.trim().toLowerCase();
  return rows.filter((r) => {
    if (view === 'low' && !isLow(r)) return false;
    if (view === 'out' && r.qty > 0) return false;
    return !q || r.hay.includes(q) || String(r.productId) === q;
  });
}

export const pageCount = (n: number, size = PAGE_SIZE) => Math.max(1, Math.ceil(n / size));

export function pageOf<T>(list: T[], page: number, size = PAGE_SIZE): T[] {
  const p = Math.min(Math.max(1, page), pageCount(list.length, size));
  return list.slice((p - 1) * size, p * size);
}

// Typed pieces: digits only (a leading "-" when `signed`), at most 9 of them so the sum with a
// stored level stays exact; null for anything else, blank included.
export function parsePieces(text: string, signed = false): number | null {
  const s = text.trim();
  const re = signed ? /^[+-]?\d{1,9}$/ : /^\+?\d{1,9}$/;
  if (!re.test(s)) return null;
  const n = Number(s);
  return Object.is(n, -0) ? 0 : n;
}

// Products for a picker: an exact barcode or id first, then name, barcode or category matches.
export interface PickIndex {
  products: Product[];
  hay: string[];
}

export function pickIndex(products: Product[]): PickIndex {
  return { products, hay: products.map((p) => `${p.name}\n${p.barcode ?? ''}\n${p.category}`.toLowerCase()) };
}

export function findExactProduct(ix: PickIndex, text: string): Product | undefined {
  const t = text.trim().toLowerCase();
  if (!t) return undefined;
  return ix.products.find((p) => (p.barcode ?? '').toLowerCase() === t) ?? ix.products.find((p) => String(p.id) === t);
}

export function pickProducts(ix: PickIndex, query: string, limit = 8, skip?: (p: Product) => boolean): Product[] {
  const q = query.trim().toLowerCase();
  if (!q) return [];
  const out: Product[] = [];
  const exact = findExactProduct(ix, q);
  if (exact && !skip?.(exact)) out.push(exact);
  for (let i = 0; i < ix.products.length && out.length < limit; i++) {
    const p = ix.products[i];
    if (p === exact || skip?.(p) || !ix.hay[i].includes(q)) continue;
    out.push(p);
  }
  return out;
}

// A stocktake line as the screen shows it: the saved count, or the one being typed.
export interface CountLine extends StocktakeItem {
  typed: string | undefined; // text in the box when it differs from what is saved
  count: number | null; // the count that applies now (typed when valid, else saved)
  invalid: boolean;
  delta: number | null; // count − systemQty
}

export function countLines(items: StocktakeItem[], typed: Map<number, string>): CountLine[] {
  return items.map((it) => {
    const t = typed.get(it.productId);
    const parsed = t === undefined ? null : parsePieces(t);
    const invalid = t !== undefined && t.trim() !== '' && parsed === null;
    const count = t === undefined || invalid || t.trim() === '' ? it.actualQty : parsed;
    return { ...it, typed: t, count, invalid, delta: count === null ? null : count - it.systemQty };
  });
}

// Typed counts that change what is saved, ready to send; blanks and unreadable text are left out.
export function unsavedCounts(items: StocktakeItem[], typed: Map<number, string>) {
  const out: { productId: number; actualQty: number }[] = [];
  for (const it of items) {
    const t = typed.get(it.productId);
    if (t === undefined) continue;
    const n = parsePieces(t);
    if (n !== null && n !== it.actualQty) out.push({ productId: it.productId, actualQty: n });
  }
  return out;
}

// What closing writes into stock: every counted line whose count differs from the book level.
export const closingChanges = (items: StocktakeItem[]) =>
  items.filter((it) => it.actualQty !== null && it.actualQty !== it.systemQty);

export type CountView = 'all' | 'uncounted' | 'diff';

// The views go by what is saved, so a line does not vanish from under the finger while its
// count is being typed.
export function filterCounts(lines: CountLine[], query: string, view: CountView, codes: Map<number, string>): CountLine[] {
  const q = query.trim().toLowerCase();
  return lines.filter((l) => {
    if (view === 'uncounted' && l.actualQty !== null) return false;
    if (view === 'diff' && (l.actualQty === null || l.actualQty === l.systemQty)) return false;
    if (!q) return true;
    return (
      l.name.toLowerCase().includes(q) ||
      (codes.get(l.productId) ?? '').toLowerCase().includes(q) ||
      String(l.productId) === q
    );
  });
}

import { describe, expect, it } from 'vitest';
import type { Product } from '../api/products';
import { fromWirePurchase, toWirePurchase, type StockRow, type StocktakeItem } from '../api/stock';
import {
  closingChanges, countLines, filterCounts, filterStock, joinProducts, pageOf, pageCount, parsePieces,
  pickIndex, pickProducts, unsavedCounts,
} from './filter';

const product = (id: number, name: string, barcode = '', category = '饮品'): Product => ({
  id: String(id), name, barcode, category, price: 1, cost: 0, hot: false, active: true, sort: id, kind: 'single',
});
const row = (productId: number, name: string, qty: number, warnQty = 0): StockRow => ({
  productId, name, qty, warnQty, updatedAt: '2026-12-20 10:00:00',
});

describe('parsePieces', () => {
  it.each([
    ['12', false, 12], [' 7 ', false, 7], ['+3', false, 3], ['0', false, 0],
    ['-3', true, -3], ['-0', true, 0], ['999999999', false, 999999999],
    ['', false, null], ['-3', false, null], ['1.5', false, null], ['1e3', false, null],
    ['12a', false, null], ['1000000000', false, null], ['--1', true, null], ['١٢', false, null],
  ])('%j (signed %s) → %s', (text, signed, want) => {
    expect(parsePieces(text as string, signed as boolean)).toBe(want);
  });
});

describe('stock list', () => {
  const products = [product(1, '美式咖啡', '6801'), product(2, '拿铁', '6802', '咖啡'), product(3, 'Mineral Water', '6803')];
  const entries = joinProducts(
    [row(1, '美式咖啡', 3, 5), row(2, '拿铁', 0, 2), row(3, 'Mineral Water', 40, 10), row(9, '', 4)],
    products,
  );

  it.each([
    ['', 'all', [1, 2, 3, 9]],
    ['', 'low', [1, 2]], // at or below the alert level, and only with an alert level
    ['', 'out', [2]],
    ['water', 'all', [3]], // case-insensitive
    ['6802', 'all', [2]], // barcode
    ['咖啡', 'all', [1, 2]], // name or category
    ['9', 'all', [9]], // only its id names the deleted product
    ['6', 'low', [1, 2]],
    ['拿铁', 'out', [2]],
  ])('query %j in view %s', (q, view, want) => {
    expect(filterStock(entries, q, view as 'all').map((e) => e.productId)).toEqual(want);
  });

  it('pages a long list without losing or repeating rows', () => {
    const many = Array.from({ length: 20001 }, (_, i) => i);
    expect(pageCount(many.length)).toBe(401);
    expect(pageOf(many, 1)).toEqual(many.slice(0, 50));
    expect(pageOf(many, 401)).toEqual([20000]);
    expect(pageOf(many, 999)).toEqual([20000]); // past the end: the last page
    expect(pageOf([], 1)).toEqual([]);
    expect(pageCount(0)).toBe(1);
  });
});

describe('product picker', () => {
  const ix = pickIndex([product(12, 'Cola', '690012'), product(3, 'Cola Zero', '12'), product(4, 'Tea')]);
  it('puts an exact barcode before an id and before name matches', () => {
    expect(pickProducts(ix, '12').map((p) => p.id)).toEqual(['3', '12']);
    expect(pickProducts(ix, 'cola').map((p) => p.id)).toEqual(['12', '3']);
    expect(pickProducts(ix, '4').map((p) => p.id)).toEqual(['4']);
    expect(pickProducts(ix, '  ')).toEqual([]);
  });
  it('leaves out what the caller skips, the exact match too', () => {
    expect(pickProducts(ix, '12', 8, (p) => p.id === '3').map((p) => p.id)).toEqual(['12']);
  });
});

describe('stocktake counts', () => {
  const items: StocktakeItem[] = [
    { productId: 1, name: 'A', systemQty: 10, actualQty: null, diff: 0 },
    { productId: 2, name: 'B', systemQty: 5, actualQty: 5, diff: 0 },
    { productId: 3, name: 'C', systemQty: 8, actualQty: 6, diff: -2 },
  ];

  it('shows the typed count and its difference, else the saved one', () => {
    const typed = new Map([[1, '12'], [2, 'x'], [3, '']]);
    const lines = countLines(items, typed);
    expect(lines.map((l) => [l.count, l.delta, l.invalid])).toEqual([
      [12, 2, false],
      [5, 0, true], // unreadable: the saved count stays and the box is marked
      [6, -2, false], // blank: nothing changes
    ]);
  });

  it('sends only readable counts that change what is saved', () => {
    const typed = new Map([[1, '0'], [2, '5'], [3, '9'], [4, '1']]);
    expect(unsavedCounts(items, typed)).toEqual([
      { productId: 1, actualQty: 0 }, // zero is a count, not a blank
      { productId: 3, actualQty: 9 },
    ]);
  });

  it('writes at close only counted lines that differ from the book', () => {
    expect(closingChanges(items).map((i) => i.productId)).toEqual([3]);
  });

  it('filters by what is saved, so a line being typed stays in view', () => {
    const lines = countLines(items, new Map([[1, '3']]));
    const codes = new Map([[2, '6902']]);
    expect(filterCounts(lines, '', 'uncounted', codes).map((l) => l.productId)).toEqual([1]);
    expect(filterCounts(lines, '', 'diff', codes).map((l) => l.productId)).toEqual([3]);
    expect(filterCounts(lines, '6902', 'all', codes).map((l) => l.productId)).toEqual([2]);
    expect(filterCounts(lines, 'c', 'all', codes).map((l) => l.productId)).toEqual([3]);
  });
});

describe('purchase amounts', () => {
  it('come in as fen and are shown in yuan', () => {
    const p = fromWirePurchase({
      id: 5, supplier: 'S', note: '', operator: 'admin', totalCost: 12345, createdAt: '',
      items: [{ productId: 1, name: 'A', qty: 3, unitCost: 4115, amount: 12345 }],
    });
    expect(p.totalCost).toBe(123.45);
    expect(p.items?.[0]).toMatchObject({ unitCost: 41.15, amount: 123.45 });
    expect(fromWirePurchase({ ...p, totalCost: 0, items: null }).items).toBeNull();
  });
  it('go out as whole fen', () => {
    const body = toWirePurchase({ supplier: 'S', note: '', operator: 'a', items: [{ productId: '7', qty: 2, unitCost: 1.005 }] });
    expect(body.items).toEqual([{ productId: 7, qty: 2, unitCost: 101 }]);
  });
});

import { describe, expect, it } from 'vitest';
import type { Product } from '../api/products';
import {
  applyImportResult, buildListIndex, bundleForm, bundleParts, bundleProblem, filterProducts, importRows, labelBatches,
  lineCostMinor, NO_CATEGORY, PAGE_SIZE, pageCount, pageOf, parseCSV, parseLossBp, parseMilli, recipeLines, templateCSV,
  type BundleForm,
} from './model';

const product = (id: number, over: Partial<Product> = {}): Product => ({
  id: String(id), name: `P${id}`, category: '', price: 10, cost: 2, hot: false, active: true, sort: id, kind: 'single', ...over,
});

describe('the product list', () => {
  const ix = buildListIndex([
    product(3, { name: 'Latte', category: 'Coffee', barcode: '6900000000017', sort: 1 }),
    product(1, { name: '珍珠奶茶', category: '奶茶', sort: 2 }),
    product(2, { name: 'Water', category: '', active: false, sort: 2 }),
    product(12, { name: 'Cake', category: 'Bakery', sort: 0 }),
  ]);
  const ids = (f: Partial<Parameters<typeof filterProducts>[1]>) =>
    filterProducts(ix, { text: '', category: '', status: 'all', ...f }).map((p) => p.id);

  it.each([
    ['no filter, in sort then id order', {}, ['12', '3', '1', '2']],
    ['name, any case', { text: 'LAT' }, ['3']],
    ['barcode part', { text: '0000001' }, ['3']],
    ['category text', { text: 'bakery' }, ['12']],
    ['exact id, not a part of one (12 holds a 2)', { text: '2' }, ['2']],
    ['on sale only', { status: 'on' as const }, ['12', '3', '1']],
    ['off sale only', { status: 'off' as const }, ['2']],
    ['one category', { category: '奶茶' }, ['1']],
    ['without a category', { category: NO_CATEGORY }, ['2']],
    ['filters together', { text: 'a', status: 'on' as const, category: 'Coffee' }, ['3']],
  ])('%s', (_name, f, want) => {
    expect(ids(f)).toEqual(want);
  });

  it('pages 20,000 rows fifty at a time, the last page holding the rest', () => {
    const list = Array.from({ length: 20_001 }, (_, i) => i);
    expect(pageCount(list.length)).toBe(401);
    expect(pageCount(0)).toBe(1);
    expect(pageOf(list, 1)).toHaveLength(PAGE_SIZE);
    expect(pageOf(list, 2)[0]).toBe(50);
    expect(pageOf(list, 401)).toEqual([20_000]);
  });
});

describe('set meal parts', () => {
  it('reads fixed parts and option groups, and numbers the groups again on save', () => {
    const form = bundleForm([
      { componentId: '7', name: 'Fries', qty: 1, groupId: 0 },
      { componentId: '8', name: 'Cola', qty: 1, groupId: 5 },
      { componentId: '9', name: 'Tea', qty: 1, groupId: 5 },
      { componentId: '10', name: 'Pie', qty: 2, groupId: 3 },
      { componentId: '11', name: 'Ice cream', qty: 1, groupId: 3 },
    ]);
    expect(form.fixed.map((r) => r.componentId)).toEqual([7]);
    expect(form.groups.map((g) => g.map((r) => r.componentId))).toEqual([[10, 11], [8, 9]]);
    form.groups.shift(); // the first group removed: the other becomes group 1
    form.groups[0].push({ componentId: 0, name: '', qty: 1 }); // a row never picked is not sent
    expect(bundleParts(form)).toEqual([
      { componentId: 7, qty: 1, groupId: 0 },
      { componentId: 8, qty: 1, groupId: 1 },
      { componentId: 9, qty: 1, groupId: 1 },
    ]);
  });

  const row = (componentId: number, qty = 1) => ({ componentId, name: '', qty });
  it.each<[string, BundleForm, string]>([
    ['a fixed part and a group of two', { fixed: [row(1)], groups: [[row(2), row(3)]] }, ''],
    ['nothing in it', { fixed: [], groups: [] }, 'prod.errNoParts'],
    ['a row without a product', { fixed: [row(0)], groups: [] }, 'prod.errPickPart'],
    ['a quantity of 0', { fixed: [row(1, 0)], groups: [] }, 'prod.errPartQty'],
    ['a fractional quantity', { fixed: [row(1, 1.5)], groups: [] }, 'prod.errPartQty'],
    ['itself as a part', { fixed: [row(4)], groups: [] }, 'prod.errSelfPart'],
    // parts are keyed by product: a second row of one product would be refused by the store
    ['one product fixed and as an option', { fixed: [row(1)], groups: [[row(1), row(2)]] }, 'prod.errDupPart'],
    ['one product in two groups', { fixed: [], groups: [[row(1), row(2)], [row(3), row(1)]] }, 'prod.errDupPart'],
    ['a group with one option', { fixed: [row(1)], groups: [[row(2)]] }, 'prod.errGroupSize'],
  ])('%s', (_name, form, want) => {
    expect(bundleProblem(form, '4')).toBe(want);
  });
});

describe('recipes', () => {
  it.each([
    ['1', 1000], ['0.25', 250], ['.5', 500], [' 2.125 ', 2125], ['1.005', 1005],
    ['0', null], ['0.0001', null], ['-1', null], ['1,5', null], ['', null], ['abc', null],
  ])('quantity %j reads as %j thousandths', (text, want) => {
    expect(parseMilli(text)).toBe(want);
  });

  it.each([
    ['', 0], ['5', 500], ['2.5', 250], ['0.01', 1], ['50', 5000], ['50.01', null], ['120', null], ['-1', null], ['1.234', null],
  ])('loss %j %% reads as %j basis points', (text, want) => {
    expect(parseLossBp(text)).toBe(want);
  });

  it('rounds each line up to a whole fen and does not lose precision on large amounts', () => {
    expect(lineCostMinor(1000, 250, 0)).toBe(250); // exact
    expect(lineCostMinor(333, 1000, 500)).toBe(350); // 349.65 → 350
    expect(lineCostMinor(1, 1, 0)).toBe(1); // a thousandth of a fen still costs one
    expect(lineCostMinor(0, 5000, 5000)).toBe(0);
    expect(lineCostMinor(9_000_000_000_000, 3000, 5000)).toBe(40_500_000_000_000);
  });

  it('turns the form into lines or names the first problem', () => {
    const r = (componentId: number, qty: string, loss = '') => ({ componentId, name: '', qty, loss });
    expect(recipeLines([r(5, '0.2', '10'), r(6, '1')], '9')).toEqual([
      { componentId: 5, qtyMilli: 200, lossBp: 1000 },
      { componentId: 6, qtyMilli: 1000, lossBp: 0 },
    ]);
    expect(recipeLines([r(0, '1')])).toBe('recipe.errPick');
    expect(recipeLines([r(9, '1')], '9')).toBe('recipe.errSelf');
    expect(recipeLines([r(5, '0')])).toBe('recipe.errQty');
    expect(recipeLines([r(5, '1', '60')])).toBe('recipe.errLoss');
    expect(recipeLines([])).toEqual([]);
  });
});

describe('CSV', () => {
  it('reads quotes, doubled quotes, line breaks in fields, CRLF, a byte-order mark and blank lines', () => {
    const text = '\uFEFF名称,条码\r\n"Tea, green","12"\r\n\r\n"Say ""hi""",\n"two\r\nlines",x\n,\n';
    expect(parseCSV(text)).toEqual([
      ['名称', '条码'],
      ['Tea, green', '12'],
      ['Say "hi"', ''],
      ['two\nlines', 'x'],
      ['', ''],
    ]);
  });

  it('numbers data rows as the server does: the header is 1, blank lines do not count', () => {
    const rows = importRows('h1,h2\n\na,1\n\n\nb,2\n');
    expect(rows.map((r) => [r.line, r.cells[0]])).toEqual([[2, 'a'], [3, 'b']]);
    expect(importRows('only a header\n')).toEqual([]);
  });

  it('marks the rows the server names as refused and the others as taken', () => {
    const rows = importRows('h\na\nb\nc\n');
    const out = applyImportResult(rows, [{ line: 3, message: '条码 1 已存在' }]);
    expect(out.map((r) => [r.line, r.done, r.message])).toEqual([
      [2, true, undefined],
      [3, false, '条码 1 已存在'],
      [4, true, undefined],
    ]);
  });

  it('offers a template that reads back as the six-column header and valid rows', () => {
    const recs = parseCSV(templateCSV());
    expect(recs[0]).toEqual(['名称', '条码', '类目', '售价', '成本', '热销']);
    expect(recs.length).toBeGreaterThan(1);
    for (const r of recs.slice(1)) {
      expect(r).toHaveLength(6);
      expect(Number(r[3])).toBeGreaterThan(0);
      expect(['是', '否']).toContain(r[5]);
    }
  });
});

describe('shelf labels', () => {
  it('sends products wanting the same number of copies together, copies kept within 1–20', () => {
    const copies = new Map([['5', 2], ['6', 1], ['7', 2], ['8', 25], ['9', 0]]);
    expect(labelBatches(copies)).toEqual([
      { qty: 2, productIds: [5, 7] },
      { qty: 1, productIds: [6, 9] },
      { qty: 20, productIds: [8] },
    ]);
  });
});

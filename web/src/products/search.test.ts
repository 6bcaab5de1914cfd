import { describe, expect, it } from 'vitest';
import type { Product } from '../api/products';
import { ALL, HOT, buildIndex, findExact, searchProducts } from './search';

const p = (id: string, name: string, category: string, extra: Partial<Product> = {}): Product => ({
  id, name, category, price: 1, cost: 0, hot: false, active: true, sort: Number(id), kind: 'single', ...extra,
});
const ix = buildIndex([
  p('1', 'Latte', '咖啡', { barcode: '6901234567890', hot: true }),
  p('10', '珍珠奶茶', '奶茶'),
  p('11', 'Iced LATTE', '咖啡'),
  p('12', '旧品', '奶茶', { active: false }),
]);
const ids = (list: Product[]) => list.map((x) => x.id);

describe('till search', () => {
  it.each([
    ['latte', ['1', '11']], // name, any case
    ['奶茶', ['10']], // category; the product off sale is not offered
    ['4567', ['1']], // part of a barcode
    ['1', ['1']], // an exact id, not every id containing the digit
    ['none', []],
  ])('"%s" finds %j', (q, want) => expect(ids(searchProducts(ix, q, ALL))).toEqual(want));

  it('tabs filter only while nothing is typed', () => {
    expect(ids(searchProducts(ix, '', HOT))).toEqual(['1']);
    expect(ids(searchProducts(ix, '', '奶茶'))).toEqual(['10']);
    expect(ids(searchProducts(ix, 'latte', '奶茶'))).toEqual(['1', '11']);
    expect(ix.categories).toEqual(['咖啡', '奶茶']);
  });

  it('a scanned barcode or an exact id names one product', () => {
    expect(findExact(ix, ' 6901234567890 ')?.id).toBe('1');
    expect(findExact(ix, '11')?.id).toBe('11');
    expect(findExact(ix, '690123')).toBeUndefined();
  });
});

import { describe, expect, it } from 'vitest';
import type { Product } from '../api/products';
import { CART_KEY, amountDue, createCart, lineKey, optionGroups, persistCart, roundOff, toLineInputs } from './cart';

const tea: Product = { id: '1', name: '珍珠奶茶', category: '奶茶', price: 13, cost: 0, hot: true, active: true, sort: 1, kind: 'single' };
const combo: Product = {
  id: '9', name: '双人套餐', category: '套餐', price: 39.9, cost: 0, hot: false, active: true, sort: 2, kind: 'bundle',
  bundle: [
    { componentId: '20', name: '汉堡', qty: 2, groupId: 0 },
    { componentId: '21', name: '可乐', qty: 1, groupId: 1 },
    { componentId: '22', name: '雪碧', qty: 1, groupId: 1 },
    { componentId: '23', name: '薯条', qty: 1, groupId: 2 },
    { componentId: '24', name: '鸡块', qty: 1, groupId: 2 },
  ],
};
const cola = { groupId: 1, componentId: 21, name: '可乐' };
const sprite = { groupId: 1, componentId: 22, name: '雪碧' };
const fries = { groupId: 2, componentId: 23, name: '薯条' };

describe('cart lines', () => {
  it('a bundle is one line per set of choices, whatever order they were picked in', () => {
    const cart = createCart();
    cart.add(combo, [cola, fries]);
    cart.add(combo, [fries, cola]);
    cart.add(combo, [sprite, fries]);
    cart.add(tea);
    cart.add(tea);
    expect(cart.state.lines.map((l) => [l.key, l.qty])).toEqual([
      ['9|1:21,2:23', 2],
      ['9|1:22,2:23', 1],
      ['1', 2],
    ]);
    expect(lineKey('9', [fries, cola])).toBe(lineKey('9', [cola, fries]));
  });

  it('lists only the groups with alternatives, each with its options', () => {
    expect(optionGroups(combo)).toEqual([
      { groupId: 1, options: [{ componentId: 21, name: '可乐', qty: 1 }, { componentId: 22, name: '雪碧', qty: 1 }] },
      { groupId: 2, options: [{ componentId: 23, name: '薯条', qty: 1 }, { componentId: 24, name: '鸡块', qty: 1 }] },
    ]);
  });

  it('a line taken down to 0 goes', () => {
    const cart = createCart();
    const l = cart.add(tea);
    cart.changeQty(l.key, 1);
    cart.changeQty(l.key, -2);
    expect(cart.state.lines).toEqual([]);
  });

  it('totals in whole fen', () => {
    const cart = createCart();
    cart.add(combo, [cola, fries]);
    cart.add({ ...tea, id: '2', price: 0.1 });
    cart.add({ ...tea, id: '3', price: 0.2 });
    expect(cart.totalMinor()).toBe(3990 + 10 + 20);
    expect(cart.count()).toBe(3);
  });
});

describe('price change', () => {
  it.each([
    ['10', 1000, true],
    ['12.345', 1235, true],
    [' 9.9 ', 990, true],
    ['0', 1300, false],
    ['-3', 1300, false],
    ['0.001', 1300, false],
    ['abc', 1300, false],
    ['', 1300, false],
  ])('"%s" gives %s fen (accepted: %s)', (text, fen, ok) => {
    const cart = createCart();
    const l = cart.add(tea);
    expect(cart.setPrice(l.key, text)).toBe(ok);
    expect(cart.state.lines[0].priceMinor).toBe(fen);
  });

  it('sends a price only when it differs from the list price', () => {
    const cart = createCart();
    const a = cart.add(tea);
    const b = cart.add(combo, [sprite, fries]);
    cart.setPrice(a.key, '13.00'); // the list price again
    cart.setPrice(b.key, '35');
    expect(toLineInputs(cart.state.lines)).toEqual([
      { productId: '1', qty: 1 },
      { productId: '9', qty: 1, priceMinor: 3500, choices: [{ groupId: 1, componentId: 22 }, { groupId: 2, componentId: 23 }] },
    ]);
  });
});

describe('amount due', () => {
  it.each([
    ['none', 1234, 0],
    ['jiao', 1234, 4],
    ['yuan', 1234, 34],
    ['other', 1234, 0],
  ])('round-off %s of %s is %s', (mode, net, off) => expect(roundOff(net, mode)).toBe(off));

  it('takes the discount, then the member percent (truncated), then the rounding', () => {
    // 100.00 − 10.00 = 90.00; 3 % of 9000 = 270; 8730 under "yuan" drops 30.
    expect(amountDue(10000, 1000, 3, 'yuan')).toEqual({ memberDiscount: 270, roundOff: 30, payable: 8700 });
    expect(amountDue(33, 0, 2, 'none')).toEqual({ memberDiscount: 0, roundOff: 0, payable: 33 });
    expect(amountDue(1000, 0, 100, 'none').memberDiscount).toBe(0);
  });
});

describe('a cart kept in the browser', () => {
  class Memory {
    data = new Map<string, string>();
    getItem(k: string) { return this.data.get(k) ?? null; }
    setItem(k: string, v: string) { this.data.set(k, v); }
    removeItem(k: string) { this.data.delete(k); }
  }

  it('keeps one payment key until the cart changes', () => {
    const cart = createCart();
    cart.add(tea);
    const key = cart.payKey();
    expect(cart.payKey()).toBe(key);
    const changes: [string, () => void][] = [
      ['add', () => cart.add(tea)],
      ['quantity', () => cart.changeQty(cart.last().key, -1)],
      ['price', () => cart.setPrice(cart.last().key, '9.9')],
      ['set quantity', () => cart.setQty(cart.last().key, 4)],
    ];
    let last = key;
    for (const [what, change] of changes) {
      change();
      const next = cart.payKey();
      expect(next, what).not.toBe(last);
      last = next;
    }
    // The same price again changes nothing, so the key stays.
    cart.setPrice(cart.last().key, '9.9');
    expect(cart.payKey()).toBe(last);
  });

  it('restores lines and key after a reload, and drops what it did not write', () => {
    const store = new Memory() as unknown as Storage;
    const first = createCart();
    persistCart(first, store);
    first.add(combo, [cola, fries], 2);
    const key = first.payKey();

    const second = createCart();
    persistCart(second, store);
    expect(second.state.lines.map((l) => [l.key, l.qty])).toEqual([['9|1:21,2:23', 2]]);
    expect(second.payKey()).toBe(key);
    second.clear();
    expect(store.getItem(CART_KEY)).toBeNull();

    for (const text of ['{', 'null', '{"lines":[{"key":"1","qty":-1}]}', '{"lines":"x"}']) {
      store.setItem(CART_KEY, text);
      const c = createCart();
      persistCart(c, store);
      expect(c.state.lines, text).toEqual([]);
    }
    // One bad line among good ones: the good ones stay, the key does not (the cart changed).
    const good = { key: '1', productId: '1', name: '珍珠奶茶', listPriceMinor: 1300, priceMinor: 1300, qty: 1, choices: [] };
    store.setItem(CART_KEY, JSON.stringify({ payKey: 'k', lines: [good, { key: 2 }] }));
    const mixed = createCart();
    persistCart(mixed, store);
    expect(mixed.state.lines).toEqual([good]);
    expect(mixed.payKey()).not.toBe('k');
  });

  it('charges a kept line at the price the catalogue has now, unless it was changed by hand', () => {
    const cart = createCart();
    cart.add(tea);
    cart.add(combo, [cola, fries]);
    cart.setPrice('9|1:21,2:23', '30');
    cart.reprice([{ ...tea, price: 14 }, { ...combo, price: 42 }]);
    expect(cart.state.lines.map((l) => [l.listPriceMinor, l.priceMinor])).toEqual([[1400, 1400], [4200, 3000]]);
  });
});

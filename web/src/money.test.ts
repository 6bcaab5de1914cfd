import { describe, expect, it } from 'vitest';
import { formatMinor, formatYuan, fromMinorFields, parseYuan, serverMinor, toMinor } from './money';

describe('yuan to fen as the server rounds', () => {
  it.each([
    [12.345, 1235], // 1234.5 exactly
    [1.005, 100], // 100.49999… in binary, unlike toMinor
    [0.004, 0],
    [-0.005, -1], // halves away from zero on both sides
    [-12.345, -1235],
  ])('%s yuan is %s fen', (yuan, fen) => expect(serverMinor(yuan)).toBe(fen));
});

describe('yuan to fen', () => {
  it.each([
    [12.3, 1230],
    [0.1 + 0.2, 30],
    [1.005, 101], // 100.49999… in binary; rounds as written
    [19.99, 1999],
    [0.01, 1],
    [-5.5, -550],
    [100000, 10000000],
  ])('%s yuan is %s fen', (yuan, fen) => expect(toMinor(yuan)).toBe(fen));

  it('refuses what is not a number', () => {
    expect(toMinor(Number.NaN)).toBeNaN();
    expect(toMinor(Infinity)).toBeNaN();
  });
});

describe('typed amounts', () => {
  it.each([
    ['12', 1200],
    [' 12.5 ', 1250],
    ['12.30', 1230],
    ['0.07', 7],
    ['.5', 50],
    ['0', 0],
  ])('"%s" is %s fen', (text, fen) => expect(parseYuan(text)).toBe(fen));

  it.each(['', 'abc', '1.234', '1.2.3', '-1', '1e3', '12,5'])('"%s" is refused', (text) =>
    expect(parseYuan(text)).toBeNull(),
  );
});

describe('showing money', () => {
  it.each([
    [1230, '￥', '￥12.30'],
    [5, '', '0.05'],
    [-550, '￥', '-￥5.50'],
    [0, '$', '$0.00'],
  ])('%s fen with "%s" reads %s', (fen, sym, text) => expect(formatMinor(fen, sym)).toBe(text));

  it('formats yuan that carry binary noise', () => expect(formatYuan(0.1 + 0.2)).toBe('0.30'));
});

describe('incoming Minor fields', () => {
  it('become yuan without the suffix, at every depth, and nothing else changes', () => {
    const order = fromMinorFields<Record<string, unknown>>({
      orderNo: 'L20261220-0001',
      payableMinor: 1230,
      pointsEarned: 12,
      items: [{ productId: '7', priceMinor: 615, qty: 2 }],
      payments: [{ method: 'cash', amountMinor: 1230 }],
      Minor: 5,
    });
    expect(order).toEqual({
      orderNo: 'L20261220-0001',
      payable: 12.3,
      pointsEarned: 12,
      items: [{ productId: '7', price: 6.15, qty: 2 }],
      payments: [{ method: 'cash', amount: 12.3 }],
      Minor: 5,
    });
  });
});

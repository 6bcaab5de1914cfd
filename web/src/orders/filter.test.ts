import { describe, expect, it } from 'vitest';
import type { Order } from '../api/orders';
import { bizDate, expiringSoon, matches, type OrderFilter } from './filter';

const order = (o: Partial<Order>): Order =>
  ({ orderNo: 'L20261220-0001', bizDate: '20261220', status: 'paid', operator: '店长', items: [], createdAt: '2026-12-20 10:00:00', payable: 1, ...o }) as Order;
const f = (x: Partial<OrderFilter>): OrderFilter => ({ range: 'all', custom: '', method: '', operator: '', text: '', ...x });

describe('orders filter', () => {
  it('counts the small hours as the day before', () => {
    expect(bizDate(new Date(2026, 11, 21, 3, 59, 59))).toBe('20261220');
    expect(bizDate(new Date(2026, 11, 21, 4, 0, 0))).toBe('20261221');
    expect(bizDate(new Date(2027, 0, 1, 1, 0, 0))).toBe('20261231');
  });

  it.each([
    ['today', '20261220', true],
    ['today', '20261219', false],
    ['yesterday', '20261219', true],
    ['week', '20261214', true],
    ['week', '20261213', false],
  ] as const)('%s takes business date %s: %s', (range, d, want) => {
    const now = new Date(2026, 11, 21, 2, 0, 0); // still the 20th
    expect(matches(order({ bizDate: d }), f({ range }), now, () => undefined)).toBe(want);
  });

  it('filters by custom day, cashier, method and text', () => {
    const now = new Date(2026, 11, 20, 12);
    const o = order({ tableName: 'A3', items: [{ name: '珍珠奶茶' } as Order['items'] extends (infer T)[] | null ? T : never] });
    expect(matches(o, f({ range: 'custom', custom: '2026-12-20' }), now, () => undefined)).toBe(true);
    expect(matches(o, f({ range: 'custom', custom: '2026-12-19' }), now, () => undefined)).toBe(false);
    expect(matches(o, f({ operator: '小王' }), now, () => undefined)).toBe(false);
    expect(matches(o, f({ method: 'wechat' }), now, () => ['cash'])).toBe(false);
    expect(matches(o, f({ method: 'cash' }), now, () => ['cash'])).toBe(true);
    expect(matches(o, f({ text: '奶茶' }), now, () => undefined)).toBe(true);
    expect(matches(o, f({ text: 'a3' }), now, () => undefined)).toBe(true);
    expect(matches(o, f({ text: '咖啡' }), now, () => undefined)).toBe(false);
  });

  it('warns of counter orders held close to their cancellation', () => {
    const now = new Date(2026, 11, 20, 10, 30, 0);
    const held = [
      order({ orderNo: 'a', status: 'held', heldAt: '2026-12-20 10:04:00' }), // 4 min left
      order({ orderNo: 'b', status: 'held', heldAt: '2026-12-20 10:20:00' }), // 20 min left
      order({ orderNo: 'c', status: 'held', heldAt: '2026-12-20 09:00:00', tableName: 'A1' }), // tables wait
      order({ orderNo: 'd', status: 'paid', heldAt: '2026-12-20 09:00:00' }),
    ];
    expect(expiringSoon(held, 30, now).map((o) => o.orderNo)).toEqual(['a']);
    expect(expiringSoon(held, 0, now)).toEqual([]);
  });
});

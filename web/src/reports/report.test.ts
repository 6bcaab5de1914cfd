import { describe, expect, it } from 'vitest';
import { addDays, auditDetail, mapLimited, monthDays, niceMax } from './report';

describe('report dates', () => {
  it.each([
    ['20261220', -7, '20261213'],
    ['20260301', -1, '20260228'],
    ['20240301', -1, '20240229'],
    ['20261231', 1, '20270101'],
    ['20260329', -7, '20260322'], // across a daylight-saving change in zones that have one
  ])('%s %+d days is %s', (biz, n, want) => {
    expect(addDays(biz, n)).toBe(want);
  });

  it('lists a month up to the given day and none of a month not begun', () => {
    expect(monthDays('2024-02', '20991231')).toHaveLength(29);
    expect(monthDays('2026-12', '20261203')).toEqual(['20261201', '20261202', '20261203']);
    expect(monthDays('2027-01', '20261220')).toEqual([]);
    expect(monthDays('2026-13', '20991231')).toEqual([]);
  });
});

describe('niceMax', () => {
  it.each([
    [0, 1],
    [-5, 1],
    [0.3, 0.5],
    [7, 10],
    [10, 10],
    [12, 20],
    [21, 25],
    [36, 50],
    [120, 200],
    [999.99, 1000],
  ])('%d → %d', (max, want) => {
    expect(niceMax(max)).toBeCloseTo(want, 9);
  });
});

describe('mapLimited', () => {
  it('keeps the order of the inputs and never runs more than the limit at once', async () => {
    let running = 0;
    let peak = 0;
    const out = await mapLimited([5, 1, 4, 2, 3], 2, async (n) => {
      running++;
      peak = Math.max(peak, running);
      await new Promise((r) => setTimeout(r, n));
      running--;
      return n * 10;
    });
    expect(out).toEqual([50, 10, 40, 20, 30]);
    expect(peak).toBe(2);
  });
});

describe('auditDetail', () => {
  it.each([
    ['price_override', '1800->1500', '￥18.00 → ￥15.00'],
    ['price_override', 'odd text', 'odd text'],
    ['setting_change', 'perm_refund_cashier:  -> false', 'perm_refund_cashier: (empty) → false'],
    ['setting_change', 'receipt_footer: a -> b -> c', 'receipt_footer: a -> b → c'],
    ['purchase', '进货#3 +5，进价 250 分', '进货#3 +5，进价 ￥2.50'],
    ['void', '顾客取消', '顾客取消'],
  ])('%s "%s"', (action, detail, want) => {
    expect(auditDetail(action, detail, '￥', '(empty)')).toBe(want);
  });
});

import { describe, expect, it } from 'vitest';
import {
  changedKeys,
  checkBonusRules,
  checkTiers,
  formatStamp,
  formatBonusRules,
  formatTiers,
  maxChars,
  parseBonusRules,
  parseTiers,
  percent,
  refusedKey,
  wholeAtLeast,
} from './forms';

describe('changedKeys', () => {
  it('sends only what differs, treating a missing key as empty', () => {
    const saved = { shop_name: 'A', shop_phone: '', tax_rate: '0' };
    expect(changedKeys(saved, { shop_name: 'A', shop_phone: '', tax_rate: '6' })).toEqual({ tax_rate: '6' });
    expect(changedKeys(saved, { receipt_footer: '' })).toEqual({});
    expect(changedKeys(saved, { receipt_footer: 'x' })).toEqual({ receipt_footer: 'x' });
  });
});

describe('refusedKey', () => {
  it('finds the key the server refused', () => {
    expect(refusedKey('不支持的配置项：foo')).toBe('foo');
    expect(refusedKey('保存失败')).toBeNull();
  });
});

describe('field checks', () => {
  it.each([
    [wholeAtLeast(1), '1', null],
    [wholeAtLeast(1), '0', { key: 'set.err.wholeMin1' }],
    [wholeAtLeast(1), '1.5', { key: 'set.err.wholeMin1' }],
    [wholeAtLeast(1), 'abc', { key: 'set.err.wholeMin1' }],
    [wholeAtLeast(0), '0', null],
    [wholeAtLeast(0), '-1', { key: 'set.err.whole' }],
    [percent, '6', null],
    [percent, '13.5', null],
    [percent, '101', { key: 'set.err.percent' }],
    [percent, '', { key: 'set.err.percent' }],
    // Characters, not UTF-16 units: a shop name may hold characters outside the BMP.
    [maxChars(3), '沪上茶', null],
    [maxChars(3), '沪上茶铺', { key: 'set.err.tooLong', n: 3 }],
    [maxChars(2), '𠀋𠀋', null],
  ])('%#: %s', (check, value, want) => {
    expect(check(value as string)).toEqual(want);
  });
});

describe('member tiers', () => {
  const text = '0:普通会员:0:1,1000:银卡会员:2:2,5000:金卡会员:5:3';

  it('read as rows and written back unchanged', () => {
    const rows = parseTiers(text);
    expect(rows).toHaveLength(3);
    expect(rows[1]).toEqual({ threshold: '1000', name: '银卡会员', discount: '2', multiplier: '2' });
    expect(formatTiers(rows)).toBe(text);
  });

  it('drop pieces the server would skip and trim the rest', () => {
    expect(parseTiers(' 0 : A : 0 : 1 ,bad,1:2:3')).toEqual([{ threshold: '0', name: 'A', discount: '0', multiplier: '1' }]);
    expect(parseTiers('')).toEqual([]);
  });

  it.each([
    [{ threshold: '1.5', name: 'A', discount: '0', multiplier: '1' }, 'set.err.tierThreshold'],
    [{ threshold: '10', name: '', discount: '0', multiplier: '1' }, 'set.err.tierName'],
    [{ threshold: '10', name: 'A,B', discount: '0', multiplier: '1' }, 'set.err.tierName'],
    [{ threshold: '10', name: 'A', discount: '120', multiplier: '1' }, 'set.err.tierDiscount'],
    [{ threshold: '10', name: 'A', discount: '5', multiplier: '0' }, 'set.err.tierMultiplier'],
  ])('name the wrong row: %o', (bad, key) => {
    const ok = { threshold: '0', name: 'Base', discount: '0', multiplier: '1' };
    expect(checkTiers([ok, bad])).toEqual({ row: 1, key });
    expect(checkTiers([ok])).toBeNull();
  });
});

describe('top-up bonus rules', () => {
  it('round-trip and refuse amounts the server would ignore', () => {
    const rows = parseBonusRules('500:50, 1000:150');
    expect(rows).toEqual([
      { threshold: '500', bonus: '50' },
      { threshold: '1000', bonus: '150' },
    ]);
    expect(formatBonusRules(rows)).toBe('500:50,1000:150');
    expect(checkBonusRules(rows)).toBeNull();
    expect(checkBonusRules([...rows, { threshold: '0', bonus: '5' }])).toEqual({ row: 2, key: 'set.err.bonusRule' });
    expect(checkBonusRules([{ threshold: '100', bonus: '5.555' }])).toEqual({ row: 0, key: 'set.err.bonusRule' });
  });
});

describe('formatStamp', () => {
  const ms = Date.UTC(2026, 11, 20, 14, 5, 9); // 22:05:09 in Shanghai
  it.each([
    ['Asia/Shanghai', '24h', /22:05:09/],
    ['Asia/Shanghai', '12h', /10:05:09\s?PM/],
    ['UTC', '24h', /14:05:09/],
    ['Not/AZone', '24h', /\d\d:05:09/], // the browser's own zone
  ])('%s %s', (zone, fmt, want) => expect(formatStamp(ms, 'en-US', zone, fmt)).toMatch(want));
  it('shows a dash for a moment that has not come', () => expect(formatStamp(0, 'en-US')).toBe('—'));
});

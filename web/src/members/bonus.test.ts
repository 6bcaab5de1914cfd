import { describe, expect, it } from 'vitest';
import { bonusFor, parseBonusRules } from './bonus';

describe('top-up bonus rules', () => {
  const rules = parseBonusRules('500:50,1000:150');

  it.each([
    [49999, 0],
    [50000, 5000],
    [99900, 5000],
    [100000, 15000],
    [250000, 15000],
  ])('a top-up of %i fen gets %i fen', (amount, bonus) => {
    expect(bonusFor(rules, amount)).toBe(bonus);
  });

  it('skips broken pieces and keeps the usable one', () => {
    expect(parseBonusRules('abc, 200:0, 100:10:5, 300:30')).toEqual([{ thresholdMinor: 30000, bonusMinor: 3000 }]);
    expect(parseBonusRules('')).toEqual([]);
    expect(parseBonusRules(undefined)).toEqual([]);
    expect(parseBonusRules('-5:1, 5:-1, 1e400:5, 10:x')).toEqual([]);
  });

  it('sorts by threshold, and of two equal thresholds the later one counts', () => {
    const r = parseBonusRules('1000:150, 200:10, 200:20');
    expect(r.map((x) => x.thresholdMinor)).toEqual([20000, 20000, 100000]);
    expect(bonusFor(r, 20000)).toBe(2000);
  });

  it('rounds yuan to fen as the server does', () => {
    // A bonus that rounds to nothing is still a rule, and it outbids the lower one.
    const r = parseBonusRules('100:10, 499.995:0.004');
    expect(r).toEqual([{ thresholdMinor: 10000, bonusMinor: 1000 }, { thresholdMinor: 50000, bonusMinor: 0 }]);
    expect(bonusFor(r, 60000)).toBe(0);
    expect(parseBonusRules(' 0.105 : 0.015 ')).toEqual([{ thresholdMinor: 11, bonusMinor: 2 }]);
  });
});

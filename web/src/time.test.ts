import { describe, expect, it } from 'vitest';
import { formatMoment, pcOffsetMinutes, stampMs } from './time';

describe('shop time', () => {
  const now = Date.UTC(2026, 2, 9, 20, 47, 30); // 20:47 UTC
  it.each([
    ['04:47', 480], // Shanghai, past midnight there
    ['20:47', 0],
    ['15:47', -300], // New York
    ['10:47', -600], // Hawaii
    ['10:32', 825], // Chatham +13:45
    ['', null],
    ['4:47', null],
  ])('the PC clock %s gives an offset of %s minutes', (hhmm, want) => {
    expect(pcOffsetMinutes(hhmm, now)).toBe(want);
  });

  it('a local text is the moment the PC meant, shown in the shop zone and language', () => {
    const ms = stampMs('2026-03-10 04:47:30', 480);
    expect(ms).toBe(now);
    expect(formatMoment(ms, 'en-US', 'full', 'UTC', '24h')).toBe('03/09/2026, 20:47:30');
    expect(formatMoment(ms, 'zh-CN', 'full', 'Asia/Shanghai', '24h')).toBe('2026/03/10 04:47:30');
    expect(formatMoment(ms, 'en-US', 'time', 'UTC', '12h')).toBe('08:47 PM');
    expect(stampMs('not a time', 0)).toBeNaN();
  });
});

// The settings screen's own rules: which keys changed, the checks a value gets before it is
// sent (the server stores any text, and its readers quietly fall back on what they cannot read),
// and the two list settings edited as rows.
import type { Settings } from '../api/settings';

// Only the keys whose value differs from what the server last answered.
export function changedKeys(saved: Settings, draft: Settings): Settings {
  const out: Settings = {};
  for (const [k, v] of Object.entries(draft)) {
    if ((saved[k] ?? '') !== v) out[k] = v;
  }
  return out;
}

// The key a refusal of the server names ("不支持的配置项：foo"), so it shows by its field.
export function refusedKey(message: string): string | null {
  const m = message.match(/^不支持的配置项：(.+)$/);
  return m ? m[1].trim() : null;
}

const INT = /^\d+$/;
const DECIMAL = /^\d+(\.\d{1,2})?$/;

// The problem with a value as a dictionary key (with its placeholder values), or null.
export type Problem = { key: string; n?: number };
export type Check = (v: string) => Problem | null;

export const wholeAtLeast =
  (min: number): Check =>
  (v) =>
    INT.test(v.trim()) && Number(v) >= min ? null : { key: min > 0 ? 'set.err.wholeMin1' : 'set.err.whole' };
export const maxChars =
  (n: number): Check =>
  (v) =>
    [...v].length <= n ? null : { key: 'set.err.tooLong', n };
export const percent: Check = (v) => {
  const s = v.trim();
  return /^\d+(\.\d+)?$/.test(s) && Number(s) <= 100 ? null : { key: 'set.err.percent' };
};
export const holdMinutes: Check = (v) => (/^-?\d+$/.test(v.trim()) ? null : { key: 'set.err.whole' });

// Member tiers: "threshold:name:discount:multiplier", threshold in whole yuan.
export type TierRow = {
  threshold: string;
  name: string;
  discount: string;
  multiplier: string;
};

export function parseTiers(text: string): TierRow[] {
  return text
    .split(',')
    .map((p) => p.trim().split(':'))
    .filter((parts) => parts.length === 4)
    .map(([threshold, name, discount, multiplier]) => ({
      threshold: threshold.trim(),
      name: name.trim(),
      discount: discount.trim(),
      multiplier: multiplier.trim(),
    }));
}

export const formatTiers = (rows: TierRow[]) =>
  rows.map((r) => [r.threshold, r.name, r.discount, r.multiplier].map((s) => s.trim()).join(':')).join(',');

// The row that is wrong and what is wrong with it; the server would skip or misread such a row.
export function checkTiers(rows: TierRow[]): { row: number; key: string } | null {
  for (const [i, r] of rows.entries()) {
    if (!INT.test(r.threshold.trim())) return { row: i, key: 'set.err.tierThreshold' };
    const name = r.name.trim();
    if (!name || /[,:]/.test(name)) return { row: i, key: 'set.err.tierName' };
    if (!INT.test(r.discount.trim()) || Number(r.discount) > 100) return { row: i, key: 'set.err.tierDiscount' };
    if (!INT.test(r.multiplier.trim()) || Number(r.multiplier) < 1) return { row: i, key: 'set.err.tierMultiplier' };
  }
  return null;
}

// Top-up bonus rules: "threshold:bonus", both in yuan.
export type BonusRow = {
  threshold: string;
  bonus: string;
};

export function parseBonusRules(text: string): BonusRow[] {
  return text
    .split(',')
    .map((p) => p.trim().split(':'))
    .filter((parts) => parts.length === 2)
    .map(([threshold, bonus]) => ({ threshold: threshold.trim(), bonus: bonus.trim() }));
}

export const formatBonusRules = (rows: BonusRow[]) =>
  rows.map((r) => `${r.threshold.trim()}:${r.bonus.trim()}`).join(',');

export function checkBonusRules(rows: BonusRow[]): { row: number; key: string } | null {
  for (const [i, r] of rows.entries()) {
    const ok = (s: string) => DECIMAL.test(s.trim()) && Number(s) > 0;
    if (!ok(r.threshold) || !ok(r.bonus)) return { row: i, key: 'set.err.bonusRule' };
  }
  return null;
}

// A moment given in Unix milliseconds, in the shop's time zone and clock style; a zone the
// browser does not know falls back to the browser's own.
export function formatStamp(ms: number, locale: string, timeZone?: string, timeFormat?: string): string {
  if (!ms) return '—';
  const hour12 = timeFormat === '12h' ? true : timeFormat === '24h' ? false : undefined;
  const parts: Intl.DateTimeFormatOptions = {
    month: '2-digit', day: '2-digit', hour: '2-digit', minute: '2-digit', second: '2-digit', hour12,
  };
  try {
    return new Intl.DateTimeFormat(locale, { ...parts, timeZone: timeZone || undefined }).format(new Date(ms));
  } catch {
    return new Intl.DateTimeFormat(locale, parts).format(new Date(ms));
  }
}

// Date arithmetic and chart scales of the reports screen, and how audit rows read in words.
import { formatMinor } from '../money';

const pad = (n: number) => String(n).padStart(2, '0');
const compact = (d: Date) => `${d.getFullYear()}${pad(d.getMonth() + 1)}${pad(d.getDate())}`;

// "20261220" ↔ "2026-12-20" (the date picker's form; the loss list takes it too).
export const dashed = (biz: string) => `${biz.slice(0, 4)}-${biz.slice(4, 6)}-${biz.slice(6, 8)}`;
export const undashed = (iso: string) => iso.replace(/-/g, '');

// The business date n days away from biz (noon, so daylight-saving shifts never skip a day).
export function addDays(biz: string, n: number): string {
  const d = new Date(Number(biz.slice(0, 4)), Number(biz.slice(4, 6)) - 1, Number(biz.slice(6, 8)), 12);
  d.setDate(d.getDate() + n);
  return compact(d);
}

// "YYYY-MM" of a business date.
export const monthOf = (biz: string) => `${biz.slice(0, 4)}-${biz.slice(4, 6)}`;

// The business dates of a month (YYYY-MM), none after `until`: future days have nothing to ask.
export function monthDays(month: string, until: string): string[] {
  const y = Number(month.slice(0, 4));
  const m = Number(month.slice(5, 7));
  if (!Number.isInteger(y) || !Number.isInteger(m) || m < 1 || m > 12) return [];
  const last = new Date(y, m, 0).getDate();
  const out: string[] = [];
  for (let day = 1; day <= last; day++) {
    const biz = `${y}${pad(m)}${pad(day)}`;
    if (biz > until) break;
    out.push(biz);
  }
  return out;
}

// The top of a chart's scale: the smallest 1, 2, 2.5 or 5 × 10^k at or above the largest value,
// so the gridlines fall on round amounts. An empty chart still gets a scale of 1.
export function niceMax(max: number): number {
  if (!(max > 0) || !Number.isFinite(max)) return 1;
  const base = 10 ** Math.floor(Math.log10(max));
  for (const f of [1, 2, 2.5, 5, 10]) {
    if (f * base >= max - 1e-9 * base) return f * base;
  }
  return 10 * base;
}

// Runs the calls with at most `limit` in flight; results in the order of the inputs.
export async function mapLimited<T, R>(items: T[], limit: number, fn: (x: T) => Promise<R>): Promise<R[]> {
  const out = new Array<R>(items.length);
  let next = 0;
  const worker = async () => {
    while (next < items.length) {
      const i = next++;
      out[i] = await fn(items[i]);
    }
  };
  await Promise.all(Array.from({ length: Math.min(limit, items.length) }, worker));
  return out;
}

// The audit detail as a person reads it: a price override "1800->1500" and a purchase's unit
// cost are in fen and become yuan; a setting change "key: old -> new" keeps its words with an arrow.
export function auditDetail(action: string, detail: string, symbol: string, empty: string): string {
  if (action === 'price_override') {
    const m = detail.match(/^(-?\d+)->(-?\d+)$/);
    if (m) return `${formatMinor(Number(m[1]), symbol)} → ${formatMinor(Number(m[2]), symbol)}`;
  }
  if (action === 'purchase') {
    return detail.replace(/进价 (\d+) 分/, (_, fen: string) => `进价 ${formatMinor(Number(fen), symbol)}`);
  }
  if (action === 'setting_change') {
    const cut = detail.indexOf(': ');
    const arrow = detail.lastIndexOf(' -> ');
    if (cut > 0 && arrow >= cut) {
      const key = detail.slice(0, cut);
      const before = detail.slice(cut + 2, arrow).trim() || empty;
      const after = detail.slice(arrow + 4).trim() || empty;
      return `${key}: ${before} → ${after}`;
    }
  }
  return detail;
}

// The 24 hours of a report as chart bars.
export function hourBars(hourly: number[]) {
  const hh = (h: number) => String(h).padStart(2, '0');
  return hourly.map((value, h) => ({ label: String(h), name: `${hh(h)}:00–${hh(h + 1)}:00`, value }));
}

// Payment methods, largest first, under their names.
export function methodRows(byMethod: { method: string; amount: number }[], name: (m: string) => string) {
  return [...byMethod].sort((a, b) => b.amount - a.amount).map((m) => ({ name: name(m.method), value: m.amount }));
}

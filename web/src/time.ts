// One rule for times on every screen: a moment is shown in the shop's time zone (the
// `timezone` setting, else this browser's), in the interface language, with the shop's clock
// style. The server writes most times as its PC's local wall-clock text ("2026-03-09 14:05:00",
// no zone); those are turned into moments with the PC's offset from UTC, which the health
// poll's "HH:MM" gives away, so they line up with the moments sent as Unix milliseconds.
import { status } from './stores/status';
import { shopSettings } from './stores/settings';
import { currentLocale } from './i18n';

const STAMP = /^(\d{4})-(\d{2})-(\d{2})[ T](\d{2}):(\d{2})(?::(\d{2}))?/;

// The server PC's offset from UTC in minutes, from its clock's "HH:MM" and this browser's
// clock (to the quarter hour); null when it is not known yet.
export function pcOffsetMinutes(hhmm: string | undefined, nowMs: number): number | null {
  const m = /^(\d{2}):(\d{2})$/.exec(hhmm ?? '');
  if (!m) return null;
  const pc = Number(m[1]) * 60 + Number(m[2]);
  const utc = Math.floor(nowMs / 60000) % 1440;
  let off = (((pc - utc) % 1440) + 1440) % 1440; // 0 … 1439
  // Offsets run from −12:00 to +14:00; the one clash, +14:00 against −10:00, goes to Hawaii.
  if (off >= 14 * 60) off -= 1440;
  return Math.round(off / 15) * 15;
}

// The moment a local wall-clock text of the server stands for.
export function stampMs(text: string, offsetMin: number | null): number {
  const m = STAMP.exec(text);
  if (!m) return NaN;
  const [y, mo, d, h, mi, s] = m.slice(1).map((x) => Number(x ?? 0));
  if (offsetMin === null) return new Date(y, mo - 1, d, h, mi, s).getTime();
  return Date.UTC(y, mo - 1, d, h, mi, s) - offsetMin * 60000;
}

export type TimeStyle = 'full' | 'short' | 'time';
const STYLES: Record<TimeStyle, Intl.DateTimeFormatOptions> = {
  full: { year: 'numeric', month: '2-digit', day: '2-digit', hour: '2-digit', minute: '2-digit', second: '2-digit' },
  short: { month: '2-digit', day: '2-digit', hour: '2-digit', minute: '2-digit' },
  time: { hour: '2-digit', minute: '2-digit' },
};

export function formatMoment(ms: number, locale: string, style: TimeStyle, timeZone?: string, timeFormat?: string): string {
  if (!Number.isFinite(ms) || ms <= 0) return '—';
  const hour12 = timeFormat === '12h' ? true : timeFormat === '24h' ? false : undefined;
  const opts = { ...STYLES[style], hour12 };
  try {
    return new Intl.DateTimeFormat(locale, { ...opts, timeZone: timeZone || undefined }).format(new Date(ms));
  } catch {
    // A zone this browser does not know: its own.
    return new Intl.DateTimeFormat(locale, opts).format(new Date(ms));
  }
}

// A time from the server — Unix milliseconds or a local timestamp text — as this shop shows it.
export function shopTime(at: number | string | undefined | null, style: TimeStyle = 'full'): string {
  if (at === undefined || at === null || at === '') return '—';
  const ms = typeof at === 'number' ? at : stampMs(at, pcOffsetMinutes(status.health?.syncedAt, Date.now()));
  if (typeof at === 'string' && Number.isNaN(ms)) return at;
  return formatMoment(ms, currentLocale(), style, shopSettings.values.timezone, shopSettings.values.time_format);
}

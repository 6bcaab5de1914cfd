// Which orders the Orders screen lists: by business date, payment method, cashier and free text.
import type { Order } from '../api/orders';

export type DateRange = 'today' | 'yesterday' | 'week' | 'custom' | 'all';

// Business date of an instant: before 04:00 it still belongs to the day before.
export function bizDate(d: Date): string {
  const x = new Date(d.getTime());
  if (x.getHours() < 4) x.setDate(x.getDate() - 1);
  return `${x.getFullYear()}${String(x.getMonth() + 1).padStart(2, '0')}${String(x.getDate()).padStart(2, '0')}`;
}

function daysBefore(now: Date, n: number): string {
  const x = new Date(now.getTime());
  if (x.getHours() < 4) x.setDate(x.getDate() - 1);
  x.setHours(12);
  x.setDate(x.getDate() - n);
  return bizDate(x);
}

export interface OrderFilter {
  range: DateRange;
  custom: string; // YYYY-MM-DD
  method: string; // "" = any
  operator: string; // "" = anyone
  text: string;
}

export function matches(o: Order, f: OrderFilter, now: Date, methodsOf: (o: Order) => string[] | undefined) {
  const d = o.bizDate;
  switch (f.range) {
    case 'today':
      if (d !== bizDate(now)) return false;
      break;
    case 'yesterday':
      if (d !== daysBefore(now, 1)) return false;
      break;
    case 'week':
      if (d < daysBefore(now, 6) || d > bizDate(now)) return false;
      break;
    case 'custom':
      if (f.custom && d !== f.custom.replace(/-/g, '')) return false;
      break;
  }
  if (f.operator && o.operator !== f.operator) return false;
  if (f.method) {
    const m = methodsOf(o);
    if (m && !m.includes(f.method)) return false;
  }
  const q = f.text.trim().toLowerCase();
  if (q) {
    const hay = [o.orderNo, o.tableName ?? '', o.operator, ...(o.items ?? []).map((i) => i.name)].join('\n').toLowerCase();
    if (!hay.includes(q)) return false;
  }
  return true;
}

// "YYYY-MM-DD HH:MM:SS" in local time → milliseconds.
export function localMs(text: string): number {
  const m = text.match(/^(\d{4})-(\d\d)-(\d\d) (\d\d):(\d\d):(\d\d)$/);
  if (!m) return NaN;
  return new Date(+m[1], +m[2] - 1, +m[3], +m[4], +m[5], +m[6]).getTime();
}

// Counter orders held so long that they will be cancelled within `withinMin` minutes.
export function expiringSoon(orders: Order[], expireMinutes: number, now: Date, withinMin = 5): Order[] {
  if (expireMinutes <= 0) return [];
  return orders.filter((o) => {
    if (o.status !== 'held' || o.tableName) return false;
    const at = localMs(o.heldAt || o.createdAt);
    if (Number.isNaN(at)) return false;
    const left = at + expireMinutes * 60000 - now.getTime();
    return left <= withinMin * 60000;
  });
}

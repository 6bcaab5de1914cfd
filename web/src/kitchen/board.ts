// What a kitchen screen shows, kept apart from the page so that the rules (what a change does to
// the list, when a card turns amber or red, how the stream's bytes become events) are tested
// without a browser.

export interface KitchenPart {
  name: string;
  qty: number;
}

export interface KitchenLine {
  name: string;
  qty: number;
  parts: KitchenPart[];
  doneAt: number; // Unix ms; 0 while open
}

export interface KitchenTicket {
  id: number;
  orderNo: string;
  stationId: number;
  station: string;
  table: string;
  queuedAt: number; // Unix ms, server clock
  bumpedAt: number; // Unix ms; 0 while open
  lines: KitchenLine[];
}

export interface KitchenBoard {
  station: { id: number; name: string };
  now: number;
  lastEventId: number;
  warnMinutes: number;
  lateMinutes: number;
  tickets: KitchenTicket[];
}

// A done ticket can be recalled for this long (the server refuses later).
export const RECALL_MS = 60_000;

// The list after a ticket's new state: a known ticket changes in place, a new one goes to the
// end, so nothing on the screen moves when a ticket arrives or changes.
export function applyTicket(list: KitchenTicket[], t: KitchenTicket): KitchenTicket[] {
  const i = list.findIndex((x) => x.id === t.id);
  if (i < 0) return [...list, t];
  const next = list.slice();
  next[i] = t;
  return next;
}

// Cards still on the screen: open ones, and done ones while they can be recalled.
export function stillShown(list: KitchenTicket[], now: number): KitchenTicket[] {
  return list.filter((t) => !t.bumpedAt || now - t.bumpedAt < RECALL_MS);
}

export type Lateness = 'fresh' | 'warn' | 'late';

export function minutesWaiting(t: KitchenTicket, now: number): number {
  return Math.max(0, Math.floor((now - t.queuedAt) / 60_000));
}

export function lateness(t: KitchenTicket, now: number, warn: number, late: number): Lateness {
  const m = minutesWaiting(t, now);
  if (m >= late) return 'late';
  if (m >= warn) return 'warn';
  return 'fresh';
}

// Seconds left to recall a done ticket; 0 once it can no longer be.
export function recallLeft(t: KitchenTicket, now: number): number {
  if (!t.bumpedAt) return 0;
  // A tablet slightly behind the server would otherwise count past the minute.
  return Math.min(RECALL_MS / 1000, Math.max(0, Math.ceil((RECALL_MS - (now - t.bumpedAt)) / 1000)));
}

export interface StreamEvent {
  id: number | null; // null when the event named none
  event: string;
  data: string;
}

// Reads a text/event-stream body as it arrives, in pieces cut anywhere. Comment lines (the
// server's heartbeat) are counted so the screen can tell a quiet stream from a dead one.
export class EventReader {
  private buf = '';
  private id: number | null = null;
  private event = '';
  private data: string[] = [];
  comments = 0;

  push(chunk: string): StreamEvent[] {
    this.buf += chunk;
    const out: StreamEvent[] = [];
    for (;;) {
      const nl = this.buf.search(/\r\n|\r|\n/);
      if (nl < 0) break;
      const line = this.buf.slice(0, nl);
      this.buf = this.buf.slice(nl + (this.buf.startsWith('\r\n', nl) ? 2 : 1));
      if (line === '') {
        if (this.data.length) out.push({ id: this.id, event: this.event || 'message', data: this.data.join('\n') });
        this.id = null;
        this.event = '';
        this.data = [];
        continue;
      }
      if (line.startsWith(':')) {
        this.comments++;
        continue;
      }
      const colon = line.indexOf(':');
      const field = colon < 0 ? line : line.slice(0, colon);
      let value = colon < 0 ? '' : line.slice(colon + 1);
      if (value.startsWith(' ')) value = value.slice(1);
      if (field === 'data') this.data.push(value);
      else if (field === 'event') this.event = value;
      else if (field === 'id' && /^\d+$/.test(value)) this.id = Number(value);
    }
    return out;
  }
}

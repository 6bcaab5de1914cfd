// Keeps a kitchen screen's list current: the board first, then the station's event stream from
// the board's event number. A dropped stream is resumed with Last-Event-ID, so every change
// arrives once; a stream that cannot be held (a proxy that buffers, a network that cuts long
// answers) gives way to polling the board, and the stream is tried again now and then.
import { apiUrl, storedToken } from '../api/client';
import { kitchenBoard } from '../api/kitchen';
import { EventReader, type KitchenBoard, type KitchenTicket } from './board';

export type LinkState = 'connecting' | 'live' | 'polling' | 'reconnecting' | 'offline';

export interface LiveHandlers {
  board(b: KitchenBoard): void; // a whole new list
  ticket(t: KitchenTicket): void; // one ticket's new state
  arrived(): void; // a ticket this screen had not seen yet (the screen may chime)
  state(s: LinkState): void;
}

// Nothing at all (not even a heartbeat, sent every 15 s) for this many 5-second looks: the
// stream is taken for dead. Looks are counted rather than the clock read, so a tablet's clock
// jumping does not end a healthy stream.
const SILENT_LOOKS = 8;
// Streams that end this soon after opening count as not held.
const SHORT_STREAM_MS = 5_000;
// After this many failed or short streams in a row the screen polls.
const MAX_FAILURES = 3;
const POLL_MS = 4_000;
const RETRY_STREAM_MS = 60_000;

export class KitchenLive {
  private last = 0;
  private known = new Set<number>();
  private stopped = false;
  private abort: AbortController | null = null;
  private failures = 0;
  private timer: number | undefined;
  private pollTimer: number | undefined;
  private polling = false;

  constructor(
    private readonly station: number,
    private readonly on: LiveHandlers,
  ) {}

  async start(): Promise<void> {
    this.on.state('connecting');
    if (await this.reload()) void this.stream();
    else this.later(() => void this.start(), 2000);
  }

  stop(): void {
    this.stopped = true;
    this.abort?.abort();
    window.clearTimeout(this.timer);
    window.clearInterval(this.pollTimer);
  }

  // Fetches the board; false when the server could not be reached.
  private async reload(): Promise<boolean> {
    try {
      const b = await kitchenBoard(this.station);
      if (this.stopped) return true;
      this.last = b.lastEventId;
      this.known = new Set(b.tickets.map((t) => t.id));
      this.on.board(b);
      return true;
    } catch {
      if (!this.stopped) this.on.state('offline');
      return false;
    }
  }

  private later(fn: () => void, ms: number) {
    window.clearTimeout(this.timer);
    if (!this.stopped) this.timer = window.setTimeout(fn, ms);
  }

  private async stream(): Promise<void> {
    if (this.stopped) return;
    const abort = new AbortController();
    this.abort = abort;
    const opened = Date.now();
    let silent = 0;
    const watchdog = window.setInterval(() => {
      if (++silent >= SILENT_LOOKS) abort.abort();
    }, 5000);
    let ok = false;
    try {
      const headers: Record<string, string> = { Accept: 'text/event-stream' };
      const token = storedToken();
      if (token) headers.Authorization = `Bearer ${token}`;
      headers['Last-Event-ID'] = String(this.last);
      const res = await fetch(apiUrl(`kitchen/display/events?station=${this.station}`), {
        headers,
        cache: 'no-store',
        signal: abort.signal,
      });
      if (!res.ok || !res.body || !(res.headers.get('Content-Type') ?? '').includes('text/event-stream')) {
        throw new Error(`stream ${res.status}`);
      }
      this.stopPolling();
      this.on.state('live');
      ok = true;
      const reader = new EventReader();
      const bytes = res.body.getReader();
      const text = new TextDecoder();
      for (;;) {
        const { value, done } = await bytes.read();
        if (done) break;
        silent = 0;
        for (const ev of reader.push(text.decode(value, { stream: true }))) this.take(ev.id, ev.event, ev.data);
      }
    } catch {
      // dropped, refused or timed out: handled below
    } finally {
      window.clearInterval(watchdog);
    }
    if (this.stopped) return;
    const held = ok && Date.now() - opened >= SHORT_STREAM_MS;
    this.failures = held ? 0 : this.failures + 1;
    if (this.failures >= MAX_FAILURES) {
      this.startPolling();
      this.later(() => void this.stream(), RETRY_STREAM_MS);
    } else {
      this.on.state('reconnecting');
      this.later(() => void this.stream(), Math.min(1000 * 2 ** this.failures, 8000));
    }
  }

  private take(id: number | null, event: string, data: string) {
    if (event === 'reset') {
      // Too far behind for the stream to catch up: start again from a fresh list.
      void this.reload();
      return;
    }
    if (event !== 'ticket') return;
    let t: KitchenTicket;
    try {
      t = JSON.parse(data) as KitchenTicket;
    } catch {
      return;
    }
    if (id !== null) {
      if (id <= this.last) return; // already seen
      this.last = id;
    }
    const isNew = !this.known.has(t.id);
    this.known.add(t.id);
    this.on.ticket(t);
    if (isNew) this.on.arrived();
  }

  private startPolling() {
    if (this.polling) return;
    this.polling = true;
    const poll = async () => {
      const before = this.known;
      if (await this.reload()) {
        this.on.state('polling');
        if ([...this.known].some((id) => !before.has(id))) this.on.arrived();
      }
    };
    void poll();
    this.pollTimer = window.setInterval(poll, POLL_MS);
  }

  private stopPolling() {
    if (!this.polling) return;
    this.polling = false;
    window.clearInterval(this.pollTimer);
  }
}


import { describe, expect, it } from 'vitest';
import { applyTicket, EventReader, lateness, recallLeft, stillShown, type KitchenTicket } from './board';

const ticket = (id: number, over: Partial<KitchenTicket> = {}): KitchenTicket => ({
  id, orderNo: `L20261220-000${id}`, stationId: 1, station: '水吧', table: '', queuedAt: 0, bumpedAt: 0, lines: [], ...over,
});

describe('kitchen board', () => {
  it('changes a known ticket in place and puts a new one last', () => {
    const list = [ticket(1), ticket(2), ticket(3)];
    const changed = applyTicket(list, ticket(2, { bumpedAt: 5 }));
    expect(changed.map((t) => [t.id, t.bumpedAt])).toEqual([[1, 0], [2, 5], [3, 0]]);
    expect(applyTicket(list, ticket(9)).map((t) => t.id)).toEqual([1, 2, 3, 9]);
    expect(list[1].bumpedAt).toBe(0);
  });

  it('keeps a done ticket for the recall minute only', () => {
    const list = [ticket(1), ticket(2, { bumpedAt: 1000 })];
    expect(stillShown(list, 60_999).map((t) => t.id)).toEqual([1, 2]);
    expect(stillShown(list, 61_000).map((t) => t.id)).toEqual([1]);
    expect(recallLeft(list[1], 1000)).toBe(60);
    expect(recallLeft(list[1], 60_500)).toBe(1);
    expect(recallLeft(list[1], 61_000)).toBe(0);
  });

  it.each([
    [0, 'fresh'],
    [7 * 60_000 + 59_999, 'fresh'],
    [8 * 60_000, 'warn'],
    [15 * 60_000, 'late'],
  ])('a ticket waiting %i ms is %s with 8 and 15 minutes', (ms, want) => {
    expect(lateness(ticket(1), ms, 8, 15)).toBe(want);
  });
});

describe('event stream reader', () => {
  const body =
    'retry: 2000\n\n:\n\nid: 7\nevent: ticket\ndata: {"a":1}\n\nid: 8\ndata: one\ndata: two\n\r\n' +
    'id: x\nevent: reset\ndata: {}\n\n';

  it('reads the same events however the bytes are cut', () => {
    const whole = new EventReader().push(body);
    expect(whole).toEqual([
      { id: 7, event: 'ticket', data: '{"a":1}' },
      { id: 8, event: 'message', data: 'one\ntwo' },
      { id: null, event: 'reset', data: '{}' },
    ]);
    for (const size of [1, 2, 5, 13]) {
      const r = new EventReader();
      const got = [];
      for (let i = 0; i < body.length; i += size) got.push(...r.push(body.slice(i, i + size)));
      expect(got).toEqual(whole);
      expect(r.comments).toBe(1);
    }
  });

  it('holds back an event until its blank line has come', () => {
    const r = new EventReader();
    expect(r.push('id: 3\ndata: half')).toEqual([]);
    expect(r.push('\n')).toEqual([]);
    expect(r.push('\n')).toEqual([{ id: 3, event: 'message', data: 'half' }]);
  });
});

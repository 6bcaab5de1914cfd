// Every refusal the table and member routes can answer has an English form. The messages are
// read from the server's own sources, so a message added or reworded there fails here until
// its translation follows.
import { describe, expect, it } from 'vitest';
import { translateServerMessage } from './server';

const sources = import.meta.glob<string>(
  ['../../../src/table/routes.cpp', '../../../src/table/table.h', '../../../src/member/member.h', '../../../src/member/routes.cpp'],
  { query: '?raw', import: 'default', eager: true },
);

function messages(): string[] {
  const out = new Set<string>();
  for (const text of Object.values(sources)) {
    for (const m of text.matchAll(/std::string_view k(?:Err|Msg|No|Both)\w* = "([^"]+)"/g)) out.add(m[1]);
    for (const m of text.matchAll(/WriteMessage\(res, \d+, "([^"]+)"\)/g)) out.add(m[1]);
  }
  return [...out];
}

describe('table and member refusals in English', () => {
  const found = messages();

  it('finds the messages in the sources', () => {
    expect(Object.keys(sources)).toHaveLength(4);
    expect(found).toContain('该桌台没有进行中的订单');
    expect(found).toContain('有流水的会员只能停用');
    expect(found.length).toBeGreaterThan(20);
  });

  it('translates each of them', () => {
    expect(found.filter((m) => translateServerMessage(m, 'en-US') === m)).toEqual([]);
  });

  it.each([
    ['订单状态冲突: 只有挂单可以加菜（当前 paid）', 'Order conflict: Dishes can only be added to an open order (status now paid)'],
    ['订单状态冲突: 只有两张挂单可以并台', 'Order conflict: Only two open orders can be joined'],
    ['参数不合法: 不能并到自己', 'A table cannot be joined into itself'],
  ])('order refusals at tables: %s', (zh, en) => expect(translateServerMessage(zh, 'en-US')).toBe(en));
});

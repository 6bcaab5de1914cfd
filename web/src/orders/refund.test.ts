import { describe, expect, it } from 'vitest';
import type { Order } from '../api/orders';
import { refundSplit } from './refund';

const line = (price: number, qty: number) => ({ productId: '1', name: 'x', price, qty, amount: price * qty, refundedQty: 0, servedQty: 0 });
const order = (o: Partial<Order>): Order =>
  ({ orderNo: 'L1', status: 'paid', total: 0, discount: 0, payable: 0, refundAmount: 0, payments: [], items: [], ...o }) as Order;

describe('refund split', () => {
  it.each([
    {
      name: 'cash only, some pieces',
      o: order({ payable: 18, items: [line(9, 2)], payments: [{ method: 'cash', amount: 18 }] }),
      qty: { 0: 1 },
      want: { amountMinor: 900, pointsMinor: 0, balanceMinor: 0, cashMinor: 900 },
    },
    {
      name: 'whole order: points first, then balance, then cash',
      o: order({ payable: 30, payments: [{ method: 'cash', amount: 10 }, { method: 'member', amount: 15, memberId: 7 }, { method: 'points', amount: 5, memberId: 7 }] }),
      qty: null,
      want: { amountMinor: 3000, pointsMinor: 500, balanceMinor: 1500, cashMinor: 1000 },
    },
    {
      name: 'after an earlier refund that took the points and some balance',
      o: order({ payable: 30, refundAmount: 8, payments: [{ method: 'member', amount: 15, memberId: 7 }, { method: 'points', amount: 5, memberId: 7 }, { method: 'cash', amount: 10 }] }),
      qty: null,
      want: { amountMinor: 2200, pointsMinor: 0, balanceMinor: 1200, cashMinor: 1000 },
    },
    {
      name: 'a discounted order refunded whole gives the payable, not the lines',
      o: order({ payable: 17, discount: 1, items: [line(9, 2)], payments: [{ method: 'member', amount: 17, memberId: 3 }] }),
      qty: null,
      want: { amountMinor: 1700, pointsMinor: 0, balanceMinor: 1700, cashMinor: 0 },
    },
  ])('$name', ({ o, qty, want }) => {
    expect(refundSplit(o, qty)).toEqual(want);
  });
});

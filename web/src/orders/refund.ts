// What a refund gives back, worked out as the server will: the amount (the whole rest, or the
// pieces at their charged price), then where it goes — points first, then the member's balance,
// then cash — counting what earlier refunds of the order already gave back in the same order.
import type { Order } from '../api/orders';
import { toMinor } from '../money';

export interface RefundSplit {
  amountMinor: number;
  pointsMinor: number;
  balanceMinor: number;
  cashMinor: number;
}

// qty[i]: pieces of line i; null for the whole order.
export function refundSplit(o: Order, qty: Record<number, number> | null): RefundSplit {
  const rest = toMinor(o.payable) - toMinor(o.refundAmount ?? 0);
  let amount = rest;
  if (qty) {
    amount = (o.items ?? []).reduce((sum, it, i) => sum + Math.max(0, qty[i] ?? 0) * toMinor(it.price), 0);
  }
  let paidPoints = 0;
  let paidBalance = 0;
  // The order's answer names no member per payment; the server counts these only when a
  // member paid them, which is the only way they come about.
  for (const p of o.payments ?? []) {
    if (p.method === 'points') paidPoints += toMinor(p.amount);
    if (p.method === 'member') paidBalance += toMinor(p.amount);
  }
  let earlier = toMinor(o.refundAmount ?? 0);
  const earlierPoints = Math.min(paidPoints, earlier);
  earlier -= earlierPoints;
  const earlierBalance = Math.min(paidBalance, earlier);
  const a = Math.max(0, amount);
  const points = Math.min(Math.max(0, paidPoints - earlierPoints), a);
  const balance = Math.min(Math.max(0, paidBalance - earlierBalance), a - points);
  return { amountMinor: amount, pointsMinor: points, balanceMinor: balance, cashMinor: a - points - balance };
}

// True when some of the order was paid from a member's stored value or points.
export const paidByMember = (o: Order) => (o.payments ?? []).some((p) => p.method === 'member' || p.method === 'points');

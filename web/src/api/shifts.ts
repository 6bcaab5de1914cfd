import { fromMinorFields } from '../money';
import { get, post } from './client';

export interface ShiftSummary {
  orderCount: number;
  total: number;
  cashNet: number;
  refundTotal: number;
  voidTotal: number;
  dineInCount: number;
  takeawayCount: number;
  pointsEarned: number;
  pointsUsed: number;
  memberDiscountTotal: number;
  payments: { method: string; amount: number }[] | null;
}
export interface Shift {
  id: number;
  shiftNo: string;
  status: 'open' | 'closed' | string;
  staffName: string;
  openingCash: number;
  expectedCash?: number;
  actualCash?: number;
  difference?: number;
  orderCount: number;
  openedAt: string;
  closedAt?: string;
  note?: string;
  summary: ShiftSummary;
}

const shift = (raw: unknown) => fromMinorFields<Shift>(raw);

// null when there has never been a shift (204).
export const latestShift = async () => {
  const raw = await get<unknown>('shifts/latest');
  return raw === undefined ? null : shift(raw);
};
export const openShift = async (openingCashMinor: number, staffName: string) =>
  shift(await post('shifts/open', { openingCashMinor, staffName }));
export const closeShift = async (id: number, actualCashMinor: number, note: string) =>
  shift(await post(`shifts/${id}/close`, { actualCashMinor, note }));

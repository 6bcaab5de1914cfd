import { del, get, post } from './client';

// Member amounts arrive in yuan from these routes.
export interface Member {
  id: number;
  phone: string;
  name: string;
  balance: number;
  points: number;
  totalSpent: number;
  level: string;
  discountPct: number;
  pointRate: number;
  active: boolean;
}
export interface Quote {
  level: string;
  discountPct: number;
  pointRate: number;
  payable: number;
  discount: number;
  points: number;
  balance: number;
}

export const findMemberByPhone = (phone: string) =>
  get<Member>(`members?phone=${encodeURIComponent(phone)}`);
export const searchMembers = (keyword: string) =>
  get<Member[]>(`members/list?keyword=${encodeURIComponent(keyword)}`);
export const createMember = (phone: string, name: string) => post<Member>('members', { phone, name });
export const memberQuote = (id: number, amountYuan: number) =>
  get<Quote>(`members/${id}/quote?amount=${amountYuan.toFixed(2)}`);

// The back office's member calls. Journal amounts arrive divided by 100 whatever their kind, so
// a points row of 150 points reads 1.5 (see `txnPoints`).
export interface MemberTxn {
  kind: string;
  amount: number;
  balanceAfter: number;
  createdAt: string;
  note: string;
}
export interface ExpiringMember extends Member {
  pointsExpireAt: string;
}
export interface TopupResult {
  bonus: number;
  member: Member;
}

export const memberTxns = (id: number, limit = 100) =>
  get<MemberTxn[]>(`members/${id}/txns?limit=${limit}`);
// The amount goes out in yuan, as the route takes it; it is built from whole fen.
export const topupMember = (id: number, amountMinor: number, note: string) =>
  post<TopupResult>(`members/${id}/topup`, { amount: amountMinor / 100, note });
export const setMemberActive = (id: number, active: boolean) =>
  post<Member>(`members/${id}/active`, { active });
export const deleteMember = (id: number) => del<void>(`members/${id}`);
export const expiringMembers = (days = 7) => get<ExpiringMember[]>(`members/expiring?days=${days}`);

export const POINT_KINDS = ['points_earn', 'points_use', 'points_refund', 'points_expire'];
// A points row back in whole points.
export const txnPoints = (v: number) => Math.round(v * 100);

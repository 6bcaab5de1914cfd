import { get, post } from './client';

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

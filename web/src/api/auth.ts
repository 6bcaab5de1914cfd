import { get, post } from './client';

export type Role = 'manager' | 'cashier' | string;
export interface StaffInfo {
  id: number;
  name: string;
  role: Role;
}

export const login = (username: string, pin: string) =>
  post<{ token: string; staff: StaffInfo }>('auth/login', { username, pin });
export const logout = () => post<void>('auth/logout');
export const me = () => get<StaffInfo>('auth/me');

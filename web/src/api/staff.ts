import { del, get, post, put } from './client';

export interface StaffRecord {
  id: number;
  name: string;
  username: string;
  role: 'manager' | 'cashier' | string;
  active: boolean;
  createdAt: string;
}
export interface StaffSave {
  name: string;
  username: string;
  pin: string; // empty on update keeps the current PIN
  role: string;
}

// The first manager account: it keeps its user name and role and cannot be disabled or deleted.
export const BUILT_IN_MANAGER = 'admin';

export const listStaff = () => get<StaffRecord[]>('staff');
export const createStaff = (s: StaffSave) => post<StaffRecord>('staff', s);
export const updateStaff = (id: number, s: StaffSave) => put<StaffRecord>(`staff/${id}`, s);
export const setStaffActive = (id: number, active: boolean) => post<StaffRecord>(`staff/${id}/active`, { active });
export const deleteStaff = (id: number) => del<void>(`staff/${id}`);

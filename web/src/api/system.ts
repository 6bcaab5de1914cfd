import { get } from './client';

export interface Health {
  status: string;
  version: string;
  ordersToday: number;
  salesToday: number; // fen
  syncedAt: string;
  products: number;
  shop: { name: string };
  shift: { shiftNo: string; status: string } | null;
  printMode: string;
}

export const health = () => get<Health>('health');
export const version = () => get<{ version: string }>('/version');

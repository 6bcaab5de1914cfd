import { get, post } from './client';

export interface Health {
  status: string;
  mode?: string;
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
export const version = () => get<{ version: string; db?: string }>('/version');

// The addresses a phone on the shop's network can open; none while the server listens on
// this computer only.
export interface NetInfo {
  urls: string[] | null;
  addr: string;
  lanEnabled: boolean;
}
export const netInfo = () => get<NetInfo>('system/net');
export const allowFirewall = () => post<{ ok: boolean; message: string }>('system/firewall/allow');

// The kitchen screens' calls. The event stream itself is read by kitchen/live.ts.
import { get, post, put } from './client';
import type { KitchenBoard, KitchenTicket } from '../kitchen/board';

export const kitchenBoard = (station: number) => get<KitchenBoard>(`kitchen/display?station=${station}`);

// The whole ticket, or one line (0-based) when given; a done line tapped again is open again.
export const bumpTicket = (id: number, line?: number) =>
  post<KitchenTicket>(`kitchen/tickets/${id}/bump`, line === undefined ? {} : { line });

export const recallTicket = (id: number) => post<KitchenTicket>(`kitchen/tickets/${id}/recall`);

// Where a station's tickets go; station 0 is the settings printer's kitchen of a shop without
// stations.
export type KitchenOutput = 'print' | 'screen' | 'both';
export const kitchenOutputs = () =>
  get<{ stationId: number; output: KitchenOutput }[]>('kitchen/outputs').then((r) => r ?? []);
export const setKitchenOutput = (station: number, output: KitchenOutput) =>
  put<{ stationId: number; output: KitchenOutput }>(`kitchen/outputs/${station}`, { output });

import { del, get, post } from './client';
import type { PaymentInput } from './orders';

// A dining table; an occupied one holds one held order.
export interface Table {
  id: number;
  name: string;
  status: 'free' | 'occupied' | string;
  orderNo: string;
  guests: number;
  openedAt: string;
}
export interface DishLine {
  productId: string;
  qty: number;
  // A set meal's choice per option group; none: each group's first.
  choices?: { groupId: number; componentId: number }[];
}

// The answers carry the order too, in more than one shape; the screen reads the order again
// by its number, so only the tables are typed here.
const path = (id: number, action: string) => `tables/${id}/${action}`;

export const listTables = () => get<Table[]>('tables');
export const createTable = (name: string) => post<Table>('tables', { name });
export const deleteTable = (id: number) => del<void>(`tables/${id}`);
export const openTable = (id: number, guests: number, items: DishLine[]) =>
  post<{ table: Table }>(path(id, 'open'), { guests, items });
export const addDishes = (id: number, items: DishLine[]) => post<{ table: Table }>(path(id, 'items'), { items });
export const transferTable = (id: number, toTableId: number) =>
  post<{ from: Table; to: Table }>(path(id, 'transfer'), { toTableId });
export const mergeTable = (id: number, intoTableId: number) =>
  post<{ from: Table; into: Table }>(path(id, 'merge'), { intoTableId });
export const checkoutTable = (id: number, body: { cashMinor: number; payments: PaymentInput[] }) =>
  post<{ table: Table }>(path(id, 'checkout'), body);
export const releaseTable = (id: number) => post<Table>(path(id, 'release'));

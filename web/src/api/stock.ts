// Stock levels, stocktake sheets and goods receipts. Quantities are whole pieces. Receipt costs
// cross the API as whole fen under names without the "Minor" suffix; they become yuan here, at
// the edge, like every other amount.
import { get, post, put } from './client';
import { fromMinor, toMinor } from '../money';
import type { Product } from './products';

export interface StockRow {
  productId: number;
  name: string;
  qty: number;
  warnQty: number; // 0 = no alert
  updatedAt: string;
}

export const listStock = () => get<StockRow[]>('stock');
export const listStockAlerts = () => get<StockRow[]>('stock/alerts');
// Absolute level and alert threshold; starts tracking a product that had no stock row.
export const setStock = (productId: number | string, qty: number, warnQty: number) =>
  put<StockRow>(`stock/${productId}`, { qty, warnQty });
export const adjustStock = (productId: number | string, delta: number, reason: string) =>
  post<StockRow>(`stock/${productId}/adjust`, { delta, reason });

export interface StocktakeItem {
  productId: number;
  name: string;
  systemQty: number;
  actualQty: number | null; // null = not counted yet
  diff: number;
}

export interface Stocktake {
  id: number;
  status: 'open' | 'done';
  note: string;
  operator: string;
  createdAt: string;
  closedAt?: string;
  items: StocktakeItem[] | null; // null in lists
}

export const listStocktakes = (limit = 100) => get<Stocktake[]>(`stocktakes?limit=${limit}`);
export const getStocktake = (id: number) => get<Stocktake>(`stocktakes/${id}`);
export const createStocktake = (note: string, operator: string) =>
  post<Stocktake>('stocktakes', { note, operator });
export const saveCounts = (id: number, counts: { productId: number; actualQty: number }[]) =>
  put<Stocktake>(`stocktakes/${id}/items`, { items: counts });
export const closeStocktake = (id: number, operator: string) =>
  post<Stocktake>(`stocktakes/${id}/close`, { operator });

export interface PurchaseLine {
  productId: number;
  name: string;
  qty: number;
  unitCost: number; // yuan
  amount: number; // yuan
}

export interface Purchase {
  id: number;
  supplier: string;
  note: string;
  operator: string;
  totalCost: number; // yuan
  createdAt: string;
  items: PurchaseLine[] | null; // null in lists
}

// The same shape as it crosses the API, amounts in fen.
type WirePurchase = Purchase;

export function fromWirePurchase(p: WirePurchase): Purchase {
  return {
    ...p,
    totalCost: fromMinor(p.totalCost),
    items: p.items
      ? p.items.map((l) => ({ ...l, unitCost: fromMinor(l.unitCost), amount: fromMinor(l.amount) }))
      : null,
  };
}

export interface NewPurchase {
  supplier: string;
  note: string;
  operator: string;
  items: { productId: number | string; qty: number; unitCost: number /* yuan */ }[];
}

export function toWirePurchase(p: NewPurchase) {
  return {
    supplier: p.supplier,
    note: p.note,
    operator: p.operator,
    items: p.items.map((l) => ({ productId: Number(l.productId), qty: l.qty, unitCost: toMinor(l.unitCost) })),
  };
}

export const listPurchases = async (limit = 100) =>
  (await get<WirePurchase[]>(`purchases?limit=${limit}`)).map(fromWirePurchase);
export const getPurchase = async (id: number) => fromWirePurchase(await get<WirePurchase>(`purchases/${id}`));
export const createPurchase = async (p: NewPurchase) =>
  fromWirePurchase(await post<WirePurchase>('purchases', toWirePurchase(p)));

// Every product, off-sale ones too: stock can be received before a product goes on sale.
export const listAllProducts = () => get<Product[]>('products?includeInactive=true');

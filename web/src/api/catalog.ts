import { get } from './client';

export interface BundlePart {
  componentId: string;
  name: string;
  qty: number;
  groupId: number;
}

// Prices arrive in yuan from this route; the cart keeps fen.
export interface Product {
  id: string;
  name: string;
  barcode?: string;
  category: string;
  price: number;
  cost: number;
  hot: boolean;
  active: boolean;
  sort: number;
  kind: string;
  image?: string;
  bundle?: BundlePart[];
}

export interface Category {
  id: number;
  name: string;
  sort: number;
  count: number;
}

export interface StockRow {
  productId: number;
  name: string;
  qty: number;
  warnQty: number;
}

export const listProducts = () => get<Product[]>('products');
export const listCategories = () => get<Category[]>('categories');
export const stockAlerts = () => get<StockRow[]>('stock/alerts');

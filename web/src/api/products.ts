import { del, get, post, put, request } from './client';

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

// --- back office ---------------------------------------------------------------------------

// What a product save sends: money in yuan, as this route carries it.
export interface ProductSave {
  name: string;
  barcode: string;
  category: string;
  price: number;
  cost: number;
  hot: boolean;
  sort: number;
  kind: 'single' | 'bundle';
  bundle: { componentId: number; qty: number; groupId: number }[];
}

// A recipe line: thousandths of the component's unit, loss in basis points (100 = 1 %).
export interface BOMLine {
  componentId: number;
  qtyMilli: number;
  lossBp: number;
  sort?: number;
}

export interface StockLevel {
  productId: number;
  name: string;
  qty: number;
  warnQty: number;
  updatedAt?: string;
}

export interface ImportResult {
  imported: number;
  failed: number;
  errors: { line: number; message: string }[];
}

export const listAllProducts = () => get<Product[]>('products?includeInactive=true');
export const createProduct = (p: ProductSave) => post<Product>('products', p);
export const updateProduct = (id: string, p: ProductSave) => put<Product>(`products/${id}`, p);
export const setProductActive = (id: string, active: boolean) => post<Product>(`products/${id}/active`, { active });
export const deleteProduct = (id: string) => del<void>(`products/${id}`);
// No recipe reads as null.
export const getBOM = async (id: string) => (await get<BOMLine[] | null>(`products/${id}/bom`)) ?? [];
export const setBOM = (id: string, lines: BOMLine[]) => put<{ costMinor: number; ok: boolean }>(`products/${id}/bom`, lines);
export function uploadImage(id: string, file: Blob) {
  const form = new FormData();
  form.append('file', file);
  return post<{ image: string }>(`products/${id}/image`, form);
}
export const stockLevels = () => get<StockLevel[]>('stock');

export const createCategory = (name: string, sort: number) => post<Category>('categories', { name, sort });
export const updateCategory = (id: number, name: string, sort: number) => put<Category>(`categories/${id}`, { name, sort });
export const deleteCategory = (id: number) => del<void>(`categories/${id}`);

// The import takes the CSV text itself as the body.
export const importCSV = (text: string) => request<ImportResult>('POST', 'products/import', text);

export const printLabels = (productIds: number[], qty: number) => post<{ printed: number }>('print/labels', { productIds, qty });

// Raised on the window when the catalogue changed under every screen at once (a template applied).
export const PRODUCTS_CHANGED_EVENT = 'pos:products-changed';

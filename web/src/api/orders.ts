import { fromMinorFields } from '../money';
import { get, post } from './client';

// Orders as the screens hold them: every "…Minor" field turned into yuan without the suffix.
export interface OrderItem {
  productId: string;
  name: string;
  price: number;
  qty: number;
  servedQty: number;
  amount: number;
  refundedQty: number;
  category?: string;
  components?: { componentId: string; name: string; category: string; qty: number }[];
}
export interface Order {
  orderNo: string;
  bizDate: string;
  status: 'paid' | 'held' | 'refunded' | 'void' | 'cancelled' | string;
  total: number;
  discount: number;
  payable: number;
  cash: number;
  change: number;
  printStatus: number;
  createdAt: string;
  refundAmount: number;
  refundedAt?: string;
  voidedAt?: string;
  voidReason?: string;
  heldAt?: string;
  tableName?: string;
  crossDayFrom?: string;
  memberDiscount: number;
  memberId: number;
  pointsEarned: number;
  roundOff: number;
  operator: string;
  payments: { method: string; amount: number; memberId?: number }[];
  items: OrderItem[] | null;
}

// What goes out, in fen.
export interface PaymentInput {
  method: string;
  amountMinor: number;
  memberId?: number;
}
export interface LineInput {
  productId: string;
  qty: number;
  priceMinor?: number;
  choices?: { groupId: number; componentId: number }[];
}
export interface CreateOrderInput {
  idempotencyKey: string;
  cashMinor?: number;
  discountMinor?: number;
  memberId?: number;
  hold?: boolean;
  payments?: PaymentInput[];
  items: LineInput[];
}

const order = (raw: unknown) => fromMinorFields<Order>(raw);

export const createOrder = async (input: CreateOrderInput) => order(await post('orders', input));
export const getOrder = async (no: string) => order(await get(`orders/${encodeURIComponent(no)}`));
export const listOrders = async (limit = 200) =>
  ((await get<unknown[]>(`orders?limit=${limit}`)) ?? []).map(order);
export const payOrder = async (no: string, body: { cashMinor: number; payments: PaymentInput[] }) =>
  order(await post(`orders/${encodeURIComponent(no)}/pay`, body));
export const serveOrder = async (no: string) =>
  order(await post(`orders/${encodeURIComponent(no)}/serve`));
export const reprintOrder = async (no: string) =>
  order(await post(`orders/${encodeURIComponent(no)}/reprint`));
export type RefundMode = 'waste_made' | 'cancel_unmade';
export const refundOrder = async (
  no: string,
  body: { reason: string; mode: RefundMode; items?: { productId: string; qty: number }[] },
) => order(await post(`orders/${encodeURIComponent(no)}/refund`, body));
export const voidOrder = async (no: string, reason: string) =>
  order(await post(`orders/${encodeURIComponent(no)}/void`, { reason }));

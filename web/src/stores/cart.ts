// The cart at the till. Amounts are whole fen. A line is one product with its chosen bundle
// components: adding the same product with the same choices raises that line's quantity.
import { reactive, watch } from 'vue';
import type { LineInput } from '../api/orders';
import type { Product } from '../api/products';
import { toMinor } from '../money';
import { newUUID } from '../uuid';

export interface Choice {
  groupId: number;
  componentId: number;
  name: string;
}

export interface CartLine {
  key: string;
  productId: string;
  name: string;
  listPriceMinor: number;
  priceMinor: number;
  qty: number;
  choices: Choice[];
}

export function lineKey(productId: string, choices: { groupId: number; componentId: number }[]) {
  const parts = [...choices]
    .sort((a, b) => a.groupId - b.groupId)
    .map((c) => `${c.groupId}:${c.componentId}`);
  return parts.length ? `${productId}|${parts.join(',')}` : productId;
}

// Option groups of a bundle: components sharing a group id above 0 are alternatives.
export function optionGroups(p: Product) {
  const groups = new Map<number, { componentId: number; name: string; qty: number }[]>();
  for (const part of p.bundle ?? []) {
    if (part.groupId <= 0) continue;
    const list = groups.get(part.groupId) ?? [];
    list.push({ componentId: Number(part.componentId), name: part.name, qty: part.qty });
    groups.set(part.groupId, list);
  }
  return [...groups.entries()].map(([groupId, options]) => ({ groupId, options }));
}

export function createCart() {
  // payKey: the idempotency key of the checkout of these very lines; any change to the cart
  // drops it, so a retry of an unanswered payment is a replay and a changed cart a new sale.
  const state = reactive({ lines: [] as CartLine[], payKey: '' });

  function add(p: Product, choices: Choice[] = [], qty = 1) {
    state.payKey = '';
    const key = lineKey(p.id, choices);
    const found = state.lines.find((l) => l.key === key);
    if (found) {
      found.qty += qty;
      // The line moves to the end so "the last line" is the one just touched.
      state.lines.splice(state.lines.indexOf(found), 1);
      state.lines.push(found);
      return found;
    }
    const price = toMinor(p.price);
    const line: CartLine = {
      key,
      productId: p.id,
      name: p.name,
      listPriceMinor: price,
      priceMinor: price,
      qty,
      choices: [...choices].sort((a, b) => a.groupId - b.groupId),
    };
    state.lines.push(line);
    return state.lines[state.lines.length - 1];
  }

  function changeQty(key: string, delta: number) {
    const line = state.lines.find((l) => l.key === key);
    if (line) setQty(key, line.qty + delta);
  }

  // A quantity of 0 or less removes the line.
  function setQty(key: string, qty: number) {
    const i = state.lines.findIndex((l) => l.key === key);
    if (i < 0) return;
    state.payKey = '';
    state.lines[i].qty = qty;
    if (qty <= 0) state.lines.splice(i, 1);
  }

  function remove(key: string) {
    const i = state.lines.findIndex((l) => l.key === key);
    if (i >= 0) state.lines.splice(i, 1);
    state.payKey = '';
  }

  function clear() {
    state.lines.splice(0, state.lines.length);
    state.payKey = '';
  }

  // The key for paying (or holding) the cart as it stands: the same until the cart changes.
  function payKey() {
    if (!state.payKey) state.payKey = newUUID();
    return state.payKey;
  }

  // Lines kept in the browser (see persistCart), when they have the shape this cart writes.
  function restore(saved: unknown) {
    const s = saved as { lines?: unknown; payKey?: unknown } | null;
    if (!s || !Array.isArray(s.lines)) return;
    const lines = s.lines.filter(isLine);
    if (!lines.length) return;
    state.lines.splice(0, state.lines.length, ...lines);
    state.payKey = typeof s.payKey === 'string' && lines.length === s.lines.length ? s.payKey : '';
  }

  // List prices as the catalogue now has them: the server charges those. A line whose price
  // was changed by hand keeps it.
  function reprice(products: Product[]) {
    const byId = new Map(products.map((p) => [p.id, p]));
    for (const l of state.lines) {
      const p = byId.get(l.productId);
      if (!p) continue;
      const list = toMinor(p.price);
      if (list === l.listPriceMinor) continue;
      if (l.priceMinor === l.listPriceMinor) l.priceMinor = list;
      l.listPriceMinor = list;
      l.name = p.name;
      state.payKey = '';
    }
  }

  // A new unit price typed in yuan: a number above 0, rounded to 0.01. Returns false when refused.
  function setPrice(key: string, yuanText: string): boolean {
    const line = state.lines.find((l) => l.key === key);
    const v = Number(yuanText.trim());
    if (!line || yuanText.trim() === '' || !Number.isFinite(v) || v <= 0) return false;
    const minor = toMinor(v);
    if (minor < 1) return false;
    if (minor !== line.priceMinor) state.payKey = '';
    line.priceMinor = minor;
    return true;
  }

  const last = () => state.lines[state.lines.length - 1];
  const count = () => state.lines.reduce((n, l) => n + l.qty, 0);
  const totalMinor = () => state.lines.reduce((n, l) => n + l.priceMinor * l.qty, 0);

  return { state, add, changeQty, setQty, remove, clear, setPrice, payKey, restore, reprice, last, count, totalMinor };
}

const whole = (n: unknown) => Number.isSafeInteger(n) && (n as number) > 0;
function isLine(v: unknown): v is CartLine {
  const l = v as CartLine;
  return (
    !!l && typeof l.key === 'string' && typeof l.productId === 'string' && typeof l.name === 'string' &&
    whole(l.qty) && whole(l.priceMinor) && whole(l.listPriceMinor) && Array.isArray(l.choices) &&
    l.choices.every((c) => c && whole(c.groupId) && whole(c.componentId) && typeof c.name === 'string')
  );
}

export const CART_KEY = 'pos.cart';

// Keeps the cart in the browser's storage, so a reload or a restarted browser finds the open
// sale (and the key of a payment that may have reached the server) where it was.
export function persistCart(c: Cart, store: Storage, key = CART_KEY) {
  try {
    c.restore(JSON.parse(store.getItem(key) ?? 'null'));
  } catch {
    // Unreadable: start with an empty cart.
  }
  watch(
    () => JSON.stringify(c.state),
    (text) => {
      try {
        if (c.state.lines.length) store.setItem(key, text);
        else store.removeItem(key);
      } catch {
        // A full or refused storage leaves the cart in memory only.
      }
    },
    { flush: 'sync' },
  );
}

export type Cart = ReturnType<typeof createCart>;

// What the server is sent: a price only where it differs from the list price.
export function toLineInputs(lines: CartLine[]): LineInput[] {
  return lines.map((l) => {
    const out: LineInput = { productId: l.productId, qty: l.qty };
    if (l.priceMinor !== l.listPriceMinor) out.priceMinor = l.priceMinor;
    if (l.choices.length) {
      out.choices = l.choices.map((c) => ({ groupId: c.groupId, componentId: c.componentId }));
    }
    return out;
  });
}

// The rounding the server applies to the amount due ("jiao" drops the fen, "yuan" the jiao too).
export function roundOff(netMinor: number, mode: string): number {
  if (netMinor <= 0) return 0;
  if (mode === 'jiao') return netMinor % 10;
  if (mode === 'yuan') return netMinor % 100;
  return 0;
}

// Amount due as the server will work it out: total − discount − member discount − round-off.
export function amountDue(totalMinor: number, discountMinor: number, memberPct: number, mode: string) {
  let net = totalMinor - discountMinor;
  const memberDiscount = memberPct >= 1 && memberPct <= 99 ? Math.floor((net * memberPct) / 100) : 0;
  net -= memberDiscount;
  const off = roundOff(net, mode);
  return { memberDiscount, roundOff: off, payable: net - off };
}

// The one cart of this browser, kept across reloads.
export const cart = createCart();
if (typeof localStorage !== 'undefined') persistCart(cart, localStorage);

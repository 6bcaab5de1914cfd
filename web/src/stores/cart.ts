// The cart at the till. Amounts are whole fen. A line is one product with its chosen bundle
// components: adding the same product with the same choices raises that line's quantity.
import { reactive } from 'vue';
import type { LineInput } from '../api/orders';
import type { Product } from '../api/catalog';
import { toMinor } from '../money';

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
  const state = reactive({ lines: [] as CartLine[] });

  function add(p: Product, choices: Choice[] = []) {
    const key = lineKey(p.id, choices);
    const found = state.lines.find((l) => l.key === key);
    if (found) {
      found.qty += 1;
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
      qty: 1,
      choices: [...choices].sort((a, b) => a.groupId - b.groupId),
    };
    state.lines.push(line);
    return state.lines[state.lines.length - 1];
  }

  function changeQty(key: string, delta: number) {
    const i = state.lines.findIndex((l) => l.key === key);
    if (i < 0) return;
    const line = state.lines[i];
    line.qty += delta;
    if (line.qty <= 0) state.lines.splice(i, 1);
  }

  function remove(key: string) {
    const i = state.lines.findIndex((l) => l.key === key);
    if (i >= 0) state.lines.splice(i, 1);
  }

  function clear() {
    state.lines.splice(0, state.lines.length);
  }

  // A new unit price typed in yuan: a number above 0, rounded to 0.01. Returns false when refused.
  function setPrice(key: string, yuanText: string): boolean {
    const line = state.lines.find((l) => l.key === key);
    const v = Number(yuanText.trim());
    if (!line || yuanText.trim() === '' || !Number.isFinite(v) || v <= 0) return false;
    const minor = toMinor(v);
    if (minor < 1) return false;
    line.priceMinor = minor;
    return true;
  }

  const last = () => state.lines[state.lines.length - 1];
  const count = () => state.lines.reduce((n, l) => n + l.qty, 0);
  const totalMinor = () => state.lines.reduce((n, l) => n + l.priceMinor * l.qty, 0);

  return { state, add, changeQty, remove, clear, setPrice, last, count, totalMinor };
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

// The one cart of this browser tab.
export const cart = createCart();

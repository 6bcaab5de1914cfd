// The products screen's logic, kept apart from its markup: finding products in a long list,
// the bundle and recipe forms and what they send, CSV reading for the import preview, and the
// shelf-label batches.
import type { BOMLine, BundlePart, Product, ProductSave } from '../api/products';
import { parseYuan, toMinor } from '../money';

// --- the list ------------------------------------------------------------------------------

export const PAGE_SIZE = 50;

export interface ListFilter {
  text: string;
  category: string; // '' any, NO_CATEGORY for products without one
  status: 'all' | 'on' | 'off';
}

export const NO_CATEGORY = '\u0000none';

export interface ListIndex {
  products: Product[];
  hay: string[];
}

// Built once per load: a keystroke then only scans prepared strings.
export function buildListIndex(products: Product[]): ListIndex {
  const sorted = [...products].sort((a, b) => a.sort - b.sort || Number(a.id) - Number(b.id));
  return { products: sorted, hay: sorted.map((p) => `${p.name}\n${p.category}\n${p.barcode ?? ''}`.toLowerCase()) };
}

export function filterProducts(ix: ListIndex, f: ListFilter): Product[] {
  const q = f.text.trim().toLowerCase();
  const out: Product[] = [];
  for (let i = 0; i < ix.products.length; i++) {
    const p = ix.products[i];
    if (f.status === 'on' && !p.active) continue;
    if (f.status === 'off' && p.active) continue;
    if (f.category === NO_CATEGORY ? p.category !== '' : f.category && p.category !== f.category) continue;
    if (q && !ix.hay[i].includes(q) && p.id !== q) continue;
    out.push(p);
  }
  return out;
}

export const pageCount = (n: number) => Math.max(1, Math.ceil(n / PAGE_SIZE));
export const pageOf = <T>(list: T[], page: number) => list.slice((page - 1) * PAGE_SIZE, page * PAGE_SIZE);

// Form rows are keyed by identity, so removing one never hands its neighbour's input its text.
const rowKeys = new WeakMap<object, number>();
let lastRowKey = 0;
export function rowKey(row: object): number {
  let k = rowKeys.get(row);
  if (k === undefined) rowKeys.set(row, (k = ++lastRowKey));
  return k;
}

// --- bundles -------------------------------------------------------------------------------

// One component row of the form; componentId 0 while none is picked.
export interface PartRow {
  componentId: number;
  name: string;
  qty: number;
}

export interface BundleForm {
  fixed: PartRow[]; // always in the set
  groups: PartRow[][]; // one of each group is chosen at the till
}

// Stored parts → the form: group 0 is fixed, every other group id one option group, in id order.
export function bundleForm(parts: BundlePart[] = []): BundleForm {
  const fixed: PartRow[] = [];
  const groups = new Map<number, PartRow[]>();
  for (const b of parts) {
    const row = { componentId: Number(b.componentId), name: b.name, qty: b.qty };
    if (b.groupId <= 0) fixed.push(row);
    else groups.set(b.groupId, [...(groups.get(b.groupId) ?? []), row]);
  }
  return { fixed, groups: [...groups.keys()].sort((a, b) => a - b).map((k) => groups.get(k)!) };
}

// The form → what the save sends; groups are numbered 1, 2, … in the order shown.
export function bundleParts(form: BundleForm): ProductSave['bundle'] {
  const out: ProductSave['bundle'] = [];
  for (const r of form.fixed) if (r.componentId) out.push({ componentId: r.componentId, qty: r.qty, groupId: 0 });
  form.groups.forEach((g, i) => {
    for (const r of g) if (r.componentId) out.push({ componentId: r.componentId, qty: r.qty, groupId: i + 1 });
  });
  return out;
}

// The dictionary key of what is wrong with the form, or '' when it can be saved. A product is
// stored once per set (the server keys parts by product), and a group with one option would
// ask the cashier a question with one answer.
export function bundleProblem(form: BundleForm, selfId?: string): string {
  const rows = [...form.fixed, ...form.groups.flat()];
  if (rows.some((r) => !r.componentId)) return 'prod.errPickPart';
  if (rows.some((r) => !Number.isInteger(r.qty) || r.qty < 1 || r.qty > 999)) return 'prod.errPartQty';
  if (!rows.length) return 'prod.errNoParts';
  if (selfId && rows.some((r) => String(r.componentId) === selfId)) return 'prod.errSelfPart';
  const ids = rows.map((r) => r.componentId);
  if (new Set(ids).size !== ids.length) return 'prod.errDupPart';
  if (form.groups.some((g) => g.length < 2)) return 'prod.errGroupSize';
  return '';
}

// --- recipes -------------------------------------------------------------------------------

export interface RecipeRow {
  componentId: number;
  name: string;
  qty: string; // units of the component, up to three decimals
  loss: string; // per cent, up to two decimals
}

// "0.25" → 250 thousandths; null when not a positive amount with at most three decimals.
export function parseMilli(text: string): number | null {
  const s = text.trim();
  if (!/^\d{1,9}(\.\d{1,3})?$/.test(s) && !/^\.\d{1,3}$/.test(s)) return null;
  const n = Math.round(Number((Number(s) * 1000).toPrecision(15)));
  return n > 0 ? n : null;
}

// "5" % → 500 basis points; blank is none; null outside 0–50 % or with more than two decimals.
export function parseLossBp(text: string): number | null {
  const s = text.trim();
  if (!s) return 0;
  if (!/^\d{1,2}(\.\d{1,2})?$/.test(s)) return null;
  const bp = Math.round(Number((Number(s) * 100).toPrecision(15)));
  return bp <= 5000 ? bp : null;
}

export const milliText = (m: number) => String(m / 1000);
export const lossText = (bp: number) => (bp ? String(bp / 100) : '');

// What a line costs when the component costs `unitMinor` a unit: rounded up to a whole fen, as
// the server rolls it up.
export function lineCostMinor(unitMinor: number, qtyMilli: number, lossBp: number): number {
  const num = BigInt(unitMinor) * BigInt(qtyMilli) * BigInt(10000 + lossBp);
  const den = 10_000_000n;
  let q = num / den;
  if (num % den > 0n) q += 1n;
  return Number(q);
}

// The form → the recipe lines, or the key of the first problem.
export function recipeLines(rows: RecipeRow[], selfId?: string): BOMLine[] | string {
  const out: BOMLine[] = [];
  for (const r of rows) {
    if (!r.componentId) return 'recipe.errPick';
    if (selfId && String(r.componentId) === selfId) return 'recipe.errSelf';
    const qtyMilli = parseMilli(r.qty);
    if (qtyMilli === null) return 'recipe.errQty';
    const lossBp = parseLossBp(r.loss);
    if (lossBp === null) return 'recipe.errLoss';
    out.push({ componentId: r.componentId, qtyMilli, lossBp });
  }
  return out;
}

// A price or cost typed in yuan → the yuan the save sends (two decimals at most); null when it
// is not an amount.
export function yuanField(text: string): number | null {
  const fen = parseYuan(text);
  return fen === null ? null : fen / 100;
}
export const yuanText = (yuan: number) => (Number.isFinite(yuan) ? (toMinor(yuan) / 100).toFixed(2) : '');

// --- CSV -----------------------------------------------------------------------------------

export const CSV_HEADER = ['名称', '条码', '类目', '售价', '成本', '热销'];

// Records of a CSV text: quoted fields with "" for a quote and line breaks inside, CRLF or LF,
// blank lines skipped, a leading byte-order mark dropped. Loose where the server is strict: the
// preview shows what will be sent, the server has the last word.
export function parseCSV(text: string): string[][] {
  const s = text.replace(/^\uFEFF/, '');
  const out: string[][] = [];
  let rec: string[] = [];
  let field = '';
  let quoted = false;
  let any = false; // the record has begun
  for (let i = 0; i < s.length; i++) {
    const c = s[i];
    if (quoted) {
      if (c === '"' && s[i + 1] === '"') {
        field += '"';
        i++;
      } else if (c === '"') {
        quoted = false;
      } else if (c === '\r' && s[i + 1] === '\n') {
        // a line break inside a field reads as "\n"
      } else {
        field += c;
      }
      continue;
    }
    if (c === '"') {
      quoted = true;
      any = true;
    } else if (c === ',') {
      rec.push(field);
      field = '';
      any = true;
    } else if (c === '\n' || c === '\r') {
      if (c === '\r' && s[i + 1] === '\n') i++;
      if (any || field) {
        rec.push(field);
        out.push(rec);
      }
      rec = [];
      field = '';
      any = false;
    } else {
      field += c;
      any = true;
    }
  }
  if (any || field) {
    rec.push(field);
    out.push(rec);
  }
  return out;
}

export function csvField(v: string): string {
  return /[",\n\r]/.test(v) ? `"${v.replace(/"/g, '""')}"` : v;
}

// The file offered for download: the header, two example rows, a byte-order mark so spreadsheet
// programs read it as UTF-8.
export function templateCSV(): string {
  const rows = [CSV_HEADER, ['珍珠奶茶', '6901234567892', '奶茶', '15', '4.5', '是'], ['矿泉水', '', '饮品', '3', '1.2', '否']];
  return '\uFEFF' + rows.map((r) => r.map(csvField).join(',')).join('\r\n') + '\r\n';
}

export interface ImportRow {
  line: number; // the record's number, the header being 1 (as the server counts)
  cells: string[];
  message?: string; // why it was refused
  done?: boolean;
}

// The data rows of a pasted or chosen file, numbered as the server numbers them.
export function importRows(text: string): ImportRow[] {
  return parseCSV(text)
    .slice(1)
    .map((cells, i) => ({ line: i + 2, cells }));
}

// The server's answer laid over the rows: every row it names was refused, the others taken.
export function applyImportResult(rows: ImportRow[], errors: { line: number; message: string }[]): ImportRow[] {
  const byLine = new Map(errors.map((e) => [e.line, e.message]));
  return rows.map((r) => (byLine.has(r.line) ? { ...r, message: byLine.get(r.line), done: false } : { ...r, message: undefined, done: true }));
}

// --- shelf labels ----------------------------------------------------------------------------

export const MAX_COPIES = 20;

// The print call takes one number of copies for all its products: products wanting the same
// number go together, in the order they were chosen.
export function labelBatches(copies: Map<string, number>): { qty: number; productIds: number[] }[] {
  const byQty = new Map<number, number[]>();
  for (const [id, n] of copies) {
    const qty = Math.min(MAX_COPIES, Math.max(1, Math.round(n) || 1));
    byQty.set(qty, [...(byQty.get(qty) ?? []), Number(id)]);
  }
  return [...byQty.entries()].map(([qty, productIds]) => ({ qty, productIds }));
}

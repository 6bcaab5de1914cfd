// The bytes a printer is (or would be) sent, for the receipt preview.
import { fetchFile } from './client';

const bytesOf = async (b: Blob) => new Uint8Array(await b.arrayBuffer());

// A stored print job's payload (managers).
export const jobBytes = async (id: number) => bytesOf(await fetchFile(`print/jobs/${id}/payload`));
// An order's receipt as a reprint would print it; nothing is queued.
export const orderReceiptBytes = async (orderNo: string) =>
  bytesOf(await fetchFile(`orders/${encodeURIComponent(orderNo)}/receipt`));
// A sample receipt with the settings form as it stands, saved or not (managers).
export const sampleReceiptBytes = async (settings: Record<string, string>) =>
  bytesOf(await fetchFile('print/preview', settings));
// One shelf label of each product.
export const labelBytes = async (productIds: (number | string)[]) =>
  bytesOf(await fetchFile('print/labels/preview', { productIds: productIds.map(Number) }));

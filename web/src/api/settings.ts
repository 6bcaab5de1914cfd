import { del, get, post, put } from './client';

export type Settings = Record<string, string>;
export const getSettings = () => get<Settings>('settings');
export const putSettings = (values: Settings) => put<Settings>('settings', values);

// The receipt logo: a png or jpeg the server turns into the file it prints.
export function uploadLogo(file: File) {
  const form = new FormData();
  form.append('file', file);
  return post<{ logo: string }>('settings/logo', form);
}

export interface PrintJob {
  id: number;
  orderNo: string;
  target: string;
  printer: string;
  status: string;
  attempts: number;
  error: string;
  createdAt: number; // Unix ms
  printedAt: number; // Unix ms, 0 until printed
}
export const printJobs = (limit = 10) =>
  get<{ jobs: PrintJob[] }>(`print/jobs?limit=${limit}`).then((r) => r?.jobs ?? []);

// A TCP printer is only connected to and asked for its state ("status", when it answered); a
// printer queue gets a test page.
export const testPrinter = (target: string) =>
  post<{ ok: boolean; message: string; status?: string }>('printers/test', { target });

// What each network printer said last: "ready", "paper_out", "cover_open", "offline" or
// "unknown" (it did not answer, which is no fault).
export interface PrinterState {
  printer: string;
  status: string;
  message: string;
  checkedAt: number; // Unix ms
}
export const printerStates = () =>
  get<{ printers: PrinterState[] }>('printers/status').then((r) => r?.printers ?? []);

// The cash drawer on the receipt printer, opened without a sale (managers; the audit list keeps
// who did it).
export const openDrawer = () => post<{ ok: boolean }>('drawer/open', {});

// Kitchen stations come back with capitalised field names.
export interface Station {
  ID: number;
  Name: string;
  Printer: string;
  Categories: string;
  Active: boolean;
  PaperWidth: number; // 58 or 80 (mm); 0 follows the shop's paper width
}
export const listStations = () => get<Station[]>('kitchen/stations').then((r) => r ?? []);
export const createStation = (s: { name: string; printer: string; categories: string; paperWidth?: number }) =>
  post<Station>('kitchen/stations', { ...s, active: true });
export const deleteStation = (id: number) => del<void>(`kitchen/stations/${id}`);

export interface IndustryTemplate {
  id: string;
  name: string;
  summary: string;
  categories: string[];
  productCount: number;
}
export const listTemplates = (lang: string) =>
  get<IndustryTemplate[]>(`catalog/templates?lang=${encodeURIComponent(lang)}`).then((r) => r ?? []);
export const applyTemplate = (id: string, lang: string) =>
  post<{ id: string; imported: number; replacedSeeds: number }>(
    `catalog/templates/${encodeURIComponent(id)}/apply?lang=${encodeURIComponent(lang)}`,
  );

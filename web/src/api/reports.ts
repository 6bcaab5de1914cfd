// The manager's reports. These routes answer amounts in yuan already (no "Minor" fields); the
// losses list is the exception and carries fen.
import { fromMinorFields } from '../money';
import { AUTH_EXPIRED_EVENT, ApiError, NETWORK_FAILED, apiUrl, get, setStoredToken, storedToken } from './client';

export interface MethodStat {
  method: string;
  amount: number;
}
export interface ProductStat {
  name: string;
  qty: number;
  amount: number;
}
export interface DailyReport {
  bizDate: string;
  orderCount: number;
  grossSales: number;
  refundTotal: number;
  netSales: number;
  voidCount: number;
  voidTotal: number;
  avgTicket: number;
  cashNet: number;
  byMethod: MethodStat[];
  memberAmount: number;
  memberDiscountTotal: number;
  memberOrders: number;
  pointsEarned: number;
  pointsUsed: number;
  topProducts: ProductStat[];
  grossProfit: number;
  costTotal: number;
  lossTotal: number;
  realProfit: number;
  hourly: number[];
}
export interface MonthlyReport {
  month: string;
  orderCount: number;
  grossSales: number;
  refundTotal: number;
  voidTotal: number;
  netSales: number;
  avgTicket: number;
  memberDiscountTotal: number;
  byMethod: MethodStat[];
  topProducts: ProductStat[];
  grossProfit: number;
  hourly: number[];
}
export interface CostItem {
  name: string;
  qty: number;
  revenue: number;
  cost: number;
  profit: number;
}
export interface LossGroup {
  lossType: string;
  count: number;
  qty: number;
  cost: number; // yuan
}

// date: YYYYMMDD; month: YYYY-MM; loss range: YYYY-MM-DD.
export const dailyReport = (date: string) => get<DailyReport>(`reports/daily?date=${encodeURIComponent(date)}`);
export const monthlyReport = (month: string) => get<MonthlyReport>(`reports/monthly?month=${encodeURIComponent(month)}`);
export const costReport = (date: string) =>
  get<{ date: string; items: CostItem[] }>(`reports/cost?date=${encodeURIComponent(date)}`);
export const losses = async (from: string, to: string) =>
  fromMinorFields<{ groups: LossGroup[] }>(
    await get(`loss?from=${encodeURIComponent(from)}&to=${encodeURIComponent(to)}`),
  ).groups;

export const dailyCsvName = (date: string) => `daily-${date}.csv`;
export const monthlyCsvName = (month: string) => `monthly-${month}.csv`;

// A download needs the bearer token, which a plain link cannot send: fetch the file and hand
// the browser a Blob under the given name.
async function fetchFile(path: string): Promise<Blob> {
  const token = storedToken();
  let res: Response;
  try {
    res = await fetch(apiUrl(path), { headers: token ? { Authorization: `Bearer ${token}` } : {} });
  } catch {
    throw new ApiError(0, NETWORK_FAILED);
  }
  if (!res.ok) {
    let msg = `请求失败 ${res.status}`;
    try {
      const body = (await res.json()) as { message?: unknown };
      if (typeof body.message === 'string') msg = body.message;
    } catch {
      // no JSON body: keep the status text
    }
    if (res.status === 401 && token) {
      setStoredToken('');
      window.dispatchEvent(new CustomEvent(AUTH_EXPIRED_EVENT));
    }
    throw new ApiError(res.status, msg);
  }
  return res.blob();
}

export async function saveFile(path: string, name: string): Promise<void> {
  const blob = await fetchFile(path);
  const url = URL.createObjectURL(blob);
  const a = document.createElement('a');
  a.href = url;
  a.download = name;
  document.body.appendChild(a);
  a.click();
  a.remove();
  // Give the browser time to start reading the Blob before it is released.
  window.setTimeout(() => URL.revokeObjectURL(url), 60_000);
}

export const downloadDaily = (date: string) =>
  saveFile(`reports/daily.csv?date=${encodeURIComponent(date)}`, dailyCsvName(date));
export const downloadMonthly = (month: string) =>
  saveFile(`reports/monthly.csv?month=${encodeURIComponent(month)}`, monthlyCsvName(month));

// The manager's reports. These routes answer amounts in yuan already (no "Minor" fields); the
// losses list is the exception and carries fen.
import { fromMinorFields } from '../money';
import { fetchFile, get } from './client';
import { saveBlob } from '../download';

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

export const downloadDaily = async (date: string) =>
  saveBlob(await fetchFile(`reports/daily.csv?date=${encodeURIComponent(date)}`), dailyCsvName(date));
export const downloadMonthly = async (month: string) =>
  saveBlob(await fetchFile(`reports/monthly.csv?month=${encodeURIComponent(month)}`), monthlyCsvName(month));

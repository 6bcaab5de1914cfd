import { get } from './client';

export interface AuditEntry {
  action: string;
  orderNo: string;
  detail: string;
  operator: string;
  createdAt: string;
}
export interface AuditPage {
  total: number;
  items: AuditEntry[];
}

export const listAudit = (limit: number, offset: number) => get<AuditPage>(`audit?limit=${limit}&offset=${offset}`);

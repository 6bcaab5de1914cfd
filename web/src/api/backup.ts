import { get, post, put } from './client';

export interface Snapshot {
  file: string;
  time: string;
  bytes: number;
  failed: boolean;
  verified: boolean;
  check: string;
  checkMode: string;
  durationMs: number;
  checkMs: number;
  schema: string;
  orders: number;
  reason: string;
  copy: string;
}
export interface SnapshotList {
  dir: string;
  keep: number;
  copyDir: string;
  copyProblem: string;
  items: Snapshot[];
}

export const listSnapshots = () => get<SnapshotList>('admin/backups');
export const takeSnapshot = () => post<{ file: string; bytes: number }>('admin/backup');
export const restoreSnapshot = (file: string) =>
  post<{ restored: string; before: string }>(`admin/backups/${encodeURIComponent(file)}/restore`);
export const saveCopyDir = (dir: string) => put('settings', { backup_copy_dir: dir });

// Snapshots of the database and restoring one, for managers.
import type { RouteRecordRaw } from 'vue-router';

const routes: RouteRecordRaw[] = [
  {
    path: '/backups',
    name: 'backups',
    component: () => import('../views/BackupView.vue'),
    meta: { nav: 'nav.backups', icon: 'shield', order: 95, managerOnly: true },
  },
];
export default routes;

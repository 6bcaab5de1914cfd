// The reports area, the manager's office: reports, the audit trail and the staff accounts.
import type { RouteRecordRaw } from 'vue-router';

const routes: RouteRecordRaw[] = [
  {
    path: '/reports',
    name: 'reports',
    component: () => import('../views/ReportsView.vue'),
    meta: { nav: 'nav.reports', icon: 'chart', order: 70, managerOnly: true },
  },
  {
    path: '/audit',
    name: 'audit',
    component: () => import('../views/AuditView.vue'),
    meta: { nav: 'nav.audit', icon: 'shield', order: 80, managerOnly: true },
  },
  {
    path: '/staff',
    name: 'staff',
    component: () => import('../views/StaffView.vue'),
    meta: { nav: 'nav.staff', icon: 'staff', order: 90, managerOnly: true },
  },
];
export default routes;

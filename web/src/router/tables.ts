// The dining room's tables, for every signed-in staff member (waiters use it on their phones).
import type { RouteRecordRaw } from 'vue-router';

const routes: RouteRecordRaw[] = [
  {
    path: '/tables',
    name: 'tables',
    component: () => import('../views/TablesView.vue'),
    meta: { nav: 'nav.tables', icon: 'table', order: 30 },
  },
];
export default routes;

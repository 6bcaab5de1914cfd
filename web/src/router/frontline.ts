// Screens of the counter: selling, the orders of the day and the shift hand-over.
import type { RouteRecordRaw } from 'vue-router';

const routes: RouteRecordRaw[] = [
  {
    path: '/',
    name: 'cashier',
    component: () => import('../views/CashierView.vue'),
    meta: { nav: 'nav.cashier', icon: 'till', order: 10 },
  },
  {
    path: '/orders',
    name: 'orders',
    component: () => import('../views/OrdersView.vue'),
    meta: { nav: 'nav.orders', icon: 'list', order: 20 },
  },
  {
    path: '/shift',
    name: 'shift',
    component: () => import('../views/ShiftView.vue'),
    meta: { nav: 'nav.shift', icon: 'drawer', order: 50 },
  },
];
export default routes;

// The products area's list; its stock, stocktake and purchase pages are listed by their own file.
import type { RouteRecordRaw } from 'vue-router';

const routes: RouteRecordRaw[] = [
  {
    path: '/products',
    name: 'products',
    component: () => import('../views/ProductsView.vue'),
    meta: { nav: 'nav.products', icon: 'box', order: 40, managerOnly: true },
  },
];
export default routes;

// The products area's stock pages. They sit under /products and have no rail entries of their
// own: ProductsTabs leads to them.
import type { RouteRecordRaw } from 'vue-router';

const routes: RouteRecordRaw[] = [
  {
    path: '/products/stock',
    name: 'stock',
    component: () => import('../views/StockView.vue'),
    meta: { managerOnly: true },
  },
  {
    path: '/products/stocktakes',
    name: 'stocktakes',
    component: () => import('../views/StocktakesView.vue'),
    meta: { managerOnly: true },
  },
  {
    path: '/products/purchases',
    name: 'purchases',
    component: () => import('../views/PurchasesView.vue'),
    meta: { managerOnly: true },
  },
];
export default routes;

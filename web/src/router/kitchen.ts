// The kitchen wall screen, for every signed-in staff member (a kitchen tablet signs in as a
// cashier). It fills the whole screen: no status bar or navigation.
import type { RouteRecordRaw } from 'vue-router';

const routes: RouteRecordRaw[] = [
  {
    path: '/kitchen',
    name: 'kitchen',
    component: () => import('../views/KitchenView.vue'),
    meta: { nav: 'nav.kitchen', icon: 'chef', order: 35, bare: true },
  },
];
export default routes;

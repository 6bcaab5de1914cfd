// The kitchen wall screen, for every signed-in staff member (a kitchen tablet signs in as a
// cashier). It fills the whole screen: no status bar or navigation. It is set up once per tablet
// (from the print settings, or /kitchen), so it takes no place in the till's menu.
import type { RouteRecordRaw } from 'vue-router';

const routes: RouteRecordRaw[] = [
  {
    path: '/kitchen',
    name: 'kitchen',
    component: () => import('../views/KitchenView.vue'),
    meta: { bare: true },
  },
];
export default routes;

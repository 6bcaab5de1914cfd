// The shop's settings, for managers.
import type { RouteRecordRaw } from 'vue-router';

const routes: RouteRecordRaw[] = [
  {
    path: '/settings',
    name: 'settings',
    component: () => import('../views/SettingsView.vue'),
    meta: { nav: 'nav.settings', icon: 'gear', order: 100, managerOnly: true },
  },
];
export default routes;

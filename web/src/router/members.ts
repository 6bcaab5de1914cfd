// Member cards, for every signed-in staff member.
import type { RouteRecordRaw } from 'vue-router';

const routes: RouteRecordRaw[] = [
  {
    path: '/members',
    name: 'members',
    component: () => import('../views/MembersView.vue'),
    meta: { nav: 'nav.members', icon: 'people', order: 60 },
  },
];
export default routes;

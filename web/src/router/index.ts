// History-mode routes. Each area of the client lists its screens in a file of its own; a
// screen with `managerOnly` is hidden from cashiers and its route sends them back to the till.
import { createRouter, createWebHistory, type RouteRecordRaw } from 'vue-router';
import { isManager, session } from '../stores/session';

declare module 'vue-router' {
  interface RouteMeta {
    nav?: string; // dictionary key of the navigation label
    icon?: string;
    order?: number;
    managerOnly?: boolean;
    public?: boolean;
    bare?: boolean; // the whole screen, without the status bar and navigation
  }
}

// Every other file in this folder is one area's list of screens.
const areaFiles = import.meta.glob<{ default: RouteRecordRaw[] }>(['./*.ts', '!./index.ts'], { eager: true });
const areas: RouteRecordRaw[][] = Object.keys(areaFiles)
  .sort()
  .map((f) => areaFiles[f].default);

export const routes: RouteRecordRaw[] = [
  {
    path: '/login',
    name: 'login',
    component: () => import('../views/LoginView.vue'),
    meta: { public: true },
  },
  ...areas.flat(),
  { path: '/:rest(.*)*', redirect: '/' },
];

export const router = createRouter({ history: createWebHistory(), routes });

// Navigation entries the signed-in staff member may see, in rail order.
export function navEntries() {
  return routes
    .filter((r) => r.meta?.nav && (!r.meta.managerOnly || isManager()))
    .sort((a, b) => (a.meta?.order ?? 0) - (b.meta?.order ?? 0));
}

router.beforeEach((to) => {
  if (to.meta.public) return true;
  if (!session.staff) return { name: 'login', query: to.fullPath !== '/' ? { next: to.fullPath } : {} };
  if (to.meta.managerOnly && !isManager()) return { name: 'cashier' };
  return true;
});

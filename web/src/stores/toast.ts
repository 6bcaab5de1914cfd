// Short notices at the foot of the screen; they go by themselves.
import { reactive } from 'vue';

export type ToastKind = 'info' | 'ok' | 'error';
export const toasts = reactive({ list: [] as { id: number; text: string; kind: ToastKind }[] });
let next = 1;

export function notify(text: string, kind: ToastKind = 'info', ms = 3500) {
  const id = next++;
  toasts.list.push({ id, text, kind });
  if (toasts.list.length > 3) toasts.list.shift();
  window.setTimeout(() => {
    const i = toasts.list.findIndex((t) => t.id === id);
    if (i >= 0) toasts.list.splice(i, 1);
  }, ms);
}

// Short notices at the foot of the screen; they go by themselves.
import { reactive } from 'vue';

export type ToastKind = 'info' | 'ok' | 'error';
export const toasts = reactive({ list: [] as { id: number; text: string; kind: ToastKind }[] });
let next = 1;

// Shows a notice; the id it returns takes it away early (dismiss).
export function notify(text: string, kind: ToastKind = 'info', ms = 3500): number {
  const id = next++;
  toasts.list.push({ id, text, kind });
  if (toasts.list.length > 3) toasts.list.shift();
  window.setTimeout(() => dismiss(id), ms);
  return id;
}

// A notice that no longer holds (the fields it asked to fix were fixed) goes at once.
export function dismiss(id: number) {
  const i = toasts.list.findIndex((t) => t.id === id);
  if (i >= 0) toasts.list.splice(i, 1);
}

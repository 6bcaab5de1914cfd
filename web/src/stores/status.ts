// The status bar's figures: health polled every 5 s while signed in.
import { reactive } from 'vue';
import { health, type Health } from '../api/system';

export const status = reactive({
  health: null as Health | null,
  // null until the first answer; then whether the last poll reached the server.
  online: null as boolean | null,
  lastSync: '',
});

let timer: number | undefined;

export async function pollOnce() {
  try {
    status.health = await health();
    status.online = true;
    status.lastSync = status.health?.syncedAt ?? '';
  } catch {
    status.online = false;
  }
}

export function startPolling() {
  stopPolling();
  void pollOnce();
  timer = window.setInterval(pollOnce, 5000);
}

export function stopPolling() {
  if (timer !== undefined) window.clearInterval(timer);
  timer = undefined;
}

// What a dialog's button runs: busy while it runs, and the failure shown as the dialog's error
// in the interface language.
import { ref } from 'vue';
import { errorText } from './i18n';

export function useAction() {
  const busy = ref(false);
  const error = ref('');
  async function run(fn: () => Promise<unknown>): Promise<void> {
    error.value = '';
    busy.value = true;
    try {
      await fn();
    } catch (e) {
      error.value = errorText(e);
    } finally {
      busy.value = false;
    }
  }
  return { busy, error, run };
}

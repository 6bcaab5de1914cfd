// What a button runs: busy while it runs, and a failure shown in the interface language, by
// default as the dialog's error. `run` resolves whether the action succeeded, so the caller can
// go on (close, clear a field) only then.
import { ref } from 'vue';
import { errorText } from './i18n';
import { notify } from './stores/toast';

export type OnFail = (e: unknown) => void;

// For screens without an error line of their own: the failure as a notice.
export const toastFailure: OnFail = (e) => notify(errorText(e), 'error');

export function useAction(onFail?: OnFail) {
  const busy = ref(false);
  const error = ref('');
  const showError: OnFail = onFail ?? ((e) => (error.value = errorText(e)));
  async function run(fn: () => Promise<unknown>, fail: OnFail = showError): Promise<boolean> {
    error.value = '';
    busy.value = true;
    try {
      await fn();
      return true;
    } catch (e) {
      fail(e);
      return false;
    } finally {
      busy.value = false;
    }
  }
  return { busy, error, run };
}

// The settings being edited: what the server last answered, the edits on top of it, the checks
// each field gets, and saving only what changed. Refusals are kept by key so each shows by its
// field.
import { computed, reactive, ref } from 'vue';
import { getSettings, putSettings, type Settings } from '../api/settings';
import { ApiError } from '../api/client';
import { errorText, i18n } from '../i18n';
import { shopSettings } from '../stores/settings';
import { changedKeys, refusedKey, type Check } from './forms';

export function useSettingsDraft() {
  const saved = ref<Settings>({});
  const draft = reactive<Settings>({});
  const errors = reactive<Record<string, string>>({}); // key → the text shown by its field
  const checks: Record<string, Check> = {};
  const loading = ref(true);
  const saving = ref(false);
  const failure = ref('');

  function reset(values: Settings) {
    saved.value = { ...values };
    for (const k of Object.keys(draft)) delete draft[k];
    Object.assign(draft, values);
    for (const k of Object.keys(errors)) delete errors[k];
  }

  async function load() {
    loading.value = true;
    failure.value = '';
    try {
      reset((await getSettings()) ?? {});
    } catch (e) {
      failure.value = errorText(e);
    } finally {
      loading.value = false;
    }
  }

  const changes = computed(() => changedKeys(saved.value, draft));
  const changeCount = computed(() => Object.keys(changes.value).length);

  // A key's value, or its default when the server has none yet.
  const value = (k: string, def = '') => draft[k] ?? def;

  function validate(): boolean {
    for (const k of Object.keys(errors)) delete errors[k];
    for (const k of Object.keys(changes.value)) {
      const problem = checks[k]?.(draft[k]);
      if (problem) errors[k] = i18n.global.t(problem.key, { n: problem.n ?? 0 });
    }
    return Object.keys(errors).length === 0;
  }

  // true when everything changed was stored.
  async function save(): Promise<boolean> {
    failure.value = '';
    if (!validate()) return false;
    const body = changes.value;
    if (!Object.keys(body).length) return true;
    saving.value = true;
    const sent = { ...draft };
    try {
      const after = (await putSettings(body)) ?? {};
      // Edits made while the answer was on its way stay edits; the rest is what the server has.
      const pending = changedKeys(sent, draft);
      reset(after);
      Object.assign(draft, pending);
      shopSettings.values = { ...after };
      shopSettings.loaded = true;
      return true;
    } catch (e) {
      const key = e instanceof ApiError ? refusedKey(e.message) : null;
      if (key && key in body) errors[key] = errorText(e);
      else failure.value = errorText(e);
      return false;
    } finally {
      saving.value = false;
    }
  }

  function discard() {
    reset(saved.value);
  }

  return { saved, draft, errors, checks, loading, saving, failure, changes, changeCount, value, load, save, discard };
}

export type SettingsDraft = ReturnType<typeof useSettingsDraft>;

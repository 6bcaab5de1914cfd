// Interface language: the URL's "lang" (then kept), else the stored choice, else the shop's
// setting, else Chinese. Anything other than the two dictionaries falls back to English.
import { createI18n } from 'vue-i18n';
import type { Dict } from './merge';
import { translateServerMessage } from './server';
import { ApiError } from '../api/client';

export const LOCALE_KEY = 'pos.locale';
export type Locale = 'zh-CN' | 'en-US';

export function normalizeLocale(l: string): Locale {
  return l === 'zh-CN' ? 'zh-CN' : 'en-US';
}

// The language chosen by this browser (URL or storage); null when none was chosen.
export function chosenLocale(): Locale | null {
  const fromUrl = new URLSearchParams(window.location.search).get('lang');
  if (fromUrl) {
    const l = normalizeLocale(fromUrl);
    localStorage.setItem(LOCALE_KEY, l);
    return l;
  }
  const stored = localStorage.getItem(LOCALE_KEY);
  return stored ? normalizeLocale(stored) : null;
}

// Each language is a chunk of its own, fetched when first shown, so the till does not load
// the dictionary it does not use.
const dictionaries: Record<Locale, () => Promise<{ default: Dict }>> = {
  'zh-CN': () => import('./zh-CN'),
  'en-US': () => import('./en-US'),
};
const loaded = new Set<Locale>();
let wanted: Locale = 'zh-CN';

export const i18n = createI18n({
  legacy: false,
  locale: 'zh-CN',
  fallbackLocale: 'zh-CN',
  messages: {},
  missingWarn: false,
  fallbackWarn: false,
});

export function currentLocale(): Locale {
  return i18n.global.locale.value as Locale;
}

// Switches once the language's dictionary is in; the returned promise settles then.
export async function setLocale(l: string, remember = true) {
  const locale = normalizeLocale(l);
  if (remember) localStorage.setItem(LOCALE_KEY, locale);
  wanted = locale;
  if (!loaded.has(locale)) {
    i18n.global.setLocaleMessage(locale, (await dictionaries[locale]()).default as never);
    loaded.add(locale);
  }
  if (wanted !== locale) return; // a later choice came in while this one loaded
  i18n.global.locale.value = locale;
  document.documentElement.lang = locale;
}

// The text to show for a failed call, in the interface language.
export function errorText(e: unknown): string {
  const msg = e instanceof ApiError ? e.message : e instanceof Error ? e.message : String(e);
  return translateServerMessage(msg, currentLocale());
}

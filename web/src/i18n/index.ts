// Interface language: the URL's "lang" (then kept), else the stored choice, else the shop's
// setting, else Chinese. Anything other than the two dictionaries falls back to English.
import { createI18n } from 'vue-i18n';
import zhCN from './zh-CN';
import enUS from './en-US';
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

export const i18n = createI18n({
  legacy: false,
  locale: chosenLocale() ?? 'zh-CN',
  fallbackLocale: 'zh-CN',
  messages: { 'zh-CN': zhCN, 'en-US': enUS },
  missingWarn: false,
  fallbackWarn: false,
});

export function currentLocale(): Locale {
  return i18n.global.locale.value as Locale;
}

export function setLocale(l: string, remember = true) {
  const locale = normalizeLocale(l);
  i18n.global.locale.value = locale;
  document.documentElement.lang = locale;
  if (remember) localStorage.setItem(LOCALE_KEY, locale);
}

// The text to show for a failed call, in the interface language.
export function errorText(e: unknown): string {
  const msg = e instanceof ApiError ? e.message : e instanceof Error ? e.message : String(e);
  return translateServerMessage(msg, currentLocale());
}

import { createApp } from 'vue';
import App from './App.vue';
import { router } from './router';
import { i18n, chosenLocale, setLocale } from './i18n';
import { loadSettings } from './stores/settings';
import { restore } from './stores/session';
import { storedToken } from './api/client';
import './styles.css';

async function start() {
  await setLocale(chosenLocale() ?? 'zh-CN', false);
  // Succeeds only with a live stored token; the shop's language applies when none was chosen.
  const settings = storedToken() ? await loadSettings() : null;
  if (settings?.locale && !chosenLocale()) await setLocale(settings.locale, false);
  await restore();
  createApp(App).use(i18n).use(router).mount('#app');
}

void start();

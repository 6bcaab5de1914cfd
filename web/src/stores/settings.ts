// Shop settings read once at load (and again after sign-in): rounding for the cashier screen,
// the currency symbol, and the shop's language when the browser has none stored.
import { reactive } from 'vue';
import { getSettings, type Settings } from '../api/settings';

export const shopSettings = reactive({
  values: {} as Settings,
  loaded: false,
});

export const roundMode = () => shopSettings.values.round_mode ?? 'none';
export const currencySymbol = () => shopSettings.values.currency_symbol || '￥';
export const holdExpireMinutes = () => {
  const n = Number(shopSettings.values.hold_expire_minutes ?? '30');
  return Number.isFinite(n) ? n : 30;
};
export const allows = (key: string) => {
  const v = shopSettings.values[key];
  return v === 'true' || v === '1';
};

export async function loadSettings(): Promise<Settings | null> {
  try {
    shopSettings.values = (await getSettings()) ?? {};
    shopSettings.loaded = true;
    return shopSettings.values;
  } catch {
    return null;
  }
}

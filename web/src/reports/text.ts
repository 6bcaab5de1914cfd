// How the reports write amounts and payment methods: in the shop's currency and the interface
// language, a method the dictionary does not know by its own name.
import { useI18n } from 'vue-i18n';
import { formatYuan } from '../money';
import { currencySymbol } from '../stores/settings';

export function useReportText() {
  const { t, te } = useI18n();
  const money = (v: number) => formatYuan(v, currencySymbol());
  // An amount taken off: shown with a minus sign unless it is nothing.
  const less = (v: number) => (v ? `−${money(v)}` : money(0));
  const methodName = (m: string) => (te(`pay.m_${m}`) ? t(`pay.m_${m}`) : m);
  return { t, te, money, less, methodName };
}

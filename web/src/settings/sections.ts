// The sections of the settings screen and the keys each one edits, so a refused key marks the
// section it lives in.
export const SECTIONS = ['print', 'shop', 'cashier', 'account', 'about'] as const;
export type SectionId = (typeof SECTIONS)[number];

export const SECTION_KEYS: Record<SectionId, string[]> = {
  print: [
    'print_mode', 'kitchen_printer', 'kitchen_categories', 'paper_width', 'drawer_enabled', 'drawer_pin', 'drawer_on_ms',
    'drawer_off_ms', 'kitchen_warn_minutes', 'kitchen_late_minutes',
  ],
  shop: ['shop_name', 'shop_phone', 'shop_footer', 'receipt_footer', 'receipt_qr_text'],
  cashier: [
    'round_mode', 'hold_expire_minutes', 'perm_discount_cashier', 'perm_change_price_cashier', 'perm_refund_cashier',
    'perm_void_cashier', 'stock_block_when_short', 'refund_restock', 'stock_deduct_timing', 'serve_trigger',
    'points_earn_per_yuan', 'points_per_yuan', 'points_expire_months', 'member_tiers', 'topup_bonus_rules',
  ],
  account: ['locale', 'currency', 'currency_symbol', 'timezone', 'time_format', 'tax_rate', 'tax_inclusive'],
  about: [],
};

export const SECTION_ICONS: Record<SectionId, string> = {
  print: 'print',
  shop: 'tag',
  cashier: 'till',
  account: 'user',
  about: 'shield',
};

export const sectionOf = (key: string): SectionId | undefined =>
  SECTIONS.find((s) => SECTION_KEYS[s].includes(key));

// Time zones offered; a stored zone outside the list is offered as well.
export const TIME_ZONES = [
  'Asia/Shanghai', 'Asia/Hong_Kong', 'Asia/Macau', 'Asia/Taipei', 'Asia/Singapore', 'Asia/Kuala_Lumpur',
  'Asia/Bangkok', 'Asia/Tokyo', 'Asia/Seoul', 'Asia/Dubai', 'Europe/London', 'Europe/Paris', 'Europe/Berlin',
  'America/New_York', 'America/Chicago', 'America/Los_Angeles', 'Australia/Sydney', 'UTC',
];

export const CURRENCIES: { code: string; symbol: string }[] = [
  { code: 'CNY', symbol: '￥' },
  { code: 'HKD', symbol: 'HK$' },
  { code: 'MOP', symbol: 'MOP$' },
  { code: 'TWD', symbol: 'NT$' },
  { code: 'SGD', symbol: 'S$' },
  { code: 'MYR', symbol: 'RM' },
  { code: 'USD', symbol: '$' },
  { code: 'EUR', symbol: '€' },
  { code: 'GBP', symbol: '£' },
  { code: 'JPY', symbol: '¥' },
];

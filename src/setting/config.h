// The shop's settings as one typed, immutable snapshot: every supported key with its default,
// written once here, and the values a request works from, read from t_pos_setting in one
// statement. setting::Service keeps the latest snapshot and replaces it when any setting is
// written, so a request reads the table only after a change.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace tillhop::setting {

inline constexpr std::string_view kDefaultShopName = "沪上·真茶铺";
inline constexpr std::string_view kDefaultShopFooter = "谢谢光临，欢迎再来";

// One supported key. `shown`: the settings snapshot shows the default while the key has no row
// (the other keys appear only once stored).
struct Key {
  std::string_view key;
  std::string_view def;
  bool shown = true;
};

// The keys a manager may change, in the order the client lists them.
inline constexpr Key kKeys[] = {
    {"shop_name", kDefaultShopName},
    {"shop_phone", ""},
    {"shop_footer", kDefaultShopFooter},
    {"perm_refund_cashier", "false"},
    {"perm_discount_cashier", "false"},
    {"perm_change_price_cashier", "false"},
    {"perm_void_cashier", "false"},
    {"setup_done", "false"},
    {"industry", "tea"},
    {"round_mode", "none"},
    {"kitchen_printer", ""},
    {"kitchen_categories", ""},
    {"locale", "zh-CN"},
    {"timezone", "Asia/Shanghai"},
    {"currency", "CNY"},
    {"currency_symbol", "￥"},
    {"time_format", "auto"},
    {"tax_rate", "0"},
    {"tax_inclusive", "true"},
    {"refund_restock", "false"},
    {"stock_deduct_timing", "on_order"},
    {"serve_trigger", "auto_print"},
    {"points_earn_per_yuan", "1"},
    {"points_per_yuan", "100"},
    {"member_tiers", "0:普通会员:0:1,1000:银卡会员:2:2,5000:金卡会员:5:3"},
    {"points_expire_months", "0"},
    {"hold_expire_minutes", "30"},
    {"topup_bonus_rules", ""},
    {"print_mode", "local"},
    {"stock_block_when_short", "", false},
    {"receipt_footer", "", false},
    {"receipt_qr_text", "", false},
    {"receipt_logo", "", false},
    // The printer keys read as "off" and "58" while they have no row, so a shop that never set
    // them prints as before.
    {"drawer_enabled", "", false},
    {"drawer_pin", "", false},
    {"drawer_on_ms", "", false},
    {"drawer_off_ms", "", false},
    {"paper_width", "", false},
    // the second folder for snapshots
    {"backup_copy_dir", "", false},
    // the kitchen screen's amber and red, in minutes
    {"kitchen_warn_minutes", "", false},
    {"kitchen_late_minutes", "", false},
};

// True for the keys a manager may change through the settings route.
bool IsSupported(std::string_view key);

struct ShopInfo {
  std::string name;
  std::string phone;
  std::string footer;
};

class ShopConfig {
 public:
  using Rows = std::map<std::string, std::string, std::less<>>;

  ShopConfig() = default;
  explicit ShopConfig(Rows stored);

  // Every stored row, as stored (keys outside kKeys included).
  const Rows& Stored() const { return stored_; }
  // The stored value (also when empty), else the key's default ("" for an unknown key).
  const std::string& Value(std::string_view key) const;
  // The stored value, else `def`.
  std::string ValueOr(std::string_view key, std::string_view def) const;
  bool Has(std::string_view key) const { return stored_.find(key) != stored_.end(); }
  // A switch: "true" or "1" is on, "" (no row or empty) gives def, anything else is off.
  bool Switch(std::string_view key, bool def = false) const;

  // Typed values, each with the rule its readers apply.
  const ShopInfo& Shop() const { return shop_; }
  const std::string& Locale() const { return Value("locale"); }
  const std::string& CurrencySymbol() const { return Value("currency_symbol"); }
  const std::string& ReceiptFooter() const { return Value("receipt_footer"); }
  const std::string& ReceiptQRText() const { return Value("receipt_qr_text"); }
  const std::string& ReceiptLogo() const { return Value("receipt_logo"); }
  const std::string& KitchenPrinter() const { return Value("kitchen_printer"); }
  const std::string& KitchenCategories() const { return Value("kitchen_categories"); }
  const std::string& RoundMode() const { return Value("round_mode"); }
  // "80" is the 80 mm roll; anything else, or no row, 58 mm.
  const std::string& PaperWidth() const { return Value("paper_width"); }
  // The cash drawer's pin ("5", else 2) and pulse times in ms, as stored ("" without a row).
  const std::string& DrawerPin() const { return Value("drawer_pin"); }
  const std::string& DrawerOnMs() const { return Value("drawer_on_ms"); }
  const std::string& DrawerOffMs() const { return Value("drawer_off_ms"); }
  // "none" prints no customer receipt; any other value queues it.
  bool PrintsReceipts() const { return Value("print_mode") != "none"; }
  // Tracked stock is taken when the order is served instead of when it is rung up.
  bool DeductOnServe() const { return Value("stock_deduct_timing") == "on_serve"; }
  // An order is marked served as soon as a kitchen ticket of it is queued.
  bool ServeOnPrint() const { return Value("serve_trigger") == "auto_print"; }
  bool RestockOnRefund() const { return Value("refund_restock") == "true"; }
  bool StockBlock() const { return Value("stock_block_when_short") == "true"; }
  // Not a number or below 1 gives 1.
  int64_t PointsEarn() const { return points_earn_; }
  // Not a number or below 1 gives 100.
  int64_t PointsRedeem() const { return points_redeem_; }
  // Not a number gives 0 (never); other values as stored.
  int64_t PointsExpireMonths() const { return points_expire_months_; }
  // Empty or not a whole number counts as 30.
  int64_t HoldExpireMinutes() const { return hold_expire_minutes_; }

 private:
  Rows stored_;
  ShopInfo shop_{std::string(kDefaultShopName), "", std::string(kDefaultShopFooter)};
  int64_t points_earn_ = 1;
  int64_t points_redeem_ = 100;
  int64_t points_expire_months_ = 0;
  int64_t hold_expire_minutes_ = 30;
};

}  // namespace tillhop::setting

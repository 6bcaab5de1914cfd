#include "setting/setting.h"

#include "audit/audit.h"

namespace tillhop::setting {

Result<std::string> Service::Get(std::string_view key, std::string_view def) const {
  auto row = db_.QueryRow("SELECT v FROM t_pos_setting WHERE k=?", std::string(key));
  if (!row) return Fail(row.error());
  if (!*row) return std::string(def);
  return (**row).Text(0);
}

std::string Service::GetOr(std::string_view key, std::string_view def) const {
  auto v = Get(key, def);
  return v ? *v : std::string(def);
}

namespace {
Status upsert(store::Conn& conn, const Clock& clock, std::string_view key, std::string_view value) {
  auto r = conn.Exec(
      "INSERT INTO t_pos_setting(k, v, updated_at) VALUES(?, ?, ?) "
      "ON CONFLICT(k) DO UPDATE SET v=excluded.v, updated_at=excluded.updated_at",
      std::string(key), std::string(value), LocalTimestamp(clock()));
  if (!r) return Fail(r.error());
  return {};
}
}  // namespace

Status Service::Set(std::string_view key, std::string_view value) {
  return upsert(db_, clock_, key, value);
}

Status Service::SetTx(store::Tx& tx, std::string_view key, std::string_view value) {
  return upsert(tx, clock_, key, value);
}

Result<bool> Service::Bool(std::string_view key, bool def) const {
  auto v = Get(key, "");
  if (!v) return Fail(v.error());
  if (v->empty()) return def;
  return *v == "true" || *v == "1";
}

Result<std::map<std::string, std::string>> Service::All() const {
  auto rows = db_.Query("SELECT k, v FROM t_pos_setting");
  if (!rows) return Fail(rows.error());
  std::map<std::string, std::string> out;
  for (const auto& r : *rows) out[r.Text(0)] = r.Text(1);
  return out;
}

Result<ShopInfo> Service::Shop() const {
  ShopInfo info;
  auto name = Get("shop_name", kDefaultShopName);
  if (!name) return Fail(name.error());
  info.name = *name;
  auto phone = Get("shop_phone", "");
  if (!phone) return Fail(phone.error());
  info.phone = *phone;
  auto footer = Get("shop_footer", kDefaultShopFooter);
  if (!footer) return Fail(footer.error());
  info.footer = *footer;
  return info;
}

}  // namespace tillhop::setting

namespace tillhop::setting {

namespace {

struct Default {
  std::string_view key;
  std::string_view value;
};

// Keys shown by the snapshot while they have no row, with what is shown. shop_* come from
// Shop() and the switches from Bool(); these values are what those give on a fresh database.
constexpr Default kDefaults[] = {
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
};

// Supported but shown only once stored. The printer keys (cash drawer, paper width) read as
// "off" and "58" while they have no row, so a shop that never set them prints as before.
constexpr std::string_view kWithoutDefault[] = {
    "stock_block_when_short", "receipt_footer", "receipt_qr_text", "receipt_logo", "drawer_enabled",
    "drawer_pin", "drawer_on_ms", "drawer_off_ms", "paper_width",
    // the second folder for snapshots
    "backup_copy_dir",
    // the kitchen screen's amber and red, in minutes
    "kitchen_warn_minutes", "kitchen_late_minutes"};

bool isSwitch(std::string_view key) { return key.starts_with("perm_") || key == "setup_done"; }

Result<std::string> getConn(store::Conn& conn, const std::string& key) {
  auto row = conn.QueryRow("SELECT v FROM t_pos_setting WHERE k=?", key);
  if (!row) return Fail(row.error());
  return *row ? (**row).Text(0) : std::string();
}

}  // namespace

bool IsSupported(std::string_view key) {
  for (const Default& d : kDefaults) {
    if (d.key == key) return true;
  }
  for (std::string_view k : kWithoutDefault) {
    if (k == key) return true;
  }
  return false;
}

std::map<std::string, std::string> Service::Snapshot() const {
  std::map<std::string, std::string> out;
  auto shop = Shop();
  for (const Default& d : kDefaults) {
    std::string key(d.key);
    if (key == "shop_name" || key == "shop_phone" || key == "shop_footer") {
      out[key] = std::string(d.value);
    } else if (isSwitch(key)) {
      auto on = Bool(key, false);
      out[key] = on && *on ? "true" : "false";
    } else {
      out[key] = GetOr(key, d.value);
    }
  }
  if (shop) {
    out["shop_name"] = shop->name;
    out["shop_phone"] = shop->phone;
    out["shop_footer"] = shop->footer;
  }
  if (auto stored = All()) {
    for (auto& [k, v] : *stored) out[k] = v;
  }
  return out;
}

Status Service::Change(const std::vector<std::pair<std::string, std::string>>& changes,
                       std::string_view op) {
  for (const auto& [key, value] : changes) {
    if (!IsSupported(key)) return Fail(Kind::Invalid, std::string(kErrUnsupportedKey) + key);
  }
  std::string who = op.empty() ? std::string(kDefaultOperator) : std::string(op);
  auto done = db_.InTx([&](store::Tx& tx) -> Status {
    for (const auto& [key, value] : changes) {
      // A key without a row counts as empty, so storing "" there changes nothing.
      auto old = getConn(tx, key);
      if (!old) return Fail(old.error());
      if (*old == value) continue;
      if (auto st = SetTx(tx, key, value); !st) return st;
      // The audit row is a record, not a condition of the change: its failure is ignored.
      (void)audit::WriteTx(
          tx, {"setting_change", "", "",
               std::string(key).append(": ").append(*old).append(" -> ").append(value), who,
               LocalTimestamp(clock_())});
    }
    return {};
  });
  // Whatever failed, the client is told only that nothing was saved.
  if (!done) return Fail(Kind::Other, std::string(kErrSaveFailed));
  return {};
}

}  // namespace tillhop::setting

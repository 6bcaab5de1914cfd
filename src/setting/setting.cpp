#include "setting/setting.h"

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

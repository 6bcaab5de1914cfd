#include "setting/setting.h"

#include "audit/audit.h"

namespace tillhop::setting {

Result<Service::Config> Service::Current() const {
  return current_.Get([this]() -> Result<ShopConfig> {
    auto rows = db_.Query("SELECT k, v FROM t_pos_setting");
    if (!rows) return Fail(rows.error());
    ShopConfig::Rows stored;
    for (const auto& r : *rows) stored[r.Text(0)] = r.Text(1);
    return ShopConfig(std::move(stored));
  });
}

Service::Config Service::CurrentOr() const {
  auto c = Current();
  if (c) return *c;
  static const Config defaults = std::make_shared<const ShopConfig>();
  return defaults;
}

Result<std::string> Service::Get(std::string_view key, std::string_view def) const {
  auto c = Current();
  if (!c) return Fail(c.error());
  return (*c)->ValueOr(key, def);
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

// Writes drop the kept snapshot after the statement. Inside a transaction the other connections
// still read the old rows until the commit, so whoever ends that transaction drops it again.
Status Service::Set(std::string_view key, std::string_view value) {
  Status st = upsert(db_, clock_, key, value);
  current_.Invalidate();
  return st;
}

Status Service::SetTx(store::Tx& tx, std::string_view key, std::string_view value) {
  Status st = upsert(tx, clock_, key, value);
  current_.Invalidate();
  return st;
}

Result<std::map<std::string, std::string>> Service::All() const {
  auto c = Current();
  if (!c) return Fail(c.error());
  return std::map<std::string, std::string>((*c)->Stored().begin(), (*c)->Stored().end());
}

Result<ShopInfo> Service::Shop() const {
  auto c = Current();
  if (!c) return Fail(c.error());
  return (*c)->Shop();
}

}  // namespace tillhop::setting

namespace tillhop::setting {

namespace {

Result<std::string> getConn(store::Conn& conn, const std::string& key) {
  auto row = conn.QueryRow("SELECT v FROM t_pos_setting WHERE k=?", key);
  if (!row) return Fail(row.error());
  return *row ? (**row).Text(0) : std::string();
}

}  // namespace

std::map<std::string, std::string> Service::Snapshot() const {
  // A key without a row shows its default (what its reader gives then: a switch reads "" as
  // off); every stored row then shows as stored. An unreadable table shows the defaults.
  std::map<std::string, std::string> out;
  for (const Key& k : kKeys) {
    if (k.shown) out.emplace(k.key, k.def);
  }
  for (const auto& [k, v] : CurrentOr()->Stored()) out[k] = v;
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
  // Committed or rolled back: a snapshot read from the old rows while it ran goes.
  current_.Invalidate();
  // Whatever failed, the client is told only that nothing was saved.
  if (!done) return Fail(Kind::Other, std::string(kErrSaveFailed));
  return {};
}

}  // namespace tillhop::setting

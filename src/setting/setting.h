// Shop-wide options as string pairs in t_pos_setting. The service is the table's one writer: it
// keeps the latest snapshot of every row (ShopConfig, read in one statement) and replaces it when
// a setting is written, so a change takes effect on the next request and an unchanged table is
// not read again. A key without a row has no value; a key stored with "" has the value "".
#pragma once
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "setting/config.h"
#include "store/cached.h"
#include "store/db.h"
#include "util/clock.h"
#include "util/error.h"

namespace tillhop::setting {

inline constexpr std::string_view kErrUnsupportedKey = "不支持的配置项：";
inline constexpr std::string_view kErrSaveFailed = "保存失败";
// The operator recorded on a setting change made without a named staff member.
inline constexpr std::string_view kDefaultOperator = "店长";

class Service {
 public:
  using Config = std::shared_ptr<const ShopConfig>;

  explicit Service(store::Db& db, Clock clock = SystemClock())
      : db_(db), clock_(std::move(clock)), current_(db) {}

  // The latest snapshot of the settings; read from the table only when none is kept (at first
  // use and after a write). A failed read is returned and nothing is kept.
  Result<Config> Current() const;
  // Current, or the defaults alone when the table cannot be read (for readers that never report).
  Config CurrentOr() const;

  // The stored value, or `def` when the key has no row; on a failed read `def` and the error.
  Result<std::string> Get(std::string_view key, std::string_view def) const;
  // Upsert with updated_at = local time now.
  Status Set(std::string_view key, std::string_view value);
  Status SetTx(store::Tx& tx, std::string_view key, std::string_view value);
  // Every stored row.
  Result<std::map<std::string, std::string>> All() const;
  // shop_name, shop_phone and shop_footer with their defaults, stopping at the first error.
  Result<ShopInfo> Shop() const;

  // What the client is shown: every supported key that has a default, computed as its reader
  // would, then every stored row over it as stored. Read errors leave the defaults standing.
  std::map<std::string, std::string> Snapshot() const;
  // Applies a manager's changes in one transaction: every key is checked first (an unsupported
  // key is an Invalid error "不支持的配置项：<key>" and nothing is written); each real change
  // leaves one "setting_change" audit row by `op` ("店长" when empty). A failed write is the
  // Other error "保存失败" and nothing is kept.
  Status Change(const std::vector<std::pair<std::string, std::string>>& changes,
                std::string_view op);

  store::Db& db() const { return db_; }
  const Clock& clock() const { return clock_; }

 private:
  store::Db& db_;
  Clock clock_;
  mutable store::Cached<ShopConfig> current_;
};

}  // namespace tillhop::setting

// Stocktake sheets: opening a sheet snapshots every tracked product's qty; counts are entered in
// one or more passes; closing sets each counted product whose count differs from the snapshot to
// the count (an absolute value) and writes one "stocktake" audit row per difference. Each write
// is one transaction. A closed ("done") sheet takes no more counts and no second close.
#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/db.h"
#include "util/clock.h"
#include "util/error.h"

namespace tillhop::stocktake {

inline constexpr std::string_view kErrNotFound = "盘点单不存在";
inline constexpr std::string_view kErrConflict = "盘点单状态冲突";

struct Item {
  int64_t ProductID = 0;
  std::string Name;  // "" when the product row is gone
  int64_t SystemQty = 0;
  std::optional<int64_t> ActualQty;  // nullopt = not counted yet
  int64_t Diff = 0;                  // actual - system when counted, else 0
};

struct Sheet {
  int64_t ID = 0;
  std::string Status;  // "open" or "done"
  std::string Note;
  std::string Operator;  // who opened it; who closed it once done
  std::string CreatedAt;
  std::optional<std::string> ClosedAt;
  std::optional<std::vector<Item>> Items;  // nullopt in lists (lines not loaded)
};

class Service {
 public:
  explicit Service(store::Db& db, Clock clock = SystemClock())
      : db_(db), clock_(std::move(clock)) {}

  Result<Sheet> Create(std::string_view note, std::string_view op);
  // Newest first, without lines; a limit outside 1..100 means 20.
  Result<std::vector<Sheet>> List(int64_t limit);
  Result<Sheet> Get(int64_t id);
  // Stores counts (product id -> counted qty) all or nothing.
  Result<Sheet> SetActual(int64_t id, const std::map<int64_t, int64_t>& counts);
  Result<Sheet> Close(int64_t id, std::string_view op);

 private:
  std::string now() const;

  store::Db& db_;
  Clock clock_;
};

}  // namespace tillhop::stocktake

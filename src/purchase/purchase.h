// Goods receipts. Recording one raises the stock of each product on it (creating the stock row,
// threshold 0, for a product not tracked yet) and writes one "purchase" audit row per line, all
// in one transaction. The receipt keeps the unit costs; the products' own cost is not changed.
// Amounts are minor units (fen).
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/db.h"
#include "util/clock.h"
#include "util/error.h"

namespace tillhop::purchase {

inline constexpr std::string_view kErrNotFound = "进货单不存在";

// One line of a new receipt.
struct InputItem {
  int64_t ProductID = 0;
  int64_t Qty = 0;
  int64_t UnitCost = 0;
};

// A stored line; two input lines of one product are merged into one.
struct Item {
  int64_t ProductID = 0;
  std::string Name;  // "" when the product row is gone
  int64_t Qty = 0;
  int64_t UnitCost = 0;
  int64_t Amount = 0;  // Qty * UnitCost
};

// A receipt.
struct Order {
  int64_t ID = 0;
  std::string Supplier;
  std::string Note;
  std::string Operator;
  int64_t TotalCost = 0;
  std::string CreatedAt;
  std::optional<std::vector<Item>> Items;  // nullopt in lists (lines not loaded)
};

class Service {
 public:
  explicit Service(store::Db& db, Clock clock = SystemClock())
      : db_(db), clock_(std::move(clock)) {}

  // Supplier, note and operator are stored as given.
  Result<Order> Create(std::string_view supplier, std::string_view note, std::string_view op,
                       const std::vector<InputItem>& items);
  // Newest first, without lines; a limit outside 1..100 means 20.
  Result<std::vector<Order>> List(int64_t limit);
  Result<Order> Get(int64_t id);

 private:
  store::Db& db_;
  Clock clock_;
};

}  // namespace tillhop::purchase

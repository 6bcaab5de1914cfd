// Stock levels. Tracking is opt-in: a product is tracked exactly when it has a row in
// t_pos_stock; every operation here passes silently over untracked products. Manual setting and
// adjusting write audit rows (adjust only), never stock moves. This module is the only writer of
// the stock levels and of the stock move journal: the sales code calls DeductTx / RestoreTx and
// WriteSaleMovesTx inside its own transaction.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "store/db.h"
#include "util/clock.h"
#include "util/error.h"

namespace tillhop::stock {

inline constexpr std::string_view kErrNotFound = "库存记录不存在";
// Detail of the invalid-argument error for a change that would take qty past 64 bits.
inline constexpr std::string_view kErrQtyRange = "库存数量超出范围";

// One tracked product.
struct Row {
  int64_t ProductID = 0;
  std::string Name;       // the product's current name; "" when the product row is gone
  int64_t Qty = 0;        // may be negative
  int64_t WarnQty = 0;    // 0 = no alert
  std::string UpdatedAt;  // local time YYYY-MM-DD HH:MM:SS
};

// Product id -> pieces. Entries of 0 or less are passed over.
using Pieces = std::map<int64_t, int64_t>;

class Service {
 public:
  explicit Service(store::Db& db, Clock clock = SystemClock())
      : db_(db), clock_(std::move(clock)) {}

  // All rows ordered by product name (byte order; gone products first), then product id.
  Result<std::vector<Row>> List();
  // The rows of List with WarnQty > 0 and Qty <= WarnQty.
  Result<std::vector<Row>> Alerts();
  // The product's row; NotFound (kErrNotFound) when it is not tracked.
  Result<Row> Get(int64_t product_id);
  // Creates or overwrites the row (starts tracking). Writes no audit row.
  Result<Row> Set(int64_t product_id, int64_t qty, int64_t warn_qty);
  // Adds delta to a tracked product in one transaction with a "stock_adjust" audit row. Every
  // change to a qty here refuses (invalid, kErrQtyRange) a result beyond 64 bits.
  Result<Row> Adjust(int64_t product_id, int64_t delta, std::string_view reason);

  // Takes `need` out of stock inside the caller's transaction (never commits or rolls back).
  // Untracked products are passed over. With `block` on, a product whose qty is below its need
  // is left unchanged and reported as "<name>（剩 <qty>，需 <need>）"; the others may already
  // be deducted, so a caller given a non-empty list must roll back. Without block qty may go
  // below 0. A database error stops at the failing entry and is returned.
  Result<std::vector<std::string>> DeductTx(store::Tx& tx, const Pieces& need, bool block);
  // Puts `pieces` back inside the caller's transaction; untracked products are passed over.
  Status RestoreTx(store::Tx& tx, const Pieces& pieces);

 private:
  std::string now() const;

  store::Db& db_;
  Clock clock_;
};

// Stock writes shared with the stocktake and purchase modules, run inside their transactions.
// Adds qty to the product's row, creating it (threshold 0) when the product is not tracked yet.
Status ReceiveTx(store::Tx& tx, int64_t product_id, int64_t qty, std::string_view now);
// Sets the product's qty to an absolute value; an untracked product is left untracked.
Status OverwriteTx(store::Tx& tx, int64_t product_id, int64_t qty, std::string_view now);
// One "sale" move (ref_type "order", ref_id order_no) per product of `need` with a quantity above
// 0, at the unit cost `unit_cost` gives it (0 when absent).
Status WriteSaleMovesTx(store::Tx& tx, const Pieces& need, const Pieces& unit_cost,
                        std::string_view order_no, std::string_view reason, std::string_view op,
                        std::string_view at);
// One move of an order (ref_type "order", ref_id order_no) for a product: qty_delta signed, of
// the given type ("refund_cancel" for pieces a refund puts back).
Status WriteOrderMoveTx(store::Tx& tx, int64_t product_id, int64_t qty_delta, int64_t cost,
                        std::string_view move_type, std::string_view order_no,
                        std::string_view reason, std::string_view op, std::string_view at);
// An integer with its sign always written: "+3", "-3", "+0".
std::string SignedText(int64_t v);

}  // namespace tillhop::stock

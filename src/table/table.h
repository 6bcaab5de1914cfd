// Dine-in tables. A table is free, or occupied by exactly one held order (its number on the
// row). Every change of a table's state is guarded by the state it was decided on, so two
// requests racing on one table never leave it bound to two orders or an order to two tables:
// the loser changes nothing and gets the conflict. The orders themselves belong to the order
// service; the operations here that run inside an order's transaction end in Tx.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "store/db.h"
#include "util/error.h"

namespace tillhop::table {

inline constexpr std::string_view kErrNotFound = "桌台不存在";
inline constexpr std::string_view kErrConflict = "桌台状态冲突";

// Longest name, in characters (code points), not bytes.
inline constexpr size_t kMaxNameChars = 20;

inline constexpr std::string_view kFree = "free";
inline constexpr std::string_view kOccupied = "occupied";

struct Table {
  int64_t ID = 0;
  std::string Name;
  std::string Status;   // "free" or "occupied"
  std::string OrderNo;  // the held order of an occupied table; "" when free
  int64_t Guests = 0;
  std::string OpenedAt;  // local time text while occupied; "" when free
};

class Service {
 public:
  explicit Service(store::Db& db) : db_(db) {}

  // Every table by id (an empty list when none).
  Result<std::vector<Table>> List();
  // A free table named by the trimmed name (1–20 characters, unique).
  Result<Table> Create(std::string_view name);
  Result<Table> Get(int64_t id);

  // Moves the order of `from` to the free table `to` in one transaction; `also` runs in it with
  // the order number and the target's name (the order's table name). Both tables after it.
  struct Moved {
    Table from;
    Table to;
  };
  Result<Moved> Transfer(int64_t from, int64_t to,
                         const std::function<Status(store::Tx&, const std::string& order_no,
                                                    const std::string& to)>& also);

  // Frees the table whatever its state; its order is not touched.
  Result<Table> Release(int64_t id);
  // Removes a free table; Conflict while it is occupied.
  Status Delete(int64_t id);

  // Inside the new order's transaction: occupies the table while it is free; false (nothing
  // changed) otherwise.
  static Result<bool> SeatTx(store::Tx& tx, int64_t id, int64_t guests, std::string_view order_no);
  // Inside an order's transaction: true while the table is occupied by that order.
  static Result<bool> HoldsTx(store::Tx& tx, int64_t id, std::string_view order_no);
  // Inside an order's transaction: frees the table while it is occupied by that order; false
  // (nothing changed) otherwise.
  static Result<bool> ReleaseTx(store::Tx& tx, int64_t id, std::string_view order_no);

 private:
  store::Db& db_;
};

}  // namespace tillhop::table

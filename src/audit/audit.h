// The audit log (t_pos_audit): who changed what, kept for the manager's review. This module is
// the table's only writer and reader; other modules add a row inside their own transaction with
// WriteTx, so the row commits or rolls back with the change it records.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "store/db.h"
#include "util/error.h"

namespace tillhop::audit {

inline constexpr std::string_view kErrRead = "读取审计失败";

struct Entry {
  std::string Action;     // "price_override", "stock_adjust", "setting_change", …
  std::string OrderNo;    // "" when the row is about no order
  std::string ProductID;  // decimal product id, "" when about no product
  std::string Detail;
  std::string Operator;
  std::string CreatedAt;  // local "YYYY-MM-DD HH:MM:SS"; "" = the database's local time now
};

// Adds one row; never commits.
Status WriteTx(store::Tx& tx, const Entry& e);

struct Page {
  int64_t Total = 0;         // rows in the whole log
  std::vector<Entry> Items;  // newest first (ProductID not read)
};

// limit rows from offset, newest first.
Result<Page> List(store::Db& db, int64_t limit, int64_t offset);

}  // namespace tillhop::audit

/*
 * Reads and changes stock quantities in t_pos_stock and appends to the move journal. Reads go
 * through one shared SELECT whose column order rowOf depends on. Relative changes follow one path:
 * qtyOf reads the current quantity, addQty does the checked sum, writeQty stores it. Set and
 * Adjust work on the service's own database handle, while the functions taking a Tx run inside the
 * caller's transaction and may fail after earlier entries were written, so the caller must then
 * roll back. Levels and journal are written by separate functions, and neither triggers the other.
 */
#include "stock/stock.h"

#include "audit/audit.h"
#include "util/text.h"

namespace tillhop::stock {

namespace {

// Rows joined to their product names; gone products have no name and sort first (byte order).
constexpr std::string_view kSelectRows =
    "SELECT s.product_id, COALESCE(p.name, ''), s.qty, s.warn_qty, s.updated_at "
    "FROM t_pos_stock s LEFT JOIN t_pos_product p ON p.id = s.product_id ";
// The leading space matters because this is glued straight onto the WHERE text. The product id
// breaks ties between equal names, which keeps the order stable.
constexpr std::string_view kOrderRows = " ORDER BY COALESCE(p.name, ''), s.product_id";

// Columns are taken by position, so a change to the SELECT list in kSelectRows must be matched
// here.
Row rowOf(const store::Row& r) { return Row{r.Int(0), r.Text(1), r.Int(2), r.Int(3), r.Text(4)}; }

// `where` becomes part of the SQL text and no values are bound, so pass only fixed text, as both
// callers do.
Result<std::vector<Row>> queryRows(store::Db& db, std::string_view where) {
  std::string sql(kSelectRows);
  sql += where;
  sql += kOrderRows;
  auto rows = db.Query(sql);
  if (!rows) return Fail(rows.error());
  std::vector<Row> out;
  out.reserve(rows->size());
  for (const store::Row& r : *rows) out.push_back(rowOf(r));
  return out;
}

// qty + delta, refused instead of wrapping (in SQL the sum would silently become a float).
Result<int64_t> addQty(int64_t qty, int64_t delta) {
  int64_t sum = 0;
  if (__builtin_add_overflow(qty, delta, &sum)) return Fail(Invalid(kErrQtyRange));
  return sum;
}

// The qty of a tracked product read in `tx`; nullopt when untracked.
Result<std::optional<int64_t>> qtyOf(store::Tx& tx, int64_t product_id) {
  auto row = tx.QueryRow("SELECT qty FROM t_pos_stock WHERE product_id = ?", product_id);
  if (!row) return Fail(row.error());
  if (!*row) return std::optional<int64_t>();
  return std::optional<int64_t>((*row)->Int(0));
}

// An UPDATE that matches no row still counts as success here. Callers therefore look the product
// up with qtyOf first, in the same transaction.
Status writeQty(store::Tx& tx, int64_t product_id, int64_t qty, std::string_view at) {
  auto up = tx.Exec("UPDATE t_pos_stock SET qty = ?, updated_at = ? WHERE product_id = ?", qty, at,
                    product_id);
  if (!up) return Fail(up.error());
  return {};
}

}  // namespace

std::string SignedText(int64_t v) { return (v >= 0 ? "+" : "") + std::to_string(v); }

std::string Service::now() const { return LocalTimestamp(clock_()); }

Result<std::vector<Row>> Service::List() { return queryRows(db_, ""); }

Result<std::vector<Row>> Service::Alerts() {
  // The threshold itself alerts: with warn_qty 5, a qty of 5 is listed and 6 is not. With warn_qty
  // 0 even a qty of -2 is left out.
  return queryRows(db_, "WHERE s.warn_qty > 0 AND s.qty <= s.warn_qty");
}

Result<Row> Service::Get(int64_t product_id) {
  std::string sql(kSelectRows);
  sql += "WHERE s.product_id = ?";
  auto row = db_.QueryRow(sql, product_id);
  if (!row) return Fail(row.error());
  if (!*row) return Fail(Kind::NotFound, std::string(kErrNotFound));
  return rowOf(**row);
}

Result<Row> Service::Set(int64_t product_id, int64_t qty, int64_t warn_qty) {
  if (product_id < 1) return Fail(Invalid("商品不存在"));
  if (warn_qty < 0) return Fail(Invalid("告警阈值不能为负"));
  auto n = db_.QueryInt("SELECT COUNT(*) FROM t_pos_product WHERE id = ?", product_id);
  if (!n) return Fail(n.error());
  if (*n == 0) return Fail(Invalid("商品不存在"));
  // The upsert lets a repeated Set replace the quantity and threshold instead of failing on the
  // existing row; `excluded` holds the values just offered.
  auto st = db_.Exec(
      "INSERT INTO t_pos_stock (product_id, qty, warn_qty, updated_at) VALUES (?, ?, ?, ?) "
      "ON CONFLICT(product_id) DO UPDATE SET qty = excluded.qty, warn_qty = excluded.warn_qty, "
      "updated_at = excluded.updated_at",
      product_id, qty, warn_qty, now());
  if (!st) return Fail(st.error());
  return Get(product_id);
}

Result<Row> Service::Adjust(int64_t product_id, int64_t delta, std::string_view reason) {
  if (delta == 0) return Fail(Invalid("调整量不能为 0"));
  // The quantity is read inside the transaction that writes it, so the delta applies to the
  // current value and not to one fetched earlier.
  auto done = db_.InTx([&](store::Tx& tx) -> Status {
    auto qty = qtyOf(tx, product_id);
    if (!qty) return Fail(qty.error());
    if (!*qty) return Fail(Kind::NotFound, std::string(kErrNotFound));
    auto sum = addQty(**qty, delta);
    if (!sum) return Fail(sum.error());
    // Taken once so that the stock row and its audit row carry the same time.
    std::string at = now();
    if (auto st = writeQty(tx, product_id, *sum, at); !st) return Fail(st.error());
    std::string detail = SignedText(delta) + " " + TrimSpace(reason);
    if (auto st =
            audit::WriteTx(tx, {"stock_adjust", "", std::to_string(product_id), detail, "", at});
        !st) {
      return Fail(st.error());
    }
    return {};
  });
  if (!done) return Fail(done.error());
  return Get(product_id);
}

Result<std::vector<std::string>> Service::DeductTx(store::Tx& tx, const Pieces& need, bool block) {
  std::vector<std::string> shortages;
  std::string at;
  for (const auto& [product_id, pieces] : need) {
    if (pieces <= 0) continue;
    auto found = qtyOf(tx, product_id);
    if (!found) return Fail(found.error());
    if (!*found) continue;  // untracked
    int64_t qty = **found;
    // With qty 2 and a need of 5, blocking leaves the row alone and reports （剩 2，需 5）; without
    // blocking the row goes to -3. The loop continues after a shortage so that one call collects
    // them all, in product id order.
    if (block && qty < pieces) {
      auto name = tx.QueryRow("SELECT name FROM t_pos_product WHERE id = ?", product_id);
      std::string text = name && *name ? (*name)->Text(0) : std::string();
      text += "（剩 " + std::to_string(qty) + "，需 " + std::to_string(pieces) + "）";
      shortages.push_back(std::move(text));
      continue;
    }
    auto left = addQty(qty, -pieces);  // pieces > 0, so -pieces fits
    if (!left) return Fail(left.error());
    // The clock is read at the first actual change and the value reused, so the rows changed by
    // one call share a timestamp.
    if (at.empty()) at = now();
    if (auto st = writeQty(tx, product_id, *left, at); !st) return Fail(st.error());
  }
  return shortages;
}

// The reverse of DeductTx, with no shortage case. What counts is whether the product has a row
// now, not whether its pieces were ever deducted. Entries already restored stay written in the
// transaction when a later one fails.
Status Service::RestoreTx(store::Tx& tx, const Pieces& pieces) {
  std::string at;
  for (const auto& [product_id, n] : pieces) {
    if (n <= 0) continue;
    auto qty = qtyOf(tx, product_id);
    if (!qty) return Fail(qty.error());
    if (!*qty) continue;  // untracked
    auto sum = addQty(**qty, n);
    if (!sum) return Fail(sum.error());
    if (at.empty()) at = now();
    if (auto st = writeQty(tx, product_id, *sum, at); !st) return Fail(st.error());
  }
  return {};
}

Status ReceiveTx(store::Tx& tx, int64_t product_id, int64_t qty, std::string_view now) {
  auto have = qtyOf(tx, product_id);
  if (!have) return Fail(have.error());
  if (*have) {
    // Only the quantity and time change on an existing row: 4 in stock plus 6 received gives 10,
    // and the warning threshold stays as set.
    auto sum = addQty(**have, qty);
    if (!sum) return Fail(sum.error());
    return writeQty(tx, product_id, *sum, now);
  }
  // A plain INSERT is enough, since qtyOf has just found no row for this product in the same
  // transaction.
  auto st =
      tx.Exec("INSERT INTO t_pos_stock (product_id, qty, warn_qty, updated_at) VALUES (?, ?, 0, ?)",
              product_id, qty, now);
  if (!st) return Fail(st.error());
  return {};
}

// An absolute value needs no prior read and no overflow check. No matching row is still reported
// as success, so the caller is not told that nothing was written.
Status OverwriteTx(store::Tx& tx, int64_t product_id, int64_t qty, std::string_view now) {
  auto st = tx.Exec("UPDATE t_pos_stock SET qty = ?, updated_at = ? WHERE product_id = ?", qty, now,
                    product_id);
  if (!st) return Fail(st.error());
  return {};
}

Status WriteSaleMovesTx(store::Tx& tx, const std::map<int64_t, int64_t>& need,
                        const std::map<int64_t, int64_t>& unit_cost, std::string_view order_no,
                        std::string_view reason, std::string_view op, std::string_view at) {
  for (const auto& [product, qty] : need) {
    // Skips quantities of 0 or less, as DeductTx does, but does not look at tracking: an untracked
    // product with a valid id still gets a move.
    if (product < 1 || qty <= 0) continue;
    auto cost = unit_cost.find(product);
    // Stock leaving is negative, so a need of 3 is journalled as -3. The cost passed on is per
    // unit, not multiplied by the quantity.
    auto st =
        WriteOrderMoveTx(tx, product, -qty, cost == unit_cost.end() ? int64_t{0} : cost->second,
                         "sale", order_no, reason, op, at);
    if (!st) return st;
  }
  return {};
}

// Appends a journal row and leaves t_pos_stock untouched, so the level has to be changed
// separately in the same transaction. The sign of qty_delta is stored as given, whatever the move
// type.
Status WriteOrderMoveTx(store::Tx& tx, int64_t product_id, int64_t qty_delta, int64_t cost,
                        std::string_view move_type, std::string_view order_no,
                        std::string_view reason, std::string_view op, std::string_view at) {
  auto r = tx.Exec(
      "INSERT INTO t_pos_stock_move(product_id, qty_delta, cost_minor, move_type, ref_type, "
      "ref_id, reason, operator, created_at) VALUES(?, ?, ?, ?, 'order', ?, ?, ?, ?)",
      product_id, qty_delta, cost, move_type, order_no, reason, op, at);
  if (!r) return Fail(r.error());
  return {};
}

}  // namespace tillhop::stock

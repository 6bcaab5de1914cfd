#include "stocktake/stocktake.h"

#include <cstdint>
#include <map>

#include "audit/audit.h"
#include "stock/stock.h"
#include "util/text.h"

namespace tillhop::stocktake {

namespace {

constexpr std::string_view kSelectSheet =
    "SELECT id, status, note, operator, created_at, closed_at FROM t_pos_stocktake ";

Sheet sheetOf(const store::Row& r) {
  return Sheet{r.Int(0), r.Text(1), r.Text(2), r.Text(3), r.Text(4), r.OptText(5), std::nullopt};
}

Error closed() { return Wrap(Kind::Conflict, kErrConflict, "盘点单已关单"); }

// The sheet with its lines (by product name, byte order, gone products first; then product id),
// read on `conn` so that a transaction sees what it is about to change.
Result<Sheet> load(store::Conn& conn, int64_t id) {
  std::string sql(kSelectSheet);
  sql += "WHERE id = ?";
  auto row = conn.QueryRow(sql, id);
  if (!row) return Fail(row.error());
  if (!*row) return Fail(Kind::NotFound, std::string(kErrNotFound));
  Sheet s = sheetOf(**row);
  auto lines = conn.Query(
      "SELECT i.product_id, COALESCE(p.name, ''), i.system_qty, i.actual_qty "
      "FROM t_pos_stocktake_item i LEFT JOIN t_pos_product p ON p.id = i.product_id "
      "WHERE i.stocktake_id = ? ORDER BY COALESCE(p.name, ''), i.product_id",
      id);
  if (!lines) return Fail(lines.error());
  s.Items.emplace();
  for (const store::Row& r : *lines) {
    Item it{r.Int(0), r.Text(1), r.Int(2), r.OptInt(3), 0};
    // Counts whose difference does not fit are refused when entered; saturating here only keeps
    // rows written otherwise from wrapping.
    if (it.ActualQty && __builtin_sub_overflow(*it.ActualQty, it.SystemQty, &it.Diff)) {
      it.Diff = *it.ActualQty > it.SystemQty ? INT64_MAX : INT64_MIN;
    }
    s.Items->push_back(std::move(it));
  }
  return s;
}

// The sheet re-read inside the writing transaction: a concurrent close may have finished
// between the caller's first read and the moment this transaction got the connection.
Result<Sheet> loadOpen(store::Tx& tx, int64_t id) {
  auto s = load(tx, id);
  if (!s) return s;
  if (s->Status != "open") return Fail(closed());
  return s;
}

}  // namespace

std::string Service::now() const { return LocalTimestamp(clock_()); }

Result<Sheet> Service::Create(std::string_view note, std::string_view op) {
  int64_t id = 0;
  auto done = db_.InTx([&](store::Tx& tx) -> Status {
    auto ins = tx.Exec(
        "INSERT INTO t_pos_stocktake (status, note, operator, created_at) VALUES ('open', ?, ?, ?)",
        TrimSpace(note), op, now());
    if (!ins) return Fail(ins.error());
    id = ins->last_insert_id;
    auto snap = tx.Exec(
        "INSERT INTO t_pos_stocktake_item (stocktake_id, product_id, system_qty, actual_qty) "
        "SELECT ?, product_id, qty, NULL FROM t_pos_stock",
        id);
    if (!snap) return Fail(snap.error());
    return {};
  });
  if (!done) return Fail(done.error());
  return Get(id);
}

Result<std::vector<Sheet>> Service::List(int64_t limit) {
  if (limit < 1 || limit > 100) limit = 20;
  std::string sql(kSelectSheet);
  sql += "ORDER BY id DESC LIMIT ?";
  auto rows = db_.Query(sql, limit);
  if (!rows) return Fail(rows.error());
  std::vector<Sheet> out;
  out.reserve(rows->size());
  for (const store::Row& r : *rows) out.push_back(sheetOf(r));
  return out;
}

Result<Sheet> Service::Get(int64_t id) { return load(db_, id); }

Result<Sheet> Service::SetActual(int64_t id, const std::map<int64_t, int64_t>& counts) {
  auto sheet = Get(id);
  if (!sheet) return sheet;
  if (sheet->Status != "open") return Fail(closed());
  auto done = db_.InTx([&](store::Tx& tx) -> Status {
    auto again = loadOpen(tx, id);
    if (!again) return Fail(again.error());
    std::map<int64_t, int64_t> snapshot;
    for (const Item& it : *again->Items) snapshot.emplace(it.ProductID, it.SystemQty);
    for (const auto& [product_id, qty] : counts) {
      if (qty < 0) return Fail(Invalid("实盘数量不能为负"));
      // The difference is shown and audited: a count it cannot be worked out for is refused.
      auto line = snapshot.find(product_id);
      int64_t diff = 0;
      if (line != snapshot.end() && __builtin_sub_overflow(qty, line->second, &diff)) {
        return Fail(Invalid("实盘数量超出范围"));
      }
      auto up = tx.Exec(
          "UPDATE t_pos_stocktake_item SET actual_qty = ? WHERE stocktake_id = ? AND product_id = "
          "?",
          qty, id, product_id);
      if (!up) return Fail(up.error());
      if (up->changes == 0) return Fail(Invalid("盘点单里没有该商品"));
    }
    return {};
  });
  if (!done) return Fail(done.error());
  return Get(id);
}

Result<Sheet> Service::Close(int64_t id, std::string_view op) {
  auto sheet = Get(id);
  if (!sheet) return sheet;
  if (sheet->Status != "open") return Fail(closed());
  auto done = db_.InTx([&](store::Tx& tx) -> Status {
    // The lines as they stand now, not as first read: counts may have been entered meanwhile.
    auto current = loadOpen(tx, id);
    if (!current) return Fail(current.error());
    std::string at = now();
    for (const Item& it : *current->Items) {
      if (!it.ActualQty || it.Diff == 0) continue;
      if (auto st = stock::OverwriteTx(tx, it.ProductID, *it.ActualQty, at); !st) {
        return Fail(st.error());
      }
      std::string detail = "盘点单#" + std::to_string(id) + " " + stock::SignedText(it.Diff) +
                           "（账面 " + std::to_string(it.SystemQty) + " → 实盘 " +
                           std::to_string(*it.ActualQty) + "）";
      if (auto st = audit::WriteTx(
              tx, {"stocktake", "", std::to_string(it.ProductID), detail, std::string(op), at});
          !st) {
        return Fail(st.error());
      }
    }
    auto done = tx.Exec(
        "UPDATE t_pos_stocktake SET status = 'done', closed_at = ?, operator = ? WHERE id = ?", at,
        op, id);
    if (!done) return Fail(done.error());
    return {};
  });
  if (!done) return Fail(done.error());
  return Get(id);
}

}  // namespace tillhop::stocktake

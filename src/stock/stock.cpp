#include "stock/stock.h"

#include "audit/audit.h"
#include "util/text.h"

namespace tillhop::stock {

namespace {

// Rows joined to their product names; gone products have no name and sort first (byte order).
constexpr std::string_view kSelectRows =
    "SELECT s.product_id, COALESCE(p.name, ''), s.qty, s.warn_qty, s.updated_at "
    "FROM t_pos_stock s LEFT JOIN t_pos_product p ON p.id = s.product_id ";
constexpr std::string_view kOrderRows = " ORDER BY COALESCE(p.name, ''), s.product_id";

Row rowOf(const store::Row& r) { return Row{r.Int(0), r.Text(1), r.Int(2), r.Int(3), r.Text(4)}; }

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

Error invalid(std::string_view detail) { return Wrap(Kind::Invalid, kErrInvalid, detail); }

}  // namespace

std::string SignedText(int64_t v) { return (v >= 0 ? "+" : "") + std::to_string(v); }

std::string Service::now() const { return LocalTimestamp(clock_()); }

Result<std::vector<Row>> Service::List() { return queryRows(db_, ""); }

Result<std::vector<Row>> Service::Alerts() {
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
  if (product_id < 1) return Fail(invalid("商品不存在"));
  if (warn_qty < 0) return Fail(invalid("告警阈值不能为负"));
  auto n = db_.QueryInt("SELECT COUNT(*) FROM t_pos_product WHERE id = ?", product_id);
  if (!n) return Fail(n.error());
  if (*n == 0) return Fail(invalid("商品不存在"));
  auto st = db_.Exec(
      "INSERT INTO t_pos_stock (product_id, qty, warn_qty, updated_at) VALUES (?, ?, ?, ?) "
      "ON CONFLICT(product_id) DO UPDATE SET qty = excluded.qty, warn_qty = excluded.warn_qty, "
      "updated_at = excluded.updated_at",
      product_id, qty, warn_qty, now());
  if (!st) return Fail(st.error());
  return Get(product_id);
}

Result<Row> Service::Adjust(int64_t product_id, int64_t delta, std::string_view reason) {
  if (delta == 0) return Fail(invalid("调整量不能为 0"));
  auto done = db_.InTx([&](store::Tx& tx) -> Status {
    auto n = tx.QueryInt("SELECT COUNT(*) FROM t_pos_stock WHERE product_id = ?", product_id);
    if (!n) return Fail(n.error());
    if (*n == 0) return Fail(Kind::NotFound, std::string(kErrNotFound));
    std::string at = now();
    auto up = tx.Exec("UPDATE t_pos_stock SET qty = qty + ?, updated_at = ? WHERE product_id = ?",
                      delta, at, product_id);
    if (!up) return Fail(up.error());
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
    auto row = tx.QueryRow("SELECT qty FROM t_pos_stock WHERE product_id = ?", product_id);
    if (!row) return Fail(row.error());
    if (!*row) continue;  // untracked
    int64_t qty = (*row)->Int(0);
    if (block && qty < pieces) {
      auto name = tx.QueryRow("SELECT name FROM t_pos_product WHERE id = ?", product_id);
      std::string text = name && *name ? (*name)->Text(0) : std::string();
      text += "（剩 " + std::to_string(qty) + "，需 " + std::to_string(pieces) + "）";
      shortages.push_back(std::move(text));
      continue;
    }
    if (at.empty()) at = now();
    auto up = tx.Exec("UPDATE t_pos_stock SET qty = qty - ?, updated_at = ? WHERE product_id = ?",
                      pieces, at, product_id);
    if (!up) return Fail(up.error());
  }
  return shortages;
}

Status Service::RestoreTx(store::Tx& tx, const Pieces& pieces) {
  std::string at;
  for (const auto& [product_id, n] : pieces) {
    if (n <= 0) continue;
    if (at.empty()) at = now();
    // An untracked product has no row: the update touches nothing.
    auto up = tx.Exec("UPDATE t_pos_stock SET qty = qty + ?, updated_at = ? WHERE product_id = ?",
                      n, at, product_id);
    if (!up) return Fail(up.error());
  }
  return {};
}

Status ReceiveTx(store::Tx& tx, int64_t product_id, int64_t qty, std::string_view now) {
  auto st = tx.Exec(
      "INSERT INTO t_pos_stock (product_id, qty, warn_qty, updated_at) VALUES (?, ?, 0, ?) "
      "ON CONFLICT(product_id) DO UPDATE SET qty = qty + excluded.qty, "
      "updated_at = excluded.updated_at",
      product_id, qty, now);
  if (!st) return Fail(st.error());
  return {};
}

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
    if (product < 1 || qty <= 0) continue;
    auto cost = unit_cost.find(product);
    auto r = tx.Exec(
        "INSERT INTO t_pos_stock_move(product_id, qty_delta, cost_minor, move_type, ref_type, "
        "ref_id, reason, operator, created_at) VALUES(?, ?, ?, 'sale', 'order', ?, ?, ?, ?)",
        product, -qty, cost == unit_cost.end() ? int64_t{0} : cost->second, std::string(order_no),
        std::string(reason), std::string(op), std::string(at));
    if (!r) return Fail(r.error());
  }
  return {};
}

}  // namespace tillhop::stock

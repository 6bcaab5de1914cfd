/*
 * Records goods receipts and reads them back. Create checks the input and works out the total
 * before it opens a transaction, then writes the receipt, its lines, the stock increases and the
 * audit rows inside it, and finally returns what Get reads from the database. List and Get share
 * one SELECT and one row mapping, and only Get loads the lines.
 */
#include "purchase/purchase.h"

#include <map>

#include "audit/audit.h"
#include "stock/stock.h"

namespace tillhop::purchase {

namespace {

constexpr std::string_view kSelectOrder =
    "SELECT id, supplier, note, operator, total_cost, created_at FROM t_pos_purchase ";

// The indexes follow the column order of kSelectOrder, so the two must change together.
Order orderOf(const store::Row& r) {
  return Order{r.Int(0), r.Text(1), r.Text(2), r.Text(3), r.Int(4), r.Text(5), std::nullopt};
}

// The receipt's total, or nullopt when it, or the amount of a merged line, does not fit in 64
// bits (the amounts are multiplied again whenever the receipt is read).
std::optional<int64_t> totalOf(const std::vector<InputItem>& items) {
  int64_t total = 0;
  std::map<int64_t, InputItem> merged;
  for (const InputItem& in : items) {
    int64_t amount = 0;
    if (__builtin_mul_overflow(in.Qty, in.UnitCost, &amount) ||
        __builtin_add_overflow(total, amount, &total)) {
      return std::nullopt;
    }
    // Merges as the upsert in Create does: quantities add up and the last cost wins. For one
    // product, 2 at 100 and then 3 at 120 become 5 at 120, an amount of 600.
    auto [it, fresh] = merged.try_emplace(in.ProductID, in);
    if (!fresh) {
      if (__builtin_add_overflow(it->second.Qty, in.Qty, &it->second.Qty)) return std::nullopt;
      it->second.UnitCost = in.UnitCost;
    }
  }
  // A merged line can overflow although each entered line fits: 2^62 pieces at cost 0 and then 1
  // piece at cost 4 give amounts 0 and 4, but merged they are 2^62 + 1 pieces at 4, which is
  // beyond 64 bits.
  for (const auto& [id, line] : merged) {
    int64_t amount = 0;
    if (__builtin_mul_overflow(line.Qty, line.UnitCost, &amount)) return std::nullopt;
  }
  return total;
}

}  // namespace

Result<Order> Service::Create(std::string_view supplier, std::string_view note, std::string_view op,
                              const std::vector<InputItem>& items) {
  if (items.empty()) return Fail(Invalid("至少一条进货明细"));
  for (const InputItem& in : items) {
    if (in.Qty <= 0 || in.UnitCost < 0) return Fail(Invalid("数量必须为正、进价不能为负"));
  }
  auto total = totalOf(items);
  if (!total) return Fail(Invalid("进货金额超出范围"));

  int64_t id = 0;
  auto done = db_.InTx([&](store::Tx& tx) -> Status {
    // Read once, so the receipt, the stock change and the audit rows carry the same time.
    std::string at = LocalTimestamp(clock_());
    auto ins = tx.Exec(
        "INSERT INTO t_pos_purchase (supplier, note, operator, total_cost, created_at) "
        "VALUES (?, ?, ?, ?, ?)",
        supplier, note, op, *total, at);
    if (!ins) return Fail(ins.error());
    id = ins->last_insert_id;
    for (const InputItem& in : items) {
      auto product = tx.QueryRow("SELECT name FROM t_pos_product WHERE id = ?", in.ProductID);
      if (!product) return Fail(product.error());
      if (!*product) return Fail(Invalid("商品 " + std::to_string(in.ProductID) + " 不存在"));
      // Only the stored line is merged. A product entered twice still gets two ReceiveTx calls and
      // two audit rows, each with its own entered quantity.
      auto line = tx.Exec(
          "INSERT INTO t_pos_purchase_item (purchase_id, product_id, qty, unit_cost) "
          "VALUES (?, ?, ?, ?) ON CONFLICT(purchase_id, product_id) DO UPDATE SET "
          "qty = qty + excluded.qty, unit_cost = excluded.unit_cost",
          id, in.ProductID, in.Qty, in.UnitCost);
      if (!line) return Fail(line.error());
      if (auto st = stock::ReceiveTx(tx, in.ProductID, in.Qty, at); !st) return Fail(st.error());
      std::string detail = "进货#" + std::to_string(id) + " +" + std::to_string(in.Qty) +
                           "，进价 " + std::to_string(in.UnitCost) + " 分";
      if (auto st = audit::WriteTx(
              tx, {"purchase", "", std::to_string(in.ProductID), detail, std::string(op), at});
          !st) {
        return Fail(st.error());
      }
    }
    return {};
  });
  if (!done) return Fail(done.error());
  return Get(id);
}

Result<std::vector<Order>> Service::List(int64_t limit) {
  if (limit < 1 || limit > 100) limit = 20;
  std::string sql(kSelectOrder);
  sql += "ORDER BY id DESC LIMIT ?";
  auto rows = db_.Query(sql, limit);
  if (!rows) return Fail(rows.error());
  std::vector<Order> out;
  out.reserve(rows->size());
  for (const store::Row& r : *rows) out.push_back(orderOf(r));
  return out;
}

Result<Order> Service::Get(int64_t id) {
  std::string sql(kSelectOrder);
  sql += "WHERE id = ?";
  auto row = db_.QueryRow(sql, id);
  if (!row) return Fail(row.error());
  if (!*row) return Fail(Kind::NotFound, std::string(kErrNotFound));
  Order o = orderOf(**row);
  // The LEFT JOIN keeps lines whose product row is gone; their empty name sorts them first. The
  // product id settles the order of equal names.
  auto lines = db_.Query(
      "SELECT i.product_id, COALESCE(p.name, ''), i.qty, i.unit_cost "
      "FROM t_pos_purchase_item i LEFT JOIN t_pos_product p ON p.id = i.product_id "
      "WHERE i.purchase_id = ? ORDER BY COALESCE(p.name, ''), i.product_id",
      id);
  if (!lines) return Fail(lines.error());
  // Marks the lines as loaded even when there are none, so orderJSON writes an empty array and not
  // null.
  o.Items.emplace();
  for (const store::Row& r : *lines) {
    // Stored lines passed the range check when the receipt was recorded.
    o.Items->push_back(Item{r.Int(0), r.Text(1), r.Int(2), r.Int(3), r.Int(2) * r.Int(3)});
  }
  return o;
}

}  // namespace tillhop::purchase

/*
 * Adds audit rows inside the caller's transaction and reads them back a page at a time, together
 * with the size of the whole log.
 */
#include "audit/audit.h"

namespace tillhop::audit {

Status WriteTx(store::Tx& tx, const Entry& e) {
  // Two statements, because datetime(...) passed as a bound value would be stored as plain text
  // instead of being evaluated.
  Result<store::ExecResult> r =
      e.CreatedAt.empty()
          ? tx.Exec(
                "INSERT INTO t_pos_audit(action, order_no, product_id, detail, operator, "
                "created_at) VALUES(?, ?, ?, ?, ?, datetime('now','localtime'))",
                e.Action, e.OrderNo, e.ProductID, e.Detail, e.Operator)
          : tx.Exec(
                "INSERT INTO t_pos_audit(action, order_no, product_id, detail, operator, "
                "created_at) VALUES(?, ?, ?, ?, ?, ?)",
                e.Action, e.OrderNo, e.ProductID, e.Detail, e.Operator, e.CreatedAt);
  if (!r) return Fail(r.error());
  return {};
}

Result<Page> List(store::Db& db, int64_t limit, int64_t offset) {
  auto total = db.QueryInt("SELECT COUNT(*) FROM t_pos_audit");
  if (!total) return Fail(total.error());
  // Sorted by id, since created_at may be supplied by the caller. An offset past the end gives no
  // Items, while Total still holds the full count.
  auto rows = db.Query(
      "SELECT action, order_no, detail, operator, created_at FROM t_pos_audit "
      "ORDER BY id DESC LIMIT ? OFFSET ?",
      limit, offset);
  if (!rows) return Fail(rows.error());
  Page page;
  page.Total = *total;
  page.Items.reserve(rows->size());
  for (const store::Row& r : *rows) {
    Entry e;
    e.Action = r.Text(0);
    e.OrderNo = r.Text(1);
    e.Detail = r.Text(2);
    e.Operator = r.Text(3);
    e.CreatedAt = r.Text(4);
    page.Items.push_back(std::move(e));
  }
  return page;
}

}  // namespace tillhop::audit

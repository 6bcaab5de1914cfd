// Indexes the hot queries need beyond those of the numbered scripts. They are created at every
// Open (IF NOT EXISTS) rather than in a migration, so databases keep exactly the keys V1…V40.
#include "store/db.h"

namespace tillhop::store {

namespace {
constexpr const char* kExtraIndexes[] = {
    // The barcode check of a product save looks a barcode up in every shop.
    "CREATE INDEX IF NOT EXISTS idx_product_barcode ON t_pos_product(barcode)",
    // Category counts, deletes and renames find products by their category text.
    "CREATE INDEX IF NOT EXISTS idx_product_category ON t_pos_product(category)",
    // Orders: numbering counts the orders of a business date inside every checkout, and the
    // daily figures filter the same date by status; without this the count reads every order.
    "CREATE INDEX IF NOT EXISTS idx_order_biz_status ON t_pos_order(biz_date, status)",
    // Orders by shift (summary and hand-over).
    "CREATE INDEX IF NOT EXISTS idx_order_shift ON t_pos_order(shift_id, status)",
    // Held orders waiting for the expiry pass, which runs every minute.
    "CREATE INDEX IF NOT EXISTS idx_order_held ON t_pos_order(held_at) WHERE status='held'",
    // One order by number: the unique key leads with the shop and does not serve it.
    "CREATE INDEX IF NOT EXISTS idx_order_no ON t_pos_order(order_no)",
    // Reports: a day's losses and points are found by their creation time, not an order.
    "CREATE INDEX IF NOT EXISTS idx_loss_created ON t_pos_loss(created_at)",
    "CREATE INDEX IF NOT EXISTS idx_member_txn_kind_created ON t_pos_member_txn(kind, created_at)",
    nullptr,
};
}  // namespace

Status Db::ensureIndexes() {
  std::lock_guard lock(mu_);
  for (const char* sql : kExtraIndexes) {
    if (!sql) continue;
    if (auto st = scriptLocked(sql); !st)
      return Fail(Kind::Other, "store: 建索引失败: " + st.error().text);
  }
  return {};
}

}  // namespace tillhop::store

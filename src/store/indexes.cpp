// Indexes the hot queries need beyond those of the numbered scripts. They are created at every
// Open (IF NOT EXISTS) rather than in a migration, so databases keep exactly the keys V1…V40.
#include "store/db.h"

namespace tillhop::store {

namespace {
constexpr const char* kExtraIndexes[] = {
    // Filled in by the modules whose queries need them.
    // The barcode check of a product save looks a barcode up in every shop.
    "CREATE INDEX IF NOT EXISTS idx_product_barcode ON t_pos_product(barcode)",
    // Category counts, deletes and renames find products by their category text.
    "CREATE INDEX IF NOT EXISTS idx_product_category ON t_pos_product(category)",
    nullptr,
};
}  // namespace

Status Db::ensureIndexes() {
  std::lock_guard lock(mu_);
  for (const char* sql : kExtraIndexes) {
    if (!sql) continue;
    if (auto st = scriptLocked(sql); !st) return Fail(Kind::Other, "store: 建索引失败: " + st.error().text);
  }
  return {};
}

}  // namespace tillhop::store

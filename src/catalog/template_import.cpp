#include "catalog/csv.h"

namespace tillhop::catalog {

Result<TemplateImport> ImportTemplate(store::Db& db, const std::vector<ImportItem>& items) {
  TemplateImport out;
  auto manual = db.QueryInt("SELECT COUNT(*) FROM t_pos_product WHERE source='manual'");
  if (!manual) return Fail(manual.error());
  // A shop that has made nothing of its own yet gets the template instead of the demo menu.
  // The demo products go without the sale-history check: they are sample data.
  if (*manual == 0) {
    if (auto del = db.Exec("DELETE FROM t_pos_product WHERE source='seed'"); !del) {
      return Fail(del.error());
    }
    out.replaced_seeds = true;
  }
  auto st = db.InTx([&](store::Tx& tx) -> Status {
    int64_t sort = 0;
    for (const ImportItem& item : items) {
      ++sort;
      // A barcode already taken (by any product) leaves that item out.
      auto r = tx.Exec(
          "INSERT OR IGNORE INTO t_pos_product (shop_id, name, barcode, category, price, cost, "
          "hot, active, sort, source, created_at, updated_at) VALUES (1, ?, ?, ?, ?, ?, ?, 1, ?, "
          "'template', datetime('now','localtime'), datetime('now','localtime'))",
          item.Name, item.Barcode, item.Category, item.Price, item.Cost, item.Hot, sort);
      if (!r) return Fail(r.error());
      out.imported += r->changes;
    }
    return {};
  });
  if (!st) return Fail(st.error());
  return out;
}

}  // namespace tillhop::catalog

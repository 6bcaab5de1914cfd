/*
 * Keeps products, bundle components and recipes in SQLite, taking amounts in yuan and storing them
 * in fen. A create or update is normalized, checked for a taken barcode, written with its
 * components in one transaction, then read back through `Get`, so callers receive what was stored.
 * Listing streams the whole catalogue when there is no keyword and collects the rows for a search.
 * Recipes are a separate tree: `SetBOM` validates every line and looks for cycles before replacing
 * the old lines, and the cost rollup walks that tree recursively under a depth limit.
 */
#include "catalog/catalog.h"

#include <cmath>
#include <limits>
#include <unordered_map>

#include "util/money.h"
#include "util/text.h"

namespace tillhop::catalog {

namespace {

// readProduct picks these columns by position, so a column inserted or moved here needs its
// indexes changed too.
constexpr std::string_view kSelectProduct =
    "SELECT id, name, barcode, category, price, cost, hot, active, sort, source, kind, image "
    "FROM t_pos_product";

// Fen beyond this cannot be held in int64; a yuan amount that large is refused.
constexpr double kMaxCents = 9.2e18;

std::unexpected<Error> conflict(std::string_view detail) {
  return Fail(Wrap(Kind::Conflict, kErrConflict, detail));
}

bool isUnique(const Error& e) { return e.cause == Cause::UniqueTaken; }

// One product row (columns of kSelectProduct) into `p`, reusing its strings' room. `R` is a
// collected store::Row or a store::RowView being stepped.
template <class R>
void readProduct(const R& r, Product& p) {
  // `Bundle` is left untouched, so a caller that reuses one Product must clear it between rows.
  p.ID = r.Int(0);
  p.Name = r.Text(1);
  p.Barcode = r.Text(2);  // NULL reads as ""
  p.Category = r.Text(3);
  p.Price = r.Int(4);
  p.Cost = r.Int(5);
  p.Hot = r.Int(6) != 0;
  p.Active = r.Int(7) != 0;
  p.Sort = r.Int(8);
  p.Source = r.Text(9);
  p.Kind = r.Text(10);
  p.Image = r.Text(11);
}

Product productOf(const store::Row& r) {
  Product p;
  readProduct(r, p);
  return p;
}

// NULL for an empty barcode, so the partial unique index leaves it out.
store::Value barcodeValue(const std::string& barcode) {
  return barcode.empty() ? store::Value(nullptr) : store::Value(barcode);
}

}  // namespace

Result<int64_t> CountProducts(store::Conn& c) {
  return c.QueryInt("SELECT COUNT(*) FROM t_pos_product");
}

// Runs inside the caller's transaction, so the rename commits or rolls back with the caller's
// other writes. Matching no product counts as success.
Status RenameCategoryTx(store::Tx& tx, std::string_view from, std::string_view to) {
  auto res = tx.Exec("UPDATE t_pos_product SET category=? WHERE category=?", std::string(to),
                     std::string(from));
  if (!res) return Fail(res.error());
  return {};
}

// Touches seeded rows that still carry the old text, so one renamed since is left alone. Failures
// are ignored, and each pair is its own statement, run in key order: with A to B and B to C in one
// map, a row named A ends up as C.
void RenameSeeds(store::Db& db, const std::map<std::string, std::string>& names,
                 const std::map<std::string, std::string>& categories) {
  for (const auto& [from, to] : names) {
    (void)db.Exec("UPDATE t_pos_product SET name=? WHERE source='seed' AND name=?", to, from);
  }
  for (const auto& [from, to] : categories) {
    (void)db.Exec("UPDATE t_pos_product SET category=? WHERE source='seed' AND category=?", to,
                  from);
  }
}

int64_t yuanToCents(double yuan) {
  if (std::optional<int64_t> fen = FenOf(yuan)) return *fen;
  // Saves refuse such amounts beforehand; the rest saturates instead of being undefined.
  if (std::isnan(yuan)) return 0;
  // Infinities land here too: the positive one becomes the int64 maximum, the negative one the
  // minimum.
  return yuan > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
}

// Fills exactly the fields that writeProduct stores. The id, active flag, source, image and
// components are not set on the result; the components travel separately from the input.
Result<Product> normalize(const ProductInput& in) {
  std::string kind = TrimSpace(in.Kind);
  if (kind.empty()) kind = kKindSingle;
  if (kind != kKindSingle && kind != kKindBundle)
    return Fail(Invalid("商品类型只能是 single 或 bundle"));
  if (kind == kKindBundle && in.Bundle.empty()) return Fail(Invalid("套餐至少要有一个组件"));
  Product p;
  p.Name = TrimSpace(in.Name);
  if (p.Name.empty()) return Fail(Invalid("商品名不能为空"));
  // Written as a negated comparison so that NaN, which compares false with everything, is refused
  // along with zero and negative prices.
  if (!(in.Price > 0)) return Fail(Invalid("售价必须大于 0"));
  if (in.Cost < 0) return Fail(Invalid("进价不能为负"));
  // Tested on the fen value before conversion: 9.2e16 yuan is 9.2e18 fen and is refused, just
  // short of the int64 limit of about 9.22e18.
  if (std::abs(in.Price * 100) >= kMaxCents || std::abs(in.Cost * 100) >= kMaxCents) {
    return Fail(Invalid("金额超出范围"));
  }
  p.Barcode = TrimSpace(in.Barcode);
  p.Category = TrimSpace(in.Category);
  p.Price = yuanToCents(in.Price);
  p.Cost = yuanToCents(in.Cost);
  p.Hot = in.Hot;
  p.Sort = in.Sort;
  p.Kind = kind;
  return p;
}

Result<std::vector<Product>> Service::List(std::string_view keyword, bool include_inactive) {
  std::vector<Product> out;
  // The copy is needed because the unfiltered path hands over the same Product object for every
  // row. If the listing fails part-way, the products gathered so far are dropped.
  auto st = ListEach(keyword, include_inactive, [&out](const Product& p) { out.push_back(p); });
  if (!st) return Fail(st.error());
  return out;
}

// `fn` runs once per product in sort order, then by id. After an error in the unfiltered path it
// may already have seen some products.
Status Service::ListEach(std::string_view keyword, bool include_inactive,
                         const std::function<void(const Product&)>& fn) {
  std::string kw = TrimSpace(keyword);
  std::string filter = include_inactive ? "" : " AND active=1";
  std::string order = " ORDER BY sort, id";
  if (kw.empty()) {
    return eachProduct(std::string(kSelectProduct) + " WHERE shop_id=1" + filter + order, fn);
  }

  // A search keeps few rows: they are collected, then their components read.
  store::Args args{kw, "%" + kw + "%"};
  Result<store::Rows> rows;
  bool found = false;
  // The index is an optional shortcut: when there is no clause for this keyword, or its query
  // fails, the plain scan below answers instead and the search still succeeds.
  if (auto where = indexedSearch(kw)) {
    rows = db_.Query(std::string(kSelectProduct) + *where + filter + order, args);
    found = rows.has_value();
    if (!found) nameIndexFailed();
  }
  // One plain pass over the table, testing the name first, beats walking the (shop, active,
  // sort) index and fetching every row from it.
  if (!found) {
    // The parentheses matter: AND binds tighter than OR, so without them a name match would skip
    // the shop and active conditions.
    rows = db_.Query(std::string(kSelectProduct) +
                         " NOT INDEXED WHERE (name LIKE ?2 OR barcode=?1) AND shop_id=1" + filter +
                         order,
                     args);
  }
  if (!rows) return Fail(rows.error());
  for (const store::Row& r : *rows) {
    Product p = productOf(r);
    if (p.Kind == kKindBundle) {
      // One extra query per bundle found, acceptable for the few rows of a search but the reason
      // the full listing reads components up front.
      if (auto items = bundleOf(p.ID)) p.Bundle = std::move(*items);
    }
    fn(p);
  }
  return {};
}

// Every product of the query, handed over while the rows are stepped, so a catalogue of
// thousands is never held whole. The components of all bundles are read first, in one query.
Status Service::eachProduct(const std::string& sql, const std::function<void(const Product&)>& fn) {
  std::unordered_map<int64_t, std::vector<BundleItem>> bundles;
  // The inner join limits this to products that are bundles now. The left join keeps a component
  // whose own product row is gone, giving it an empty name instead of losing the line.
  auto comps = db_.Query(
      "SELECT b.product_id, b.component_id, COALESCE(c.name, ''), b.qty, b.group_id "
      "FROM t_pos_product_bundle b JOIN t_pos_product p ON p.id = b.product_id AND p.kind = ? "
      "LEFT JOIN t_pos_product c ON c.id = b.component_id "
      "ORDER BY b.product_id, b.group_id, b.component_id",
      std::string(kKindBundle));
  // As for one product, a failed component read leaves the lists empty.
  if (comps) {
    for (const store::Row& r : *comps) {
      bundles[r.Int(0)].push_back({r.Int(1), r.Text(2), r.Int(3), r.Int(4)});
    }
  }
  // One object serves the whole pass to reuse its string buffers, so `fn` must copy whatever it
  // wants to keep after returning.
  Product p;
  return db_.Each(sql, {}, [&](const store::RowView& r) {
    readProduct(r, p);
    // Without this a plain product would show the components of the bundle stepped just before it.
    p.Bundle.clear();
    if (p.Kind == kKindBundle) {
      // Moving is fine because each product comes up once in the query, so its list is not needed
      // again.
      if (auto it = bundles.find(p.ID); it != bundles.end()) p.Bundle = std::move(it->second);
    }
    fn(p);
  });
}

// Finds inactive products as well. The query result has two layers: an error means the read
// failed, while an empty value means there is no such row.
Result<Product> Service::Get(int64_t id) {
  static const std::string by_id = std::string(kSelectProduct) + " WHERE id=?";
  auto row = db_.QueryRow(by_id, store::Args{id});
  if (!row) return Fail(row.error());
  if (!*row) return Fail(Kind::NotFound, std::string(kErrNotFound));
  Product p = productOf(**row);
  // A failed component read leaves the list empty rather than failing the product.
  if (auto items = bundleOf(id)) p.Bundle = std::move(*items);
  return p;
}

Result<Product> Service::Create(const ProductInput& in) {
  auto p = normalize(in);
  if (!p) return Fail(p.error());
  // There is no row of its own to exempt yet, so 0 is passed as the id allowed to hold the
  // barcode.
  if (auto st = ensureBarcodeFree(p->Barcode, 0); !st) return Fail(st.error());
  auto id = writeProduct(0, *p, in.Bundle);
  if (!id) return Fail(id.error());
  return Get(*id);
}

// A blank kind and an empty component list fall back to what is stored; the other fields are
// replaced as sent, so an empty barcode or category clears the old one.
Result<Product> Service::Update(int64_t id, const ProductInput& in) {
  auto stored = Get(id);
  if (!stored) return Fail(stored.error());
  ProductInput req = in;
  if (TrimSpace(req.Kind).empty()) req.Kind = stored->Kind;
  // A stored bundle cannot be emptied by an update that sends no components: they carry over,
  // whatever the new kind.
  if (req.Bundle.empty() && stored->Kind == kKindBundle) req.Bundle = stored->Bundle;
  auto p = normalize(req);
  if (!p) return Fail(p.error());
  if (auto st = ensureBarcodeFree(p->Barcode, id); !st) return Fail(st.error());
  auto saved = writeProduct(id, *p, req.Bundle);
  if (!saved) return Fail(saved.error());
  return Get(id);
}

Result<Product> Service::SetActive(int64_t id, bool active) {
  // An UPDATE that matches no row still succeeds in SQL, so this read is what turns an unknown id
  // into a not-found error.
  if (auto p = Get(id); !p) return Fail(p.error());
  auto res = db_.Exec(
      "UPDATE t_pos_product SET active=?, updated_at=datetime('now','localtime') WHERE id=?",
      active, id);
  if (!res) return Fail(res.error());
  return Get(id);
}

Status Service::Delete(int64_t id) {
  if (auto p = Get(id); !p) return Fail(p.error());
  // The count and the delete share one transaction, so the decision is still true when the row is
  // removed. A product named by even one order line stays, and the message points to taking it off
  // sale.
  return db_.InTx([&](store::Tx& tx) -> Status {
    // Sale lines name products by their id in decimal text.
    auto used =
        tx.QueryInt("SELECT COUNT(*) FROM t_pos_order_item WHERE product_id=?", std::to_string(id));
    if (!used) return Fail(used.error());
    if (*used > 0) return conflict("该商品有历史订单，只能下架，不能删除");
    if (auto res = tx.Exec("DELETE FROM t_pos_product WHERE id=?", id); !res) {
      return Fail(res.error());
    }
    return {};
  });
}

Status Service::SetImage(int64_t id, std::string_view rel_path) {
  auto res = db_.Exec("UPDATE t_pos_product SET image=? WHERE id=?", rel_path, id);
  if (!res) return Fail(res.error());
  // SQLite counts a matched row as changed even if the new value equals the old, so zero means
  // that the id does not exist.
  if (res->changes == 0) return Fail(Kind::NotFound, std::string(kErrNotFound));
  return {};
}

// The row write and the component write of a save, as one unit: a refused component list leaves
// the product as it was (and a create leaves no row behind).
Result<int64_t> Service::writeProduct(int64_t id, const Product& p,
                                      const std::vector<BundleItem>& items) {
  return db_.InTx([&](store::Tx& tx) -> Result<int64_t> {
    int64_t saved = id;
    // An id of 0 asks for a new row, which starts active in shop 1. The update branch leaves the
    // active flag, source and image as they are.
    if (id == 0) {
      auto res = tx.Exec(
          "INSERT INTO t_pos_product (shop_id, name, barcode, category, price, cost, hot, active, "
          "sort, kind, created_at, updated_at) VALUES (1, ?, ?, ?, ?, ?, ?, 1, ?, ?, "
          "datetime('now','localtime'), datetime('now','localtime'))",
          p.Name, barcodeValue(p.Barcode), p.Category, p.Price, p.Cost, p.Hot, p.Sort, p.Kind);
      // ensureBarcodeFree ran before this transaction, so another save may have taken the barcode
      // since. The unique index catches that, and the caller gets the same conflict message either
      // way.
      if (!res) return isUnique(res.error()) ? conflict("条码已存在") : Fail(res.error());
      // The component rows need the new product's id, so the insert has to come before saveBundle.
      saved = res->last_insert_id;
    } else {
      auto res = tx.Exec(
          "UPDATE t_pos_product SET name=?, barcode=?, category=?, price=?, cost=?, hot=?, "
          "sort=?, kind=?, updated_at=datetime('now','localtime') WHERE id=?",
          p.Name, barcodeValue(p.Barcode), p.Category, p.Price, p.Cost, p.Hot, p.Sort, p.Kind, id);
      if (!res) return isUnique(res.error()) ? conflict("条码已存在") : Fail(res.error());
    }
    if (auto st = saveBundle(tx, saved, items); !st) return Fail(st.error());
    return saved;
  });
}

// Any number of products may go without a barcode. Inactive products still hold theirs, and a
// match on `allowed_id` passes so that a product can be saved with its barcode unchanged.
Status Service::ensureBarcodeFree(std::string_view barcode, int64_t allowed_id) {
  if (barcode.empty()) return {};
  auto row = db_.QueryRow("SELECT id FROM t_pos_product WHERE barcode=? LIMIT 1", barcode);
  if (!row) return Fail(row.error());
  if (!*row || (*row)->Int(0) == allowed_id) return {};
  return conflict("条码已存在");
}

// Replaces the whole list, so an empty `items` removes the stored components. It depends on the
// caller's transaction to bring the old rows back when a later line is refused.
Status Service::saveBundle(store::Tx& tx, int64_t product_id,
                           const std::vector<BundleItem>& items) {
  if (auto res = tx.Exec("DELETE FROM t_pos_product_bundle WHERE product_id=?", product_id); !res) {
    return Fail(res.error());
  }
  for (const BundleItem& it : items) {
    // Lines without a positive component id and quantity are dropped silently; they do not fail
    // the save.
    if (it.ComponentID <= 0 || it.Qty <= 0) continue;
    if (it.ComponentID == product_id) return Fail(Invalid("套餐不能包含自己"));
    auto res = tx.Exec(
        "INSERT INTO t_pos_product_bundle (product_id, component_id, qty, group_id) VALUES (?, ?, "
        "?, ?)",
        product_id, it.ComponentID, it.Qty, it.GroupID);
    if (!res) return Fail(res.error());
  }
  return {};
}

// Uses the same order and the same empty name for a missing component as eachProduct, so a
// product's components read alike from a list and from `Get`.
Result<std::vector<BundleItem>> Service::bundleOf(int64_t product_id) {
  auto rows = db_.Query(
      "SELECT b.component_id, COALESCE(p.name, ''), b.qty, b.group_id FROM t_pos_product_bundle b "
      "LEFT JOIN t_pos_product p ON p.id = b.component_id WHERE b.product_id=? "
      "ORDER BY b.group_id, b.component_id",
      store::Args{product_id});
  if (!rows) return Fail(rows.error());
  std::vector<BundleItem> out;
  out.reserve(rows->size());
  for (const store::Row& r : *rows) out.push_back({r.Int(0), r.Text(1), r.Int(2), r.Int(3)});
  return out;
}

// --- recipes -------------------------------------------------------------------------------

Result<std::vector<BOMItem>> Service::BOM(int64_t product_id) {
  auto rows = db_.Query(
      "SELECT component_product_id, qty_milli, loss_bp, sort FROM t_pos_bom_item "
      "WHERE parent_product_id=? ORDER BY sort, id",
      store::Args{product_id});
  if (!rows) return Fail(rows.error());
  std::vector<BOMItem> out;
  out.reserve(rows->size());
  for (const store::Row& r : *rows) out.push_back({r.Int(0), r.Int(1), r.Int(2), r.Int(3)});
  return out;
}

// An empty `lines` removes the recipe. Since validation finishes before the transaction opens, a
// refused line leaves the stored recipe untouched.
Status Service::SetBOM(int64_t product_id, const std::vector<BOMItem>& lines) {
  if (auto p = Get(product_id); !p) return Fail(p.error());
  for (const BOMItem& l : lines) {
    // Quantities are in thousandths and loss in hundredths of a percent: 1500 means 1.5 units, and
    // the upper limit of 5000 means 50%.
    if (l.QtyMilli <= 0) return Fail(Invalid("用量必须大于 0"));
    if (l.LossBp < 0 || l.LossBp > 5000) return Fail(Invalid("损耗系数应在 0~50% 之间"));
    if (l.ComponentID == product_id) return Fail(Invalid("配方不能引用自己"));
    if (auto st = checkCycle(product_id, l.ComponentID, 1); !st) return st;
  }
  return db_.InTx([&](store::Tx& tx) -> Status {
    if (auto res = tx.Exec("DELETE FROM t_pos_bom_item WHERE parent_product_id=?", product_id);
        !res) {
      return Fail(res.error());
    }
    // The position in the list is stored as the sort value, whatever the line itself carries, so
    // `BOM` returns the lines in the order given here.
    for (size_t i = 0; i < lines.size(); ++i) {
      const BOMItem& l = lines[i];
      auto res = tx.Exec(
          "INSERT INTO t_pos_bom_item (parent_product_id, component_product_id, qty_milli, "
          "loss_bp, sort) VALUES (?, ?, ?, ?, ?)",
          product_id, l.ComponentID, l.QtyMilli, l.LossBp, static_cast<int64_t>(i));
      if (!res) return Fail(res.error());
    }
    return {};
  });
}

// Walks everything below `component` looking for `root`. If B's recipe contains A, adding B to A
// calls this with root A and component B, finds A among B's children and refuses. A component
// reached by two branches is walked twice.
Status Service::checkCycle(int64_t root, int64_t component, int depth) {
  // This also ends the walk when stored recipes form a loop that does not pass through `root`.
  if (depth > kMaxBOMDepth) return Fail(Invalid("配方层级过深（最多 8 层）"));
  auto exists = db_.QueryRow("SELECT 1 FROM t_pos_product WHERE id=?", store::Args{component});
  if (!exists) return Fail(exists.error());
  if (!*exists) return Fail(Invalid("组件商品不存在"));
  // The whole list is read before recursing, so no statement is held open across the recursion.
  auto children = db_.Query(
      "SELECT component_product_id FROM t_pos_bom_item WHERE parent_product_id=? ORDER BY sort, id",
      store::Args{component});
  if (!children) return Fail(children.error());
  for (const store::Row& r : *children) {
    int64_t child = r.Int(0);
    // Tested before descending, so the root's own stored lines, which are about to be replaced,
    // play no part in the check.
    if (child == root) return Fail(Invalid("配方存在循环引用"));
    if (auto st = checkCycle(root, child, depth + 1); !st) return st;
  }
  return {};
}

// Recurses together with rollupCostOf: this one loads a product by id and checks the depth, that
// one prices its lines and calls back for each component. The limit stops a looping recipe, and an
// error at any level fails the whole rollup.
Result<int64_t> Service::RollupCost(int64_t product_id, int depth) {
  if (depth > kMaxBOMDepth) return Fail(Invalid("配方层级过深"));
  auto p = Get(product_id);
  if (!p) return Fail(p.error());
  return rollupCostOf(*p, depth);
}

// For a caller that already holds the product, sparing the first read; a product without a recipe
// is then priced from the passed `Cost`.
Result<int64_t> Service::RollupCostOf(const Product& p) { return rollupCostOf(p, 0); }

Result<int64_t> Service::rollupCostOf(const Product& p, int depth) {
  auto lines = BOM(p.ID);
  if (!lines) return Fail(lines.error());
  // The stored cost counts for products without a recipe; once there are lines, the product's own
  // cost is ignored.
  if (lines->empty()) return p.Cost;
  // 128-bit so that a large cost times a large quantity cannot wrap.
  constexpr __int128 kDen = 10'000'000;
  __int128 total = 0;
  for (const BOMItem& l : *lines) {
    auto unit = RollupCost(l.ComponentID, depth + 1);
    if (!unit) return Fail(unit.error());
    // The divisor joins the 1000 of the quantity and the 10000 of the loss rate. A unit cost of
    // 250 fen, quantity 1500 and loss 500 give 250 * 1500 * 10500 / 10,000,000 = 393.75, charged
    // as 394 fen.
    __int128 num = static_cast<__int128>(*unit) * l.QtyMilli * (10000 + l.LossBp);
    __int128 q = num / kDen;
    // Rounding happens per line and not on the sum, so two lines of 0.4 fen cost 2 fen together,
    // not 1.
    if (num % kDen > 0) ++q;  // round each line up to a whole fen
    total += q;
    // Checked after each line so that the narrowing cast at the end cannot change the value.
    if (total > std::numeric_limits<int64_t>::max() ||
        total < std::numeric_limits<int64_t>::min()) {
      return Fail(Invalid("配方成本超出范围"));
    }
  }
  return static_cast<int64_t>(total);
}

}  // namespace tillhop::catalog

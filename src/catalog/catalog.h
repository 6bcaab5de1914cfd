// The product catalogue: singles and bundles (set meals made of other products, with optional
// choice groups), and recipes with their cost roll-up. Sales read products through Get and
// take a line's cost snapshot from RollupCost. Money is fen everywhere here; yuan exist only in
// the JSON and enter through yuanToCents.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/db.h"
#include "util/error.h"

namespace tillhop::catalog {

inline constexpr std::string_view kErrNotFound = "商品不存在";
inline constexpr std::string_view kErrConflict = "商品状态冲突";

inline constexpr std::string_view kKindSingle = "single";
inline constexpr std::string_view kKindBundle = "bundle";

// Deepest recipe nesting below a product that checkCycle and RollupCost accept.
inline constexpr int kMaxBOMDepth = 8;

// One component of a bundle. GroupID 0 is a fixed component; components sharing a positive
// GroupID are alternatives, exactly one of them per bundle sold (the lowest ComponentID when the
// sale names none).
struct BundleItem {
  int64_t ComponentID = 0;
  std::string Name;  // the component's current name; "" when its row is gone
  int64_t Qty = 0;
  int64_t GroupID = 0;
};

struct Product {
  int64_t ID = 0;
  std::string Name;
  std::string Barcode;  // "" when none
  std::string Category;
  int64_t Price = 0;  // fen
  int64_t Cost = 0;   // fen
  bool Hot = false;
  bool Active = false;
  int64_t Sort = 0;
  std::string Source;  // "seed", "template" or "manual"; never sent to clients
  std::string Kind;    // "single" or "bundle"
  std::string Image;   // relative path, "" when none
  // Ordered by (GroupID, ComponentID). Filled by Get for every kind, by List for bundles only.
  std::vector<BundleItem> Bundle;
};

// What create and update are given; prices in yuan as the client sent them.
struct ProductInput {
  std::string Kind;  // "", "single" or "bundle" ("" means single; on update, keep the stored one)
  std::vector<BundleItem> Bundle;  // Name is ignored
  std::string Name;
  std::string Barcode;
  std::string Category;
  double Price = 0;  // yuan
  double Cost = 0;   // yuan
  bool Hot = false;
  int64_t Sort = 0;
};

// One recipe line: QtyMilli thousandths of the component per unit, LossBp input loss in basis
// points (500 = 5 %). Sort is the 0-based position as last saved (ignored by SetBOM).
struct BOMItem {
  int64_t ComponentID = 0;
  int64_t QtyMilli = 0;
  int64_t LossBp = 0;
  int64_t Sort = 0;
};

// Yuan to fen by the one rounding rule of util/money.h (FenOf). Amounts beyond what int64 fen
// hold saturate; normalize refuses them.
int64_t yuanToCents(double yuan);

// Checks and trims a save request in a fixed order (kind, bundle not empty, name, price, cost);
// the first failure is an Invalid error. The result carries Name, Barcode, Category, Price, Cost
// (fen), Hot, Sort and Kind; every other field is empty.
Result<Product> normalize(const ProductInput& in);

// Writes to t_pos_product for the modules beside the catalogue, which owns the table.
// How many products there are.
Result<int64_t> CountProducts(store::Conn& c);
// Moves every product of category `from` to category `to`, inside the caller's transaction.
Status RenameCategoryTx(store::Tx& tx, std::string_view from, std::string_view to);
// Renames demo products (source "seed") by name, and their categories, each pair on its own; a
// pair that fails to apply is passed over.
void RenameSeeds(store::Db& db, const std::map<std::string, std::string>& names,
                 const std::map<std::string, std::string>& categories);

class Service {
 public:
  explicit Service(store::Db& db) : db_(db) {}

  // Products of shop 1 ordered by sort, then id. A non-blank keyword keeps names containing it
  // (SQLite LIKE) and the product whose barcode equals it exactly.
  Result<std::vector<Product>> List(std::string_view keyword, bool include_inactive);
  // List, one product at a time: `fn` sees each product in list order and must not use the
  // database (the whole catalogue is stepped under the connection).
  Status ListEach(std::string_view keyword, bool include_inactive,
                  const std::function<void(const Product&)>& fn);
  // The row by id (any shop, active or not) with its components; NotFound when there is none.
  Result<Product> Get(int64_t id);
  Result<Product> Create(const ProductInput& in);
  // A stored bundle keeps its components when the input carries none.
  Result<Product> Update(int64_t id, const ProductInput& in);
  Result<Product> SetActive(int64_t id, bool active);
  // Refused (Conflict) while any sale line names the product.
  Status Delete(int64_t id);
  // Sets the picture path without touching updated_at; NotFound when no row changed.
  Status SetImage(int64_t id, std::string_view rel_path);

  // Recipe lines ordered by sort, then id (empty when the product has none).
  Result<std::vector<BOMItem>> BOM(int64_t product_id);
  // Replaces the recipe after checking every line; an empty list removes it.
  Status SetBOM(int64_t product_id, const std::vector<BOMItem>& lines);
  // Cost of one unit in fen: the stored cost without a recipe, otherwise the sum over the lines
  // of ceil(component cost × qty_milli × (10000 + loss_bp) / 10^7). Call with depth 0.
  Result<int64_t> RollupCost(int64_t product_id, int depth = 0);
  // RollupCost of a product already read (its row is not read again).
  Result<int64_t> RollupCostOf(const Product& p);

  store::Db& db() { return db_; }

 private:
  Status ensureBarcodeFree(std::string_view barcode, int64_t allowed_id);
  Status eachProduct(const std::string& sql, const std::function<void(const Product&)>& fn);
  // Inserts (id 0) or updates the row and replaces its components in one transaction.
  Result<int64_t> writeProduct(int64_t id, const Product& p, const std::vector<BundleItem>& items);
  Status saveBundle(store::Tx& tx, int64_t product_id, const std::vector<BundleItem>& items);
  Result<std::vector<BundleItem>> bundleOf(int64_t product_id);
  Status checkCycle(int64_t root, int64_t component, int depth);
  Result<int64_t> rollupCostOf(const Product& p, int depth);

  // The WHERE clause (parameters ?1 the keyword, ?2 the keyword between "%") that finds a
  // keyword through the indexes, building the name index on first use; nullopt when the keyword
  // or this connection cannot use them (search.cpp).
  std::optional<std::string> indexedSearch(std::string_view kw);
  // A search through the name index failed: the next one checks the index again.
  void nameIndexFailed();
  Status createNameIndex();
  // Brings the names of products written since the last search into the index.
  Status refreshNameIndex();

  store::Db& db_;
  enum class NameIndex { Unknown, Ready, Unavailable };
  std::mutex names_mu_;
  NameIndex names_ = NameIndex::Unknown;
};

}  // namespace tillhop::catalog

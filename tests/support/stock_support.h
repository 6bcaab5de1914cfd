// Inventory test helpers: a migrated database in a temp directory with a fixed clock, and direct
// reads and writes of the rows the inventory modules keep (products are inserted straight into
// t_pos_product, so these tests need nothing from the catalogue module).
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "store/db.h"
#include "support/test_server.h"
#include "util/clock.h"

namespace tillhop::testing {

struct AuditRow {
  std::string action, order_no, product_id, detail, op, created_at;
};

// A product of shop 1; returns its id.
int64_t AddProduct(store::Db& db, const std::string& name);
// Removes the product row (its stock row, if any, stays).
void DropProduct(store::Db& db, int64_t product_id);
// Writes a stock row directly (tracks the product).
void Track(store::Db& db, int64_t product_id, int64_t qty, int64_t warn_qty = 0);
// The stock qty, or nullopt for an untracked product.
std::optional<int64_t> StockQty(store::Db& db, int64_t product_id);
std::string StockUpdatedAt(store::Db& db, int64_t product_id);
// Audit rows of one action, oldest first.
std::vector<AuditRow> Audits(store::Db& db, const std::string& action);

// A request and the refusal expected for it: the status and exactly {"message": message}.
struct Refusal {
  std::string method, path, body;
  int status;
  std::string message;
};
void ExpectRefusals(Client& c, const std::vector<Refusal>& cases, const std::string& token = "");

// The access rule of the inventory routes, checked with a fresh cashier: every read answers
// 200, every write is refused by the manager gate with 403 {"message":"需要店长权限"}, and
// without a token every route answers 401.
struct Route {
  std::string method, path, body;
};
void ExpectCashierReadsOnly(TestServer& srv, const std::string& admin_token,
                            const std::vector<Route>& reads, const std::vector<Route>& writes);

// A fresh migrated database with a clock standing at DefaultTestTime().
struct InventoryDb {
  InventoryDb();
  TempDir tmp;
  FixedClock clock;
  std::unique_ptr<store::Db> db;
};

}  // namespace tillhop::testing

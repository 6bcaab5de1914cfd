/*
 * Reads and writes database rows directly for tests, and checks how a running server answers
 * refused or unauthorised requests. Each database call goes through must, so a failed statement
 * ends the process instead of feeding a test wrong data. The HTTP checks send their requests
 * through Client and report mismatches as ordinary test failures; ExpectCashierReadsOnly turns its
 * write routes into refusals and hands them to ExpectRefusals.
 */
#include "support/stock_support.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "support/auth_support.h"

namespace tillhop::testing {

namespace {

// Fixture writes that fail leave the test meaningless: stop at once.
template <class T>
T must(Result<T> r, const char* what) {
  if (!r) {
    ADD_FAILURE() << what << ": " << r.error().text;
    std::abort();
  }
  return std::move(*r);
}

}  // namespace

int64_t AddProduct(store::Db& db, const std::string& name) {
  auto r = must(db.Exec("INSERT INTO t_pos_product (shop_id, name, price, created_at, updated_at) "
                        "VALUES (1, ?, 1000, datetime('now','localtime'), "
                        "datetime('now','localtime'))",
                        name),
                "add product");
  return r.last_insert_id;
}

void DropProduct(store::Db& db, int64_t product_id) {
  must(db.Exec("DELETE FROM t_pos_product WHERE id = ?", product_id), "drop product");
}

void Track(store::Db& db, int64_t product_id, int64_t qty, int64_t warn_qty) {
  // The fixed old timestamp lets a test tell whether later code rewrote updated_at.
  must(db.Exec("INSERT OR REPLACE INTO t_pos_stock (product_id, qty, warn_qty, updated_at) "
               "VALUES (?, ?, ?, '2000-01-01 00:00:00')",
               product_id, qty, warn_qty),
       "track");
}

std::optional<int64_t> StockQty(store::Db& db, int64_t product_id) {
  auto row = must(db.QueryRow("SELECT qty FROM t_pos_stock WHERE product_id = ?", product_id),
                  "stock qty");
  if (!row) return std::nullopt;
  return row->Int(0);
}

std::string StockUpdatedAt(store::Db& db, int64_t product_id) {
  auto row =
      must(db.QueryRow("SELECT updated_at FROM t_pos_stock WHERE product_id = ?", product_id),
           "stock updated_at");
  // A product without a stock row gives an empty string here, where StockQty gives nullopt.
  return row ? row->Text(0) : "";
}

std::vector<AuditRow> Audits(store::Db& db, const std::string& action) {
  auto rows = must(db.Query("SELECT action, order_no, product_id, detail, operator, created_at "
                            "FROM t_pos_audit WHERE action = ? ORDER BY id",
                            action),
                   "audits");
  std::vector<AuditRow> out;
  for (const store::Row& r : rows) {
    out.push_back({r.Text(0), r.Text(1), r.Text(2), r.Text(3), r.Text(4), r.Text(5)});
  }
  return out;
}

void ExpectRefusals(Client& c, const std::vector<Refusal>& cases, const std::string& token) {
  for (const Refusal& k : cases) {
    auto r = c.Send(k.method, k.path, k.body, "application/json", token);
    EXPECT_EQ(r.status, k.status) << k.method << " " << k.path << " " << k.body;
    // The whole object is compared, so an extra field in the answer fails as well as a wrong
    // message.
    EXPECT_EQ(r.json(), Json({{"message", k.message}}))
        << k.method << " " << k.path << " " << k.body;
  }
}

void ExpectCashierReadsOnly(TestServer& srv, const std::string& admin_token,
                            const std::vector<Route>& reads, const std::vector<Route>& writes) {
  std::string cashier = CreateCashier(srv, admin_token, "cashier", "1357");
  // ASSERT returns from this helper alone; the calling test carries on unless it checks for fatal
  // failures itself.
  ASSERT_FALSE(cashier.empty());
  Client& c = srv.client();
  for (const Route& r : reads) {
    auto res = c.Send(r.method, r.path, r.body, "application/json", cashier);
    EXPECT_EQ(res.status, 200) << r.method << " " << r.path << " " << res.body;
  }
  std::vector<Refusal> refused;
  for (const Route& w : writes) refused.push_back({w.method, w.path, w.body, 403, "需要店长权限"});
  ExpectRefusals(c, refused, cashier);
  // The same routes are sent again with the token left out, so the 401 must come before any check
  // of role or body.
  for (const std::vector<Route>* routes : {&reads, &writes}) {
    for (const Route& r : *routes) {
      EXPECT_EQ(c.Send(r.method, r.path, r.body, "application/json").status, 401)
          << r.method << " " << r.path;
    }
  }
}

// Members are built in declaration order: tmp must exist before db opens a file inside it, and it
// is removed after db is destroyed.
InventoryDb::InventoryDb()
    : clock(DefaultTestTime()), db(must(store::Db::Open(tmp.str("pos.db")), "open db")) {}

}  // namespace tillhop::testing

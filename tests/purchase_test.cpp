// Purchases: a receipt raises stock (creating rows), merges lines of one product, writes one audit
// row per line, and is stored whole or not at all; then the routes through a real server.
#include "purchase/purchase.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "support/auth_support.h"
#include "support/stock_support.h"
#include "support/test_server.h"

namespace tillhop::purchase {
namespace {

using testing::AddProduct;
using testing::Audits;
using testing::StockQty;
using testing::Track;

// Drives purchase receipts first by calling the service directly, then over HTTP. In the direct
// tests products are added, some are given a stock level, a receipt is created, and stock, audit
// and purchase rows are read back with queries, so that a refusal can be checked for leftovers as
// well as for its message. The route tests send JSON with an admin token and compare status and
// body. GoogleTest builds a new fixture for each test, so nothing carries over, but the cases
// inside one test share a database.
class PurchaseTest : public ::testing::Test {
 protected:
  testing::InventoryDb t;
  // Members are initialised in declaration order, so t has to stay above db, and both above svc,
  // which are built from it.
  store::Db& db = *t.db;
  Service svc{db, t.clock.clock()};

  // A failed query gives -1, so it cannot pass for an empty table in a check against 0.
  int64_t receipts() { return db.QueryInt("SELECT COUNT(*) FROM t_pos_purchase").value_or(-1); }
};

// The total is taken line by line: 2*300 + 1*0 + 3*400 = 1800. The merged line has quantity 2+3 =
// 5 at the last cost sent, 400, so its amount is 2000 and the item amounts need not add up to
// TotalCost.
TEST_F(PurchaseTest, TwoLinesOfOneProductMergeWhileTheTotalCountsBoth) {
  int64_t a = AddProduct(db, "矿泉水");
  int64_t b = AddProduct(db, "可乐");
  Track(db, a, 4, 2);
  auto r = svc.Create("批发部", "", "店长", {{a, 2, 300}, {b, 1, 0}, {a, 3, 400}});
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(r->TotalCost, 1800);
  EXPECT_EQ(r->CreatedAt, "2026-12-20 10:00:00");
  ASSERT_TRUE(r->Items);
  ASSERT_EQ(r->Items->size(), 2u);
  const Item& cola = (*r->Items)[0];  // by name: 可乐 before 矿泉水 in byte order
  const Item& water = (*r->Items)[1];
  EXPECT_EQ(cola.ProductID, b);
  EXPECT_EQ(cola.UnitCost, 0);  // a unit cost of 0 is accepted
  EXPECT_EQ(water.ProductID, a);
  EXPECT_EQ(water.Name, "矿泉水");
  EXPECT_EQ(water.Qty, 5);
  EXPECT_EQ(water.UnitCost, 400);
  EXPECT_EQ(water.Amount, 2000);

  EXPECT_EQ(StockQty(db, a), 9);
  EXPECT_EQ(StockQty(db, b), 1);  // tracked from now on
  auto warn = db.QueryInt("SELECT warn_qty FROM t_pos_stock WHERE product_id = ?", a);
  EXPECT_EQ(warn.value_or(-1), 2);  // an existing threshold stays

  // Audit rows follow the lines as sent, before merging, so product a has two of them, with b's in
  // between.
  auto audits = Audits(db, "purchase");
  ASSERT_EQ(audits.size(), 3u);
  std::string id = std::to_string(r->ID);
  EXPECT_EQ(audits[0].detail, "进货#" + id + " +2，进价 300 分");
  EXPECT_EQ(audits[1].detail, "进货#" + id + " +1，进价 0 分");
  EXPECT_EQ(audits[2].detail, "进货#" + id + " +3，进价 400 分");
  EXPECT_EQ(audits[2].product_id, std::to_string(a));
  EXPECT_EQ(audits[2].op, "店长");
  EXPECT_EQ(audits[2].order_no, "");
}

TEST_F(PurchaseTest, ReceivingAnUntrackedProductCreatesItsRow) {
  int64_t a = AddProduct(db, "薯片");
  // No Track call comes first, so the stock row has to come from the receipt itself, with a
  // warning threshold of 0.
  ASSERT_TRUE(svc.Create("", "", "", {{a, 10, 250}}));
  EXPECT_EQ(StockQty(db, a), 10);
  EXPECT_EQ(db.QueryInt("SELECT warn_qty FROM t_pos_stock WHERE product_id = ?", a).value_or(-1),
            0);
  EXPECT_EQ(testing::StockUpdatedAt(db, a), "2026-12-20 10:00:00");
}

TEST_F(PurchaseTest, TextsAreStoredAsSent) {
  int64_t a = AddProduct(db, "A");
  // The blanks around each text must survive; trimming any of them would break the comparisons
  // below.
  auto r = svc.Create(" 供应商 ", " 备注 ", " 操作员 ", {{a, 1, 1}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->Supplier, " 供应商 ");
  EXPECT_EQ(r->Note, " 备注 ");
  EXPECT_EQ(r->Operator, " 操作员 ");
}

TEST_F(PurchaseTest, RefusedReceiptsLeaveNothingBehind) {
  int64_t a = AddProduct(db, "A");
  Track(db, a, 1);
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  // The last three cases overflow in different places. kMax/2 * 3 is too large for one line. kMax
  // + 1 fails only in the sum. With kMax/4 at costs 1 and 3 the lines add up to 4*(kMax/4), which
  // still fits, but merging gives 2*(kMax/4) pieces at the last cost 3, which does not.
  struct Case {
    const char* what;
    std::vector<InputItem> items;
    std::string text;
  } cases[] = {
      {"no lines", {}, "参数不合法: 至少一条进货明细"},
      {"zero qty", {{a, 1, 1}, {a, 0, 1}}, "参数不合法: 数量必须为正、进价不能为负"},
      {"negative qty", {{a, -2, 1}}, "参数不合法: 数量必须为正、进价不能为负"},
      {"negative cost", {{a, 1, -1}}, "参数不合法: 数量必须为正、进价不能为负"},
      // Checked for every line before the unknown product is found.
      {"unknown then bad", {{999, 1, 1}, {a, 0, 1}}, "参数不合法: 数量必须为正、进价不能为负"},
      {"unknown product after a good line",
       {{a, 3, 100}, {999, 1, 1}},
       "参数不合法: 商品 999 不存在"},
      {"amount beyond 64 bits", {{a, kMax / 2, 3}}, "参数不合法: 进货金额超出范围"},
      {"total beyond 64 bits", {{a, 1, kMax}, {a, 1, 1}}, "参数不合法: 进货金额超出范围"},
      {"merged amount beyond 64 bits",
       {{a, kMax / 4, 1}, {a, kMax / 4, 3}},
       "参数不合法: 进货金额超出范围"},
  };
  for (const Case& c : cases) {
    auto r = svc.Create("s", "n", "o", c.items);
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error().kind, Kind::Invalid) << c.what;
    EXPECT_EQ(r.error().text, c.text) << c.what;
  }
  // Checked once after the loop, since all cases ran on the same database: a single leftover row
  // from any of them would show here.
  EXPECT_EQ(receipts(), 0);
  EXPECT_EQ(db.QueryInt("SELECT COUNT(*) FROM t_pos_purchase_item").value_or(-1), 0);
  EXPECT_EQ(StockQty(db, a), 1);
  EXPECT_TRUE(Audits(db, "purchase").empty());
}

// Receiving onto a stock level near the top refuses the receipt instead of wrapping the level.
TEST_F(PurchaseTest, ReceivingPastTheTopOfTheStockIsRefused) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  int64_t a = AddProduct(db, "A");
  int64_t b = AddProduct(db, "B");
  Track(db, a, kMax - 1);
  // Product b comes first and is valid on its own, so a row left for it would show that the
  // refusal came too late. The cost of 0 for a keeps the amount small, which leaves the stock
  // level, kMax-1+2, as the only overflow.
  auto r = svc.Create("s", "n", "o", {{b, 4, 1}, {a, 2, 0}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, Kind::Invalid);
  EXPECT_EQ(r.error().text, "参数不合法: 库存数量超出范围");
  EXPECT_EQ(receipts(), 0);
  EXPECT_EQ(StockQty(db, a), kMax - 1);
  EXPECT_EQ(StockQty(db, b), std::nullopt);
  EXPECT_TRUE(Audits(db, "purchase").empty());

  // One piece lands exactly on kMax, which is still allowed.
  auto ok = svc.Create("s", "n", "o", {{a, 1, 0}});
  ASSERT_TRUE(ok) << ok.error().text;
  EXPECT_EQ(StockQty(db, a), kMax);
}

TEST_F(PurchaseTest, GetAndListRules) {
  auto missing = svc.Get(7);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, Kind::NotFound);
  EXPECT_EQ(missing.error().text, "进货单不存在");

  int64_t a = AddProduct(db, "A");
  std::vector<int64_t> ids;
  // 22 receipts are more than the default page of 20 and fewer than the largest accepted limit of
  // 100, so the two outcomes can be told apart.
  for (int i = 0; i < 22; ++i) {
    auto r = svc.Create("", "", "", {{a, 1, 1}});
    ASSERT_TRUE(r);
    ids.push_back(r->ID);
  }
  // A limit outside 1 to 100 falls back to 20 and is not clamped: 101 clamped to 100 would return
  // all 22.
  struct Case {
    int64_t limit;
    size_t want;
  } cases[] = {{0, 20}, {-3, 20}, {101, 20}, {100, 22}, {2, 2}};
  for (const Case& c : cases) {
    auto list = svc.List(c.limit);
    ASSERT_TRUE(list);
    EXPECT_EQ(list->size(), c.want) << c.limit;
    EXPECT_EQ(list->front().ID, ids.back());
    EXPECT_FALSE(list->front().Items);
  }

  // A product deleted later keeps its line, without a name, first.
  int64_t z = AddProduct(db, "Z");
  auto r = svc.Create("", "", "", {{a, 1, 5}, {z, 2, 7}});
  ASSERT_TRUE(r);
  // The product must go after the receipt is stored, because Create refuses an unknown product.
  testing::DropProduct(db, z);
  auto got = svc.Get(r->ID);
  ASSERT_TRUE(got);
  EXPECT_EQ((*got->Items)[0].ProductID, z);
  EXPECT_EQ((*got->Items)[0].Name, "");
  EXPECT_EQ((*got->Items)[0].Amount, 14);
}

// ---- routes -------------------------------------------------------------------------------

class PurchaseRoutesTest : public ::testing::Test {
 protected:
  // The database reference, client and token below all come from srv, so it has to be declared
  // first.
  testing::TestServer srv;
  store::Db& db = srv.app().db();
  testing::Client& c = srv.client();
  std::string admin = testing::LoginAdmin(srv);
};

TEST_F(PurchaseRoutesTest, RecordListAndGet) {
  int64_t a = AddProduct(db, "矿泉水");
  auto created = c.Post("/pos/v1/purchases",
                        {{"supplier", "批发部"},
                         {"note", "周一"},
                         {"operator", "店长"},
                         {"items",
                          {{{"productId", a}, {"qty", 2}, {"unitCost", 300}},
                           {{"productId", a}, {"qty", 3}, {"unitCost", 400}}}}},
                        admin);
  ASSERT_EQ(created.status, 201) << created.body;
  int64_t id = created.json()["id"];
  // The body is compared as text, so field order and the closing newline count too. Only the ids
  // are filled in from the run.
  EXPECT_EQ(created.body,
            "{\"id\":" + std::to_string(id) +
                ",\"supplier\":\"批发部\",\"note\":\"周一\",\"operator\":\"店长\","
                "\"totalCost\":1800,\"createdAt\":\"2026-12-20 10:00:00\","
                "\"items\":[{\"productId\":" +
                std::to_string(a) +
                ",\"name\":\"矿泉水\",\"qty\":5,\"unitCost\":400,\"amount\":2000}]}\n");
  EXPECT_EQ(StockQty(db, a), 5);

  auto got = c.Get("/pos/v1/purchases/" + std::to_string(id), admin);
  ASSERT_EQ(got.status, 200);
  EXPECT_EQ(got.body, created.body);

  // An unreadable limit is not an error; the request is answered as a normal list.
  auto list = c.Get("/pos/v1/purchases?limit=abc", admin);
  ASSERT_EQ(list.status, 200);
  ASSERT_EQ(list.json().size(), 1u);
  EXPECT_TRUE(list.json()[0]["items"].is_null());
  EXPECT_EQ(list.json()[0]["totalCost"], 1800);
}

TEST_F(PurchaseRoutesTest, Refusals) {
  auto empty = c.Get("/pos/v1/purchases", admin);
  EXPECT_EQ(empty.status, 200);
  EXPECT_EQ(empty.body, "[]\n");

  int64_t a = AddProduct(db, "A");
  // Quantity and cost are passed as raw text so that a case can put 1.5 where an integer is
  // expected.
  auto line = [](int64_t product, const char* qty, const char* cost) {
    return std::string(R"({"items":[{"productId":)") + std::to_string(product) + R"(,"qty":)" +
           qty + R"(,"unitCost":)" + cost + "}]}";
  };
  // A value of the wrong JSON type gets the general bad-JSON message, while a well-formed value
  // that breaks a purchase rule gets the service's own text.
  const std::vector<testing::Refusal> cases = {
      {"GET", "/pos/v1/purchases/abc", "", 400, "进货单编号不合法"},
      {"GET", "/pos/v1/purchases/12", "", 404, "进货单不存在"},
      {"POST", "/pos/v1/purchases", "[", 400, "请求体不是合法 JSON"},
      {"POST", "/pos/v1/purchases", line(a, "1.5", "3"), 400, "请求体不是合法 JSON"},
      {"POST", "/pos/v1/purchases", R"({"supplier":1,"items":[]})", 400, "请求体不是合法 JSON"},
      {"POST", "/pos/v1/purchases", R"({"items":[1]})", 400, "请求体不是合法 JSON"},
      {"POST", "/pos/v1/purchases", "{}", 400, "参数不合法: 至少一条进货明细"},
      {"POST", "/pos/v1/purchases", line(a, "0", "3"), 400,
       "参数不合法: 数量必须为正、进价不能为负"},
      {"POST", "/pos/v1/purchases", line(4242, "1", "3"), 400, "参数不合法: 商品 4242 不存在"},
  };
  testing::ExpectRefusals(c, cases, admin);
  EXPECT_EQ(StockQty(db, a), std::nullopt);
}

TEST_F(PurchaseRoutesTest, CashierMayReadButNotWrite) {
  int64_t a = AddProduct(db, "A");
  std::string body =
      R"({"items":[{"productId":)" + std::to_string(a) + R"(,"qty":1,"unitCost":1}]})";
  auto created = c.Send("POST", "/pos/v1/purchases", body, "application/json", admin);
  ASSERT_EQ(created.status, 201);
  std::string one = "/pos/v1/purchases/" + std::to_string(created.json()["id"].get<int64_t>());
  testing::ExpectCashierReadsOnly(srv, admin, {{"GET", "/pos/v1/purchases", ""}, {"GET", one, ""}},
                                  {{"POST", "/pos/v1/purchases", body}});
  // Still 1 after the cashier's attempt with the same body: only the admin's receipt was counted.
  EXPECT_EQ(StockQty(db, a), 1);
  EXPECT_EQ(db.QueryInt("SELECT COUNT(*) FROM t_pos_purchase").value_or(-1), 1);
}

}  // namespace
}  // namespace tillhop::purchase

// Stock levels: opt-in tracking, set / adjust with the audit row, the lists, and the DeductTx /
// RestoreTx contracts the sales code relies on; then the routes through a real server.
#include "stock/stock.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "support/auth_support.h"
#include "support/stock_support.h"
#include "support/test_server.h"

namespace tillhop::stock {
namespace {

using testing::AddProduct;
using testing::Audits;
using testing::StockQty;
using testing::StockUpdatedAt;
using testing::Track;

// Each TEST_F runs on a new fixture object, so rows, audit entries and clock changes from one test
// do not reach the next. Members are built in declaration order: db refers into t, and svc takes
// both db and the clock of t, so t has to stay first and svc last.
class StockTest : public ::testing::Test {
 protected:
  testing::InventoryDb t;
  store::Db& db = *t.db;
  Service svc{db, t.clock.clock()};
};

// Keeps the order of the rows, so one comparison against a list of ids checks both which rows came
// back and how they are sorted.
std::vector<int64_t> idsOf(const std::vector<Row>& rows) {
  std::vector<int64_t> out;
  for (const Row& r : rows) out.push_back(r.ProductID);
  return out;
}

// Products are added out of name order, so the expected list cannot come from insertion order.
// Alerts keeps a row when its qty is at or below a non-zero threshold: 5 against 5 and -1 against
// 1 qualify, 6 against 5 does not, and -2 against 0 is left out although the stock is negative.
TEST_F(StockTest, ListOrdersByNameWithGoneProductsFirstAndAlertsAtOrBelowThreshold) {
  int64_t b = AddProduct(db, "Bravo");
  int64_t a = AddProduct(db, "Alpha");
  int64_t gone = AddProduct(db, "Zulu");
  int64_t lower = AddProduct(db, "alpha");  // byte order: lower case after upper case
  AddProduct(db, "Aaron");                  // untracked: never listed
  Track(db, b, 5, 5);                       // at the threshold: alert
  Track(db, a, 6, 5);                       // above: no alert
  Track(db, gone, -2, 0);                   // threshold 0: never an alert
  Track(db, lower, -1, 1);                  // below: alert
  // The stock row outlives its product. List then reports it with an empty name, which sorts
  // before "Alpha".
  testing::DropProduct(db, gone);

  auto list = svc.List();
  // ASSERT rather than EXPECT, because the lines below dereference the result and it holds no rows
  // on an error.
  ASSERT_TRUE(list) << list.error().text;
  EXPECT_EQ(idsOf(*list), (std::vector<int64_t>{gone, a, b, lower}));
  EXPECT_EQ((*list)[0].Name, "");
  EXPECT_EQ((*list)[1].Name, "Alpha");

  auto alerts = svc.Alerts();
  ASSERT_TRUE(alerts) << alerts.error().text;
  EXPECT_EQ(idsOf(*alerts), (std::vector<int64_t>{b, lower}));
}

TEST_F(StockTest, SetCreatesOrOverwritesAndRefusesBadInput) {
  int64_t p = AddProduct(db, "可乐");
  auto r = svc.Set(p, -5, 0);  // a negative qty is allowed
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(r->ProductID, p);
  EXPECT_EQ(r->Name, "可乐");
  EXPECT_EQ(r->Qty, -5);
  EXPECT_EQ(r->UpdatedAt, "2026-12-20 10:00:00");

  // Moving the clock makes the overwrite visible in UpdatedAt, 10:00 to 10:05, and shows that the
  // second Set refreshes the time along with both numbers.
  t.clock.Advance(std::chrono::minutes(5));
  r = svc.Set(p, 12, 3);
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(r->Qty, 12);
  EXPECT_EQ(r->WarnQty, 3);
  EXPECT_EQ(r->UpdatedAt, "2026-12-20 10:05:00");
  // Set leaves no stock_adjust audit row, even when it changes an existing qty from -5 to 12.
  // Adjust is the call that writes one.
  EXPECT_TRUE(Audits(db, "stock_adjust").empty());

  struct Case {
    int64_t product_id, warn;
    std::string text;
  } cases[] = {
      {0, 0, "参数不合法: 商品不存在"},
      {-4, 0, "参数不合法: 商品不存在"},
      {p, -1, "参数不合法: 告警阈值不能为负"},
      {9999, 0, "参数不合法: 商品不存在"},
  };
  for (const Case& c : cases) {
    // The qty passed is 1, unlike the stored 12, so a refused call that still wrote its row would
    // show up in the check after the loop.
    auto bad = svc.Set(c.product_id, 1, c.warn);
    ASSERT_FALSE(bad) << c.product_id;
    EXPECT_EQ(bad.error().kind, Kind::Invalid);
    EXPECT_EQ(bad.error().text, c.text);
  }
  EXPECT_EQ(StockQty(db, p), 12);
  // nullopt means there is no stock row: the refused Set did not create one for an unknown product
  // id.
  EXPECT_EQ(StockQty(db, 9999), std::nullopt);
}

// The product exists and has no stock row. That is NotFound, whereas Set on a product that does
// not exist is Invalid.
TEST_F(StockTest, GetOfUntrackedProductIsNotFound) {
  int64_t p = AddProduct(db, "未跟踪");
  auto r = svc.Get(p);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, Kind::NotFound);
  EXPECT_EQ(r.error().text, kErrNotFound);
}

// Runs 2 - 3 = -1, then -1 + 4 = 3, so an adjustment may take stock below zero. The audit detail
// is the signed delta, a blank and the reason with its outer spaces trimmed.
TEST_F(StockTest, AdjustAddsDeltaAndWritesAuditRow) {
  int64_t p = AddProduct(db, "薯片");
  Track(db, p, 2);
  auto r = svc.Adjust(p, -3, "  破损 ");
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(r->Qty, -1);
  EXPECT_EQ(r->UpdatedAt, "2026-12-20 10:00:00");
  r = svc.Adjust(p, 4, "");
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(r->Qty, 3);

  auto audits = Audits(db, "stock_adjust");
  ASSERT_EQ(audits.size(), 2u);
  EXPECT_EQ(audits[0].detail, "-3 破损");
  EXPECT_EQ(audits[1].detail, "+4 ");  // an empty reason keeps the blank
  EXPECT_EQ(audits[0].product_id, std::to_string(p));
  EXPECT_EQ(audits[0].order_no, "");
  EXPECT_EQ(audits[0].op, "");
  EXPECT_EQ(audits[0].created_at, "2026-12-20 10:00:00");
}

TEST_F(StockTest, AdjustRefusals) {
  int64_t p = AddProduct(db, "未跟踪");
  auto untracked = svc.Adjust(p, 1, "x");
  ASSERT_FALSE(untracked);
  EXPECT_EQ(untracked.error().kind, Kind::NotFound);

  // Tracking the product first rules out the NotFound seen above, so the next refusal can come
  // only from the zero delta.
  Track(db, p, 7);
  auto zero = svc.Adjust(p, 0, "x");
  ASSERT_FALSE(zero);
  EXPECT_EQ(zero.error().kind, Kind::Invalid);
  EXPECT_EQ(zero.error().text, "参数不合法: 调整量不能为 0");
  EXPECT_EQ(StockQty(db, p), 7);
  EXPECT_TRUE(Audits(db, "stock_adjust").empty());
}

// Stock at the ends of 64 bits: every change that would pass them is refused and changes nothing;
// reaching them exactly is allowed.
TEST_F(StockTest, QtyNeverWraps) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  enum Op { kAdjust, kDeduct, kRestore };
  // The amount is a signed delta for kAdjust and a count of pieces for the other two. Two rows
  // look like overflow and are not: kMax + kMin is -1, and 0 - kMax is -kMax, one above kMin. By
  // contrast -1 + kMin lies one below the range and is refused.
  struct Case {
    const char* what;
    Op op;
    int64_t qty, amount;
    std::optional<int64_t> after;  // nullopt: refused, qty unchanged
  } cases[] = {
      {"adjust past the top", kAdjust, kMax, 5, std::nullopt},
      {"adjust past the bottom", kAdjust, kMin, -5, std::nullopt},
      {"adjust by the most negative delta", kAdjust, -1, kMin, std::nullopt},
      {"adjust up to the top", kAdjust, kMax - 1, 1, kMax},
      {"adjust down to the bottom", kAdjust, kMin + 1, -1, kMin},
      {"adjust far down from the top", kAdjust, kMax, kMin, -1},
      {"sale past the bottom", kDeduct, kMin, 1, std::nullopt},
      {"sale of the most pieces", kDeduct, 0, kMax, -kMax},
      {"restore past the top", kRestore, kMax, 1, std::nullopt},
      {"restore up to the top", kRestore, kMax - 2, 2, kMax},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new product for each case gives it its own stock row, so the cases do not affect one
    // another.
    int64_t p = AddProduct(db, "矿泉水");
    Track(db, p, c.qty);
    // Audit rows from earlier successful adjusts stay in the shared database, so a refused case is
    // checked against the count taken here and not against zero.
    size_t audits = Audits(db, "stock_adjust").size();
    // Starts as success. Each branch stores its error here, so the three operations, whose result
    // types differ, can share the checks at the end of the loop.
    Status st;
    if (c.op == kAdjust) {
      auto r = svc.Adjust(p, c.amount, "到货");
      if (r) {
        // Comparing with an optional also fails when after is nullopt, so an adjust that should
        // have been refused is caught here as well.
        EXPECT_EQ(r->Qty, c.after);
      } else {
        st = std::unexpected(r.error());
      }
    } else {
      auto tx = db.Begin();
      ASSERT_TRUE(tx);
      if (c.op == kDeduct) {
        // Block is false, so a shortage is not reported and the limit of the integer range is the
        // one thing that can stop the sale.
        auto r = svc.DeductTx(**tx, {{p, c.amount}}, false);
        if (!r) st = std::unexpected(r.error());
      } else {
        st = svc.RestoreTx(**tx, {{p, c.amount}});
      }
      // A refused change is not committed. The transaction goes out of scope at the end of this
      // branch and rolls back before the qty is read below.
      if (st) {
        ASSERT_TRUE((*tx)->Commit());
      }
    }
    if (c.after) {
      ASSERT_TRUE(st) << st.error().text;
      EXPECT_EQ(StockQty(db, p), c.after);
    } else {
      ASSERT_FALSE(st);
      EXPECT_EQ(st.error().kind, Kind::Invalid);
      EXPECT_EQ(st.error().text, "参数不合法: 库存数量超出范围");
      EXPECT_EQ(StockQty(db, p), c.qty);
      EXPECT_EQ(Audits(db, "stock_adjust").size(), audits);
    }
  }
}

// DeductTx on one product, in a transaction the test commits.
struct DeductCase {
  const char* what;
  std::optional<int64_t> qty;  // nullopt: untracked
  // Pieces asked for. Zero or less is skipped: if -4 were subtracted from 2, the stock would rise
  // to 6.
  int64_t need;
  // True reports a short product and leaves its qty alone. False takes the pieces anyway and
  // reports nothing, so 2 - 3 is stored as -1.
  bool block;
  std::optional<int64_t> after;
  // Expected texts, one per short product, with name, pieces left and pieces needed. Empty when
  // nothing is reported, which includes untracked products.
  std::vector<std::string> shortages;
};

TEST_F(StockTest, DeductTxCases) {
  const DeductCase cases[] = {
      {"enough", 5, 3, true, 2, {}},
      {"exactly enough", 3, 3, true, 0, {}},
      {"short with block", 2, 3, true, 2, {"矿泉水（剩 2，需 3）"}},
      {"short without block goes negative", 2, 3, false, -1, {}},
      {"negative stock with block", -1, 1, true, -1, {"矿泉水（剩 -1，需 1）"}},
      {"untracked with block", std::nullopt, 3, true, std::nullopt, {}},
      {"untracked without block", std::nullopt, 3, false, std::nullopt, {}},
      {"zero need passed over", 2, 0, true, 2, {}},
      {"negative need passed over", 2, -4, false, 2, {}},
  };
  for (const DeductCase& c : cases) {
    SCOPED_TRACE(c.what);
    int64_t p = AddProduct(db, "矿泉水");
    if (c.qty) Track(db, p, *c.qty);
    {
      auto tx = db.Begin();
      ASSERT_TRUE(tx);
      auto short_list = svc.DeductTx(**tx, {{p, c.need}}, c.block);
      // A shortage is not an error: the call succeeds and the texts are its value. Callers have to
      // look at the list as well as the status.
      ASSERT_TRUE(short_list) << short_list.error().text;
      EXPECT_EQ(*short_list, c.shortages);
      // Commits even after a shortage. An unchanged qty therefore shows that DeductTx itself
      // skipped the short row, not that a rollback restored it.
      ASSERT_TRUE((*tx)->Commit());
    }
    EXPECT_EQ(StockQty(db, p), c.after);
  }
}

// The name comes from the product, which is gone, so the text begins directly at the bracket. The
// remaining stock row still counts as tracked and can be short.
TEST_F(StockTest, DeductTxShortageOfGoneProductHasEmptyName) {
  int64_t p = AddProduct(db, "x");
  Track(db, p, 0);
  testing::DropProduct(db, p);
  auto tx = db.Begin();
  ASSERT_TRUE(tx);
  auto short_list = svc.DeductTx(**tx, {{p, 1}}, true);
  ASSERT_TRUE(short_list);
  EXPECT_EQ(*short_list, std::vector<std::string>{"（剩 0，需 1）"});
}

TEST_F(StockTest, DeductTxLeavesRollbackToCaller) {
  int64_t a = AddProduct(db, "A");
  int64_t b = AddProduct(db, "B");
  int64_t c = AddProduct(db, "C");
  Track(db, a, 10);
  Track(db, b, 1);
  Track(db, c, 10);
  // Puts the clock an hour past its start, so a row written by DeductTx carries 11:00:00 and can
  // be told from the time that Track stored.
  t.clock.Advance(std::chrono::hours(1));
  {
    auto tx = db.Begin();
    ASSERT_TRUE(tx);
    // Only b is short, 1 against 3, and it stands in the middle: a before it and c after it are
    // still processed. A caller that wants all or nothing must drop the transaction when the list
    // is not empty.
    auto short_list = svc.DeductTx(**tx, {{a, 2}, {b, 3}, {c, 4}}, true);
    ASSERT_TRUE(short_list);
    EXPECT_EQ(*short_list, std::vector<std::string>{"B（剩 1，需 3）"});
    // Inside the transaction the others are already taken.
    auto in_tx = (*tx)->QueryInt("SELECT qty FROM t_pos_stock WHERE product_id = ?", a);
    ASSERT_TRUE(in_tx);
    EXPECT_EQ(*in_tx, 8);
    // Not committed: the caller's rollback (here the destructor) undoes everything.
  }
  EXPECT_EQ(StockQty(db, a), 10);
  EXPECT_EQ(StockQty(db, b), 1);
  EXPECT_EQ(StockQty(db, c), 10);
  // The rollback also brings back the old update time, not just the quantities.
  EXPECT_EQ(StockUpdatedAt(db, a), "2000-01-01 00:00:00");

  {
    auto tx = db.Begin();
    ASSERT_TRUE(tx);
    // The same sale without block: b goes to 1 - 3 = -2 and the list stays empty, so the caller
    // has no reason to roll back.
    auto short_list = svc.DeductTx(**tx, {{a, 2}, {b, 3}, {c, 4}}, false);
    ASSERT_TRUE(short_list);
    EXPECT_TRUE(short_list->empty());
    ASSERT_TRUE((*tx)->Commit());
  }
  EXPECT_EQ(StockQty(db, a), 8);
  EXPECT_EQ(StockQty(db, b), -2);
  EXPECT_EQ(StockQty(db, c), 6);
  EXPECT_EQ(StockUpdatedAt(db, a), "2026-12-20 11:00:00");
}

TEST_F(StockTest, RestoreTxAddsToTrackedOnlyAndOnlyWhenCommitted) {
  int64_t a = AddProduct(db, "A");
  int64_t untracked = AddProduct(db, "U");
  Track(db, a, 1);
  // One tracked product, one that exists without a stock row, and one id that was never added. The
  // last two are passed over without an error and get no row.
  const Pieces back{{a, 4}, {untracked, 2}, {999999, 1}};
  {
    auto tx = db.Begin();
    ASSERT_TRUE(tx);
    ASSERT_TRUE(svc.RestoreTx(**tx, back));
  }  // rolled back
  EXPECT_EQ(StockQty(db, a), 1);
  {
    auto tx = db.Begin();
    ASSERT_TRUE(tx);
    ASSERT_TRUE(svc.RestoreTx(**tx, back));
    // A second call in the same transaction adds to the first. Zero and negative counts are
    // skipped, so a ends at 1 + 4 = 5.
    ASSERT_TRUE(svc.RestoreTx(**tx, {{a, 0}, {untracked, -3}}));  // nothing to put back
    ASSERT_TRUE((*tx)->Commit());
  }
  EXPECT_EQ(StockQty(db, a), 5);
  EXPECT_EQ(StockUpdatedAt(db, a), "2026-12-20 10:00:00");
  EXPECT_EQ(StockQty(db, untracked), std::nullopt);
  EXPECT_EQ(StockQty(db, 999999), std::nullopt);
}

// ---- routes -------------------------------------------------------------------------------

class StockRoutesTest : public ::testing::Test {
 protected:
  // The server must be declared first: db and c refer into it, and the admin login runs through it
  // while the fixture is being built.
  testing::TestServer srv;
  store::Db& db = srv.app().db();
  testing::Client& c = srv.client();
  std::string admin = testing::LoginAdmin(srv);
};

TEST_F(StockRoutesTest, ListsAnswerEmptyArrays) {
  for (const char* path : {"/pos/v1/stock", "/pos/v1/stock/alerts"}) {
    auto r = c.Get(path, admin);
    EXPECT_EQ(r.status, 200) << path;
    // Clients get an empty array, not null, when nothing is tracked. The body ends with a newline.
    EXPECT_EQ(r.body, "[]\n") << path;
    EXPECT_EQ(r.Header("Content-Type"), "application/json; charset=utf-8");
  }
}

TEST_F(StockRoutesTest, SetAdjustAndList) {
  int64_t p = AddProduct(db, "啤酒");
  std::string path = "/pos/v1/stock/" + std::to_string(p);
  auto put = c.Put(path, {{"qty", 5}, {"warnQty", 5}}, admin);
  ASSERT_EQ(put.status, 200) << put.body;
  // Compares the raw text, which also pins the key order and the unescaped UTF-8 name.
  EXPECT_EQ(put.body, "{\"productId\":" + std::to_string(p) +
                          ",\"name\":\"啤酒\",\"qty\":5,\"warnQty\":5,"
                          "\"updatedAt\":\"2026-12-20 10:00:00\"}\n");

  auto adj = c.Post(path + "/adjust", {{"delta", -2}, {"reason", "自饮"}}, admin);
  ASSERT_EQ(adj.status, 200) << adj.body;
  EXPECT_EQ(adj.json()["qty"], 3);
  EXPECT_EQ(Audits(db, "stock_adjust").at(0).detail, "-2 自饮");

  auto alerts = c.Get("/pos/v1/stock/alerts", admin);
  ASSERT_EQ(alerts.status, 200);
  // The adjust left 3 against a threshold of 5, so the product is now in the alerts.
  ASSERT_EQ(alerts.json().size(), 1u);
  EXPECT_EQ(alerts.json()[0]["productId"], p);

  // Missing keys count as 0.
  auto empty = c.Put(path, testing::Json::object(), admin);
  ASSERT_EQ(empty.status, 200) << empty.body;
  // PUT replaces the whole record: the earlier 3 and 5 become 0 and are not kept when their keys
  // are absent.
  EXPECT_EQ(empty.json()["qty"], 0);
  EXPECT_EQ(empty.json()["warnQty"], 0);
}

TEST_F(StockRoutesTest, Refusals) {
  int64_t p = AddProduct(db, "未跟踪");
  std::string path = "/pos/v1/stock/" + std::to_string(p);
  // An id that is not a number, or does not fit in 64 bits, is refused as a bad id. Id 0 parses
  // and gets the product message instead. Fractions, quoted numbers and a non-text reason count as
  // invalid JSON, the same answer as for a cut-off body.
  const std::vector<testing::Refusal> cases = {
      {"PUT", path, R"({"qty":1,"warnQty":-1})", 400, "参数不合法: 告警阈值不能为负"},
      {"PUT", "/pos/v1/stock/0", R"({"qty":1})", 400, "参数不合法: 商品不存在"},
      {"PUT", "/pos/v1/stock/abc", R"({"qty":1})", 400, "商品编号不合法"},
      {"PUT", "/pos/v1/stock/99999999999999999999", R"({"qty":1})", 400, "商品编号不合法"},
      {"PUT", path, R"({"qty":1.5})", 400, "请求体不是合法 JSON"},
      {"PUT", path, R"({"qty":"1"})", 400, "请求体不是合法 JSON"},
      {"PUT", path, "{", 400, "请求体不是合法 JSON"},
      {"POST", path + "/adjust", R"({"delta":1,"reason":"x"})", 404, "该商品没有库存记录"},
      {"POST", "/pos/v1/stock/x/adjust", R"({"delta":1})", 400, "商品编号不合法"},
      {"POST", path + "/adjust", R"({"delta":1,"reason":5})", 400, "请求体不是合法 JSON"},
  };
  testing::ExpectRefusals(c, cases, admin);

  // Without a stock row this adjust could end in the 404 listed above.
  Track(db, p, 1);
  auto zero = c.Post(path + "/adjust", {{"delta", 0}, {"reason", "x"}}, admin);
  EXPECT_EQ(zero.status, 400);
  EXPECT_EQ(zero.json()["message"], "参数不合法: 调整量不能为 0");
  EXPECT_EQ(StockQty(db, p), 1);
}

TEST_F(StockRoutesTest, AdjustPastTheTopIsRefused) {
  int64_t p = AddProduct(db, "矿泉水");
  std::string path = "/pos/v1/stock/" + std::to_string(p);
  auto set = c.Put(path, {{"qty", std::numeric_limits<int64_t>::max()}, {"warnQty", 0}}, admin);
  ASSERT_EQ(set.status, 200) << set.body;
  auto r = c.Post(path + "/adjust", {{"delta", 5}, {"reason", "x"}}, admin);
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.json(), (testing::Json{{"message", "参数不合法: 库存数量超出范围"}}));
  auto list = c.Get("/pos/v1/stock", admin).json();
  ASSERT_EQ(list.size(), 1u);
  // Read as int64_t because a double cannot hold this value exactly, and a change of one would go
  // unnoticed.
  EXPECT_EQ(list[0]["qty"].get<int64_t>(), std::numeric_limits<int64_t>::max());
  EXPECT_TRUE(Audits(db, "stock_adjust").empty());
}

TEST_F(StockRoutesTest, CashierMayReadButNotWrite) {
  int64_t p = AddProduct(db, "A");
  Track(db, p, 4, 1);
  std::string path = "/pos/v1/stock/" + std::to_string(p);
  testing::ExpectCashierReadsOnly(
      srv, admin, {{"GET", "/pos/v1/stock", ""}, {"GET", "/pos/v1/stock/alerts", ""}},
      {{"PUT", path, R"({"qty":9,"warnQty":0})"},
       {"POST", path + "/adjust", R"({"delta":1,"reason":"x"})"}});
  // An accepted write would have left 9 from the PUT or 5 from the adjust.
  EXPECT_EQ(StockQty(db, p), 4);
  EXPECT_TRUE(Audits(db, "stock_adjust").empty());
}

}  // namespace
}  // namespace tillhop::stock

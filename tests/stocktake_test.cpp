// Stocktakes: the snapshot at opening, counts entered all or nothing, the close that overwrites
// stock with one audit row per difference, the done state; then the routes through a real server.
#include "stocktake/stocktake.h"

#include <gtest/gtest.h>

#include <atomic>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "stock/stock.h"
#include "support/auth_support.h"
#include "support/stock_support.h"
#include "support/test_server.h"

namespace tillhop::stocktake {
namespace {

using testing::AddProduct;
using testing::Audits;
using testing::StockQty;
using testing::Track;

// Exercises the stocktake service directly on a test database with a clock the tests can move,
// then runs the same flow over HTTP as a logged-in admin. A sheet goes through Create, SetActual
// and Close in that order, and a product has to be tracked before Create to get a line on it.
// Results are read back through Get and List, and through StockQty and Audits, which take the
// database handle rather than the service's own answer. Refusals are checked by error kind, status
// or exact text, and several tests also check what stayed unchanged afterwards.
class StocktakeTest : public ::testing::Test {
 protected:
  // Declaration order matters: db refers into t and svc is built from both, so t must be
  // constructed first and destroyed last.
  testing::InventoryDb t;
  store::Db& db = *t.db;
  Service svc{db, t.clock.clock()};

  // Uses EXPECT because ASSERT cannot be used in a function that returns a value. A failed Create
  // is recorded and yields an empty Sheet, so the caller runs on.
  Sheet open(std::string_view note = "", std::string_view op = "") {
    auto s = svc.Create(note, op);
    EXPECT_TRUE(s) << s.error().text;
    return s ? *s : Sheet{};
  }
  // ASSERT returns from this helper only, so after a refused count the calling test still
  // continues.
  void count(int64_t id, const std::map<int64_t, int64_t>& counts) {
    auto s = svc.SetActual(id, counts);
    ASSERT_TRUE(s) << s.error().text;
  }
};

TEST_F(StocktakeTest, OpeningSnapshotsEveryTrackedProduct) {
  // Bravo is added and tracked before Alpha yet expected second below, so the line order cannot
  // simply follow creation.
  int64_t b = AddProduct(db, "Bravo");
  int64_t a = AddProduct(db, "Alpha");
  AddProduct(db, "Untracked");
  Track(db, b, 4);
  Track(db, a, -1);

  Sheet s = open("  月底盘点 ", " 小王 ");
  EXPECT_EQ(s.Status, "open");
  // The note loses its surrounding spaces, while the operator on the next line keeps them.
  EXPECT_EQ(s.Note, "月底盘点");
  EXPECT_EQ(s.Operator, " 小王 ");  // operator as sent
  EXPECT_EQ(s.CreatedAt, "2026-12-20 10:00:00");
  EXPECT_EQ(s.ClosedAt, std::nullopt);
  ASSERT_TRUE(s.Items);
  ASSERT_EQ(s.Items->size(), 2u);
  EXPECT_EQ((*s.Items)[0].ProductID, a);
  EXPECT_EQ((*s.Items)[0].SystemQty, -1);
  EXPECT_EQ((*s.Items)[0].ActualQty, std::nullopt);
  EXPECT_EQ((*s.Items)[1].ProductID, b);
  EXPECT_EQ((*s.Items)[1].Name, "Bravo");

  // A later stock change does not move the snapshot.
  Track(db, b, 40);
  auto again = svc.Get(s.ID);
  ASSERT_TRUE(again);
  EXPECT_EQ((*again->Items)[1].SystemQty, 4);
}

TEST_F(StocktakeTest, OpeningWithoutStockRowsGivesEmptyLines) {
  Sheet s = open();
  // Items is present but empty here, which differs from List, where it is left unset.
  ASSERT_TRUE(s.Items);
  EXPECT_TRUE(s.Items->empty());
}

TEST_F(StocktakeTest, CountsAreStoredAllOrNothing) {
  int64_t a = AddProduct(db, "A");
  int64_t b = AddProduct(db, "B");
  int64_t late = AddProduct(db, "Late");
  Track(db, a, 10);
  Track(db, b, 5);
  Sheet s = open();
  Track(db, late, 3);  // tracked only after opening: not on the sheet

  // Gives A a stored count first, so that a refused request would have something to damage.
  count(s.ID, {{a, 8}});
  // Each case pairs an acceptable count for B with one bad entry. If B later shows a count of 2,
  // part of a refused request was stored.
  struct Case {
    std::map<int64_t, int64_t> counts;
    std::string text;
  } cases[] = {
      {{{b, 2}, {late, 3}}, "参数不合法: 盘点单里没有该商品"},
      {{{b, 2}, {a, -1}}, "参数不合法: 实盘数量不能为负"},
  };
  for (const Case& c : cases) {
    auto r = svc.SetActual(s.ID, c.counts);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, Kind::Invalid);
    EXPECT_EQ(r.error().text, c.text);
  }
  auto now = svc.Get(s.ID);
  ASSERT_TRUE(now);
  EXPECT_EQ((*now->Items)[0].ActualQty, 8);  // earlier count kept
  // 8 counted against a snapshot of 10 gives -2.
  EXPECT_EQ((*now->Items)[0].Diff, -2);
  EXPECT_EQ((*now->Items)[1].ActualQty, std::nullopt);  // nothing of the refused requests
  // A line without a count reports 0, not 0 - 5 = -5, so a zero Diff alone does not mean that the
  // product was counted.
  EXPECT_EQ((*now->Items)[1].Diff, 0);

  count(s.ID, {{a, 11}});  // a second count overwrites
  now = svc.Get(s.ID);
  ASSERT_TRUE(now);
  EXPECT_EQ((*now->Items)[0].ActualQty, 11);
  // Still measured from the snapshot: 11 - 10 = 1, not 11 - 8 = 3 from the earlier count.
  EXPECT_EQ((*now->Items)[0].Diff, 1);
}

TEST_F(StocktakeTest, CloseOverwritesStockAndAuditsEachDifference) {
  int64_t a = AddProduct(db, "A");  // snapshot 10, counted 7
  int64_t b = AddProduct(db, "B");  // snapshot 10, sold 2, counted 9
  int64_t c = AddProduct(db, "C");  // snapshot 5, sold 1, counted 5 (equal)
  int64_t d = AddProduct(db, "D");  // not counted
  Track(db, a, 10);
  Track(db, b, 10);
  Track(db, c, 5);
  Track(db, d, 3);
  Sheet s = open("", "开单人");

  stock::Service stocks(db, t.clock.clock());
  {
    // DeductTx works inside the caller's transaction, so nothing is sold until Commit. The block
    // ends the transaction object's life before the service is used again.
    auto tx = db.Begin();
    ASSERT_TRUE(tx);
    // Brings live stock to 8 for B and 4 for C, while the sheet keeps its snapshots of 10 and 5.
    ASSERT_TRUE(stocks.DeductTx(**tx, {{b, 2}, {c, 1}}, true));
    ASSERT_TRUE((*tx)->Commit());
  }
  count(s.ID, {{a, 7}, {b, 9}, {c, 5}});

  // Separates closing from opening, so that ClosedAt and CreatedAt cannot pass by holding the same
  // time.
  t.clock.Advance(std::chrono::hours(2));
  auto closed = svc.Close(s.ID, "店长");
  ASSERT_TRUE(closed) << closed.error().text;
  EXPECT_EQ(closed->Status, "done");
  // The closer's name replaces that of whoever opened the sheet.
  EXPECT_EQ(closed->Operator, "店长");
  EXPECT_EQ(closed->ClosedAt, "2026-12-20 12:00:00");
  EXPECT_EQ(closed->CreatedAt, "2026-12-20 10:00:00");

  EXPECT_EQ(StockQty(db, a), 7);
  // Stock is set to the count itself. Applying the difference of -1 to the live 8 would have given
  // 7.
  EXPECT_EQ(StockQty(db, b), 9);  // the sale's deduction is overwritten
  EXPECT_EQ(StockQty(db, c), 4);  // counted equal to the snapshot: stock left as it is
  EXPECT_EQ(StockQty(db, d), 3);

  auto audits = Audits(db, "stocktake");
  // Only A and B differ from their snapshots. C has a difference of 0 and D has no count, so
  // neither leaves a row.
  ASSERT_EQ(audits.size(), 2u);
  std::string id = std::to_string(s.ID);
  EXPECT_EQ(audits[0].detail, "盘点单#" + id + " -3（账面 10 → 实盘 7）");
  EXPECT_EQ(audits[0].product_id, std::to_string(a));
  EXPECT_EQ(audits[0].op, "店长");
  EXPECT_EQ(audits[0].order_no, "");
  EXPECT_EQ(audits[0].created_at, "2026-12-20 12:00:00");
  // The audit measures from the snapshot: 9 - 10 = -1, although live stock actually rose from 8 to
  // 9.
  EXPECT_EQ(audits[1].detail, "盘点单#" + id + " -1（账面 10 → 实盘 9）");

  // Done for good.
  auto twice = svc.Close(s.ID, "店长");
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error().kind, Kind::Conflict);
  EXPECT_EQ(twice.error().text, "盘点单状态冲突: 盘点单已关单");
  auto late_count = svc.SetActual(s.ID, {{a, 1}});
  ASSERT_FALSE(late_count);
  EXPECT_EQ(late_count.error().text, "盘点单状态冲突: 盘点单已关单");
  // Neither the second close nor the late count of 1 reached the stock or added an audit row.
  EXPECT_EQ(StockQty(db, a), 7);
  EXPECT_EQ(Audits(db, "stocktake").size(), 2u);
}

TEST_F(StocktakeTest, CloseWritesPositiveDifferenceWithSign) {
  int64_t a = AddProduct(db, "A");
  Track(db, a, 0);
  Sheet s = open();
  count(s.ID, {{a, 12}});
  ASSERT_TRUE(svc.Close(s.ID, ""));
  // std::to_string puts no plus sign on a positive number, so the sign in +12 has to be written
  // separately. at(0) throws if no row was written, which fails the test instead of reading past
  // the end.
  EXPECT_EQ(Audits(db, "stocktake").at(0).detail,
            "盘点单#" + std::to_string(s.ID) + " +12（账面 0 → 实盘 12）");
}

// A count whose difference from the snapshot does not fit in 64 bits is refused; at the limit it
// is taken.
TEST_F(StocktakeTest, CountWithADifferenceBeyond64BitsIsRefused) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  int64_t a = AddProduct(db, "A");
  int64_t b = AddProduct(db, "B");
  Track(db, a, -5);
  Track(db, b, 0);
  Sheet s = open();
  // For A the difference would be kMax - (-5) = kMax + 5, which overflows. B's harmless 3 goes in
  // the same request to show that it is dropped too.
  auto r = svc.SetActual(s.ID, {{a, kMax}, {b, 3}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, Kind::Invalid);
  EXPECT_EQ(r.error().text, "参数不合法: 实盘数量超出范围");
  auto kept = svc.Get(s.ID);
  ASSERT_TRUE(kept);
  for (const Item& it : *kept->Items) EXPECT_FALSE(it.ActualQty) << it.ProductID;

  // With a snapshot of 0 the difference is exactly kMax, the largest that fits.
  count(s.ID, {{b, kMax}});
  auto closed = svc.Close(s.ID, "");
  ASSERT_TRUE(closed) << closed.error().text;
  // A ended up with no count, so closing leaves its negative stock alone.
  EXPECT_EQ(StockQty(db, a), -5);
  EXPECT_EQ(StockQty(db, b), kMax);
  EXPECT_EQ(Audits(db, "stocktake").at(0).detail, "盘点单#" + std::to_string(s.ID) + " +" +
                                                      std::to_string(kMax) + "（账面 0 → 实盘 " +
                                                      std::to_string(kMax) + "）");
}

// Two closes of one sheet at once: only one may apply the counts.
TEST_F(StocktakeTest, SimultaneousClosesApplyOnce) {
  int64_t a = AddProduct(db, "A");
  Track(db, a, 10);
  for (int round = 0; round < 5; ++round) {
    Sheet s = open();
    // Counts run from 11 to 15 against a snapshot of 10, so every winning close has a difference
    // to audit.
    count(s.ID, {{a, 10 + round + 1}});
    std::atomic<int> ok{0}, conflict{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 6; ++i) {
      // The lambda captures the sheet and counters by reference. They outlive the threads because
      // all are joined within the same round.
      threads.emplace_back([&] {
        auto r = svc.Close(s.ID, "x");
        if (r) {
          ++ok;
        } else if (r.error().kind == Kind::Conflict) {
          // Any other kind of error is counted in neither total, so it would show up as fewer than
          // 5 conflicts.
          ++conflict;
        }
      });
    }
    for (std::thread& th : threads) th.join();
    EXPECT_EQ(ok.load(), 1);
    EXPECT_EQ(conflict.load(), 5);
    // Puts back what the close overwrote, so the next round's snapshot is 10 again.
    Track(db, a, 10);
  }
  // Five rounds with one winner and one differing product each; a close applied twice would add
  // rows.
  EXPECT_EQ(Audits(db, "stocktake").size(), 5u);
}

TEST_F(StocktakeTest, GetAndListRules) {
  auto missing = svc.Get(42);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, Kind::NotFound);
  EXPECT_EQ(missing.error().text, "盘点单不存在");
  // Even an empty set of counts is refused when the sheet does not exist.
  auto missing_count = svc.SetActual(42, {});
  ASSERT_FALSE(missing_count);
  EXPECT_EQ(missing_count.error().kind, Kind::NotFound);

  std::vector<int64_t> ids;
  // 25 sheets exceed the default of 20 yet stay under 100, so the two limits give different sizes.
  for (int i = 0; i < 25; ++i) ids.push_back(open().ID);
  struct Case {
    int64_t limit;
    // Limits outside 1 to 100 fall back to 20 rather than being clamped: 101 yields 20 sheets,
    // where a clamp to 100 would yield all 25.
    size_t want;
  } cases[] = {{0, 20}, {-1, 20}, {101, 20}, {100, 25}, {1, 1}, {3, 3}};
  for (const Case& c : cases) {
    auto list = svc.List(c.limit);
    ASSERT_TRUE(list);
    EXPECT_EQ(list->size(), c.want) << c.limit;
    EXPECT_EQ(list->front().ID, ids.back());  // newest first
    EXPECT_FALSE(list->front().Items);
  }
}

// ---- routes -------------------------------------------------------------------------------

class StocktakeRoutesTest : public ::testing::Test {
 protected:
  // The members below depend on srv: db and c refer into it and the login needs it running, so it
  // has to stay first.
  testing::TestServer srv;
  store::Db& db = srv.app().db();
  testing::Client& c = srv.client();
  std::string admin = testing::LoginAdmin(srv);
};

TEST_F(StocktakeRoutesTest, OpenCountCloseThroughTheRoutes) {
  int64_t a = AddProduct(db, "柠檬水");
  Track(db, a, 10);

  auto created = c.Post("/pos/v1/stocktakes", {{"note", " 周盘 "}, {"operator", "小李"}}, admin);
  ASSERT_EQ(created.status, 201) << created.body;
  int64_t id = created.json()["id"];
  std::string p = std::to_string(a);
  std::string line = "{\"productId\":" + p + ",\"name\":\"柠檬水\",\"systemQty\":10,";
  // Comparing the raw text also pins the field order, the trailing newline and the absence of
  // closedAt on an open sheet.
  EXPECT_EQ(created.body, "{\"id\":" + std::to_string(id) +
                              ",\"status\":\"open\",\"note\":\"周盘\",\"operator\":\"小李\","
                              "\"createdAt\":\"2026-12-20 10:00:00\",\"items\":[" +
                              line + "\"actualQty\":null,\"diff\":0}]}\n");

  std::string base = "/pos/v1/stocktakes/" + std::to_string(id);
  // Names the same product twice, 9 and then 7, so the difference comes from the second: 7 - 10 =
  // -3.
  auto counted = c.Put(
      base + "/items",
      {{"items", {{{"productId", a}, {"actualQty", 9}}, {{"productId", a}, {"actualQty", 7}}}}},
      admin);
  ASSERT_EQ(counted.status, 200) << counted.body;
  EXPECT_EQ(counted.json()["items"][0]["actualQty"], 7);  // the last one named wins
  EXPECT_EQ(counted.json()["items"][0]["diff"], -3);

  auto list = c.Get("/pos/v1/stocktakes", admin);
  ASSERT_EQ(list.status, 200);
  ASSERT_EQ(list.json().size(), 1u);
  // In the list, items is sent as null, whereas closedAt is left out altogether while the sheet is
  // open.
  EXPECT_TRUE(list.json()[0]["items"].is_null());
  EXPECT_FALSE(list.json()[0].contains("closedAt"));

  auto closed = c.Post(base + "/close", {{"operator", "店长"}}, admin);
  ASSERT_EQ(closed.status, 200) << closed.body;
  EXPECT_EQ(closed.json()["status"], "done");
  EXPECT_EQ(closed.json()["operator"], "店长");
  EXPECT_EQ(closed.json()["closedAt"], "2026-12-20 10:00:00");
  EXPECT_EQ(StockQty(db, a), 7);
  EXPECT_EQ(Audits(db, "stocktake").at(0).detail,
            "盘点单#" + std::to_string(id) + " -3（账面 10 → 实盘 7）");

  auto got = c.Get(base, admin);
  ASSERT_EQ(got.status, 200);
  // Reading the sheet afterwards must give the same JSON as the close itself returned.
  EXPECT_EQ(got.json(), closed.json());
}

TEST_F(StocktakeRoutesTest, OpeningAndClosingBodiesAreOptional) {
  // An empty body, malformed JSON and a note of the wrong type all still open a sheet with an
  // empty note. No product is tracked, so items is an empty array rather than null.
  for (const char* body : {"", "not json", R"({"note":5,"operator":"甲"})"}) {
    auto r = c.Send("POST", "/pos/v1/stocktakes", body, "application/json", admin);
    ASSERT_EQ(r.status, 201) << body;
    EXPECT_EQ(r.json()["note"], "") << body;
    EXPECT_EQ(r.json()["items"], testing::Json::array());
  }
  auto last = c.Send("POST", "/pos/v1/stocktakes", R"({"note":5,"operator":"甲"})", "", admin);
  int64_t id = last.json()["id"];
  EXPECT_EQ(last.json()["operator"], "甲");  // a mistyped field does not spoil the others
  auto closed =
      c.Send("POST", "/pos/v1/stocktakes/" + std::to_string(id) + "/close", "", "", admin);
  ASSERT_EQ(closed.status, 200) << closed.body;
  // Closing without a body still replaces the operator, here 甲 with an empty string.
  EXPECT_EQ(closed.json()["operator"], "");
}

TEST_F(StocktakeRoutesTest, Refusals) {
  int64_t a = AddProduct(db, "A");
  // This product exists but has no stock row, so it is refused for not being on the sheet.
  int64_t untracked = AddProduct(db, "U");
  Track(db, a, 3);
  auto created = c.Post("/pos/v1/stocktakes", testing::Json::object(), admin);
  std::string base = "/pos/v1/stocktakes/" + std::to_string(created.json()["id"].get<int64_t>());
  auto items = [](int64_t product, int64_t qty) {
    return testing::Json{{"items", {{{"productId", product}, {"actualQty", qty}}}}}.dump();
  };
  // An id must be numeric throughout: 1x is refused instead of being read as 1. A fractional
  // quantity or an object in place of the items array gets the same message as malformed JSON.
  const std::vector<testing::Refusal> cases = {
      {"GET", "/pos/v1/stocktakes/abc", "", 400, "盘点单编号不合法"},
      {"GET", "/pos/v1/stocktakes/999", "", 404, "盘点单不存在"},
      {"PUT", "/pos/v1/stocktakes/1x/items", items(a, 1), 400, "盘点单编号不合法"},
      {"POST", "/pos/v1/stocktakes/-/close", "", 400, "盘点单编号不合法"},
      {"PUT", "/pos/v1/stocktakes/999/items", items(a, 1), 404, "盘点单不存在"},
      {"POST", "/pos/v1/stocktakes/999/close", "", 404, "盘点单不存在"},
      {"PUT", base + "/items", "{", 400, "请求体不是合法 JSON"},
      {"PUT", base + "/items", R"({"items":[{"productId":1,"actualQty":1.5}]})", 400,
       "请求体不是合法 JSON"},
      {"PUT", base + "/items", R"({"items":{}})", 400, "请求体不是合法 JSON"},
      {"PUT", base + "/items", items(a, -1), 400, "参数不合法: 实盘数量不能为负"},
      {"PUT", base + "/items", items(untracked, 1), 400, "参数不合法: 盘点单里没有该商品"},
  };
  testing::ExpectRefusals(c, cases, admin);

  // The sheet still closes normally after all the refusals above, and from here on it is done.
  ASSERT_EQ(c.Post(base + "/close", testing::Json::object(), admin).status, 200);
  // Both requests are sent while the list is built. The count would be acceptable on an open
  // sheet, so the 409 comes from the done state alone.
  for (auto r : {c.Post(base + "/close", testing::Json::object(), admin),
                 c.Send("PUT", base + "/items", items(a, 1), "application/json", admin)}) {
    EXPECT_EQ(r.status, 409);
    EXPECT_EQ(r.json(), testing::Json({{"message", "盘点单状态冲突: 盘点单已关单"}}));
  }
}

TEST_F(StocktakeRoutesTest, CashierMayReadButNotWrite) {
  int64_t a = AddProduct(db, "A");
  Track(db, a, 4);
  auto created = c.Post("/pos/v1/stocktakes", testing::Json::object(), admin);
  ASSERT_EQ(created.status, 201);
  std::string base = "/pos/v1/stocktakes/" + std::to_string(created.json()["id"].get<int64_t>());
  // A well-formed count for a product on the sheet, so the cashier's role is the only reason left
  // to refuse it.
  std::string count = R"({"items":[{"productId":)" + std::to_string(a) + R"(,"actualQty":1}]})";
  testing::ExpectCashierReadsOnly(srv, admin,
                                  {{"GET", "/pos/v1/stocktakes", ""}, {"GET", base, ""}},
                                  {{"POST", "/pos/v1/stocktakes", "{}"},
                                   {"PUT", base + "/items", count},
                                   {"POST", base + "/close", "{}"}});
  // Each refused write would leave its own trace: a done status, a count of 1, a second sheet, or
  // stock moved away from 4.
  auto sheet = c.Get(base, admin).json();
  EXPECT_EQ(sheet["status"], "open");
  EXPECT_TRUE(sheet["items"][0]["actualQty"].is_null());
  EXPECT_EQ(c.Get("/pos/v1/stocktakes", admin).json().size(), 1u);
  EXPECT_EQ(StockQty(db, a), 4);
}

}  // namespace
}  // namespace tillhop::stocktake

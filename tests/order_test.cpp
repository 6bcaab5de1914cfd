// The order record as the API shows it, numbering per business date, and the read routes.
#include "order/order.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/order_support.h"

namespace tillhop::testing {
namespace {

// Drives the order routes through a signed-in till and checks what comes back, both as JSON and as
// rows in t_pos_order. GoogleTest builds a new fixture for every test, so each one begins with its
// own server and one product priced 1300, and the day's numbering begins at 0001. Orders that the
// API can make go through ring; states it cannot make here are written by insertOrder, past the
// numbering and payment code.
class OrderTest : public ::testing::Test {
 protected:
  // Keeps the order in which the object iterates, so comparing the result with a list checks the
  // position of the keys as well as their presence. The expected lists are not alphabetical, so a
  // Json type that sorted its keys would fail them.
  static std::vector<std::string> keys(const Json& o) {
    std::vector<std::string> out;
    for (auto it = o.begin(); it != o.end(); ++it) out.push_back(it.key());
    return out;
  }
  // Posts a cart of the fixture's product and returns the number the server gave it. Fields in
  // extra go into the cart, such as hold to park the order unpaid. A status other than 201 is
  // recorded as a failure but does not stop the calling test.
  std::string ring(int64_t qty = 1, Json extra = Json::object()) {
    HttpResult r = till.Order(Till::Cart(tea, qty, std::move(extra)));
    EXPECT_EQ(r.status, 201) << r.body;
    return r.json().value("orderNo", "");
  }
  // A row straight in the table, for states the routes of this module do not make.
  void insertOrder(const std::string& no, const std::string& biz, const std::string& status) {
    // Only the number, date and status vary. The created_at is the same for every row and
    // unrelated to biz_date, so a test that separates rows by date relies on biz_date alone.
    till.Exec(
        "INSERT INTO t_pos_order(shop_id, order_no, biz_date, status, total_amount, "
        "discount_amount, payable_amount, cash_amount, change_amount, created_at) "
        "VALUES(1, ?, ?, ?, 100, 0, 100, 100, 0, '2026-01-01 10:00:00')",
        {no, biz, status});
  }

  // Members are initialised in the order they are declared: the till needs the running server, and
  // the product is created through the till. Reordering these three lines breaks the setup.
  TestServer srv;
  Till till{srv};
  int64_t tea = till.Product("奶茶", 1300, 400, "饮品");
};

TEST_F(OrderTest, JSONFormOfAPaidOrder) {
  std::string no = ring(2);
  HttpResult r = till.Get("/pos/v1/orders/" + no);
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.Header("Content-Type"), "application/json; charset=utf-8");
  Json o = r.json();
  // Vector equality fails on a missing, an extra or a moved key alike.
  EXPECT_EQ(keys(o), (std::vector<std::string>{
                         "orderNo", "bizDate", "status", "totalMinor", "discountMinor",
                         "payableMinor", "cashMinor", "changeMinor", "printStatus", "createdAt",
                         "refundAmountMinor", "memberDiscountMinor", "memberId", "pointsEarned",
                         "roundOffMinor", "operator", "payments", "items"}));
  EXPECT_EQ(o["orderNo"], "L20261220-0001");
  EXPECT_EQ(o["bizDate"], "20261220");
  EXPECT_EQ(o["createdAt"], "2026-12-20 10:00:00");
  EXPECT_EQ(o["operator"], "店长");
  // A line read back carries no category, and a plain line no components.
  EXPECT_EQ(o["items"], Json::parse(R"([{"productId":")" + std::to_string(tea) +
                                    R"(","name":"奶茶","priceMinor":1300,"qty":2,"servedQty":0,)"
                                    R"("amountMinor":2600,"refundedQty":0}])"));
  EXPECT_EQ(o["payments"], Json::parse(R"([{"method":"cash","amountMinor":2600}])"));
}

TEST_F(OrderTest, OptionalKeysAppearInTheirPlaces) {
  std::string no = ring(1, Json{{"hold", true}});
  // There is no WHERE because the held order is the only row. Setting void and refund columns
  // together on a held order is not a real state; it brings out all the optional keys in one read.
  till.Exec(
      "UPDATE t_pos_order SET table_name='A1', voided_at='2026-12-20 11:00:00', "
      "void_reason='x', refunded_at='2026-12-20 11:30:00'");
  Json o = till.Get("/pos/v1/orders/" + no).json();
  // The form of a paid order plus five keys: refundedAt, voidedAt, voidReason and heldAt follow
  // refundAmountMinor, and tableName follows operator.
  EXPECT_EQ(keys(o), (std::vector<std::string>{"orderNo",
                                               "bizDate",
                                               "status",
                                               "totalMinor",
                                               "discountMinor",
                                               "payableMinor",
                                               "cashMinor",
                                               "changeMinor",
                                               "printStatus",
                                               "createdAt",
                                               "refundAmountMinor",
                                               "refundedAt",
                                               "voidedAt",
                                               "voidReason",
                                               "heldAt",
                                               "memberDiscountMinor",
                                               "memberId",
                                               "pointsEarned",
                                               "roundOffMinor",
                                               "operator",
                                               "tableName",
                                               "payments",
                                               "items"}));
  EXPECT_EQ(o["heldAt"], "2026-12-20 10:00:00");
  // An order on hold has taken no money, yet the key stays, with an empty array.
  EXPECT_EQ(o["payments"], Json::array());
}

// The health route's figures for the day: paid orders only, of that business date.
TEST_F(OrderTest, TodayPaidCountsOnlyPaidOrdersOfTheDate) {
  // Asked before any row exists: a day without orders is a success with zeros, not an error.
  auto none = order::TodayPaid(till.db(), "20240315");
  ASSERT_TRUE(none) << none.error().text;
  EXPECT_EQ(none->Count, 0);
  EXPECT_EQ(none->Sales, 0);

  struct Row {
    const char* no;
    const char* date;
    const char* status;
    int64_t payable;
  };
  // A1 and A2 are the ones to count: 1300 + 2550 = 3850. A3 to A6 differ from them in status, A7
  // and A8 in being dated the day before and the day after.
  const Row orders[] = {
      {"A1", "20240315", "paid", 1300},    {"A2", "20240315", "paid", 2550},
      {"A3", "20240315", "refunded", 900}, {"A4", "20240315", "void", 700},
      {"A5", "20240315", "held", 1100},    {"A6", "20240315", "cancelled", 500},
      {"A7", "20240314", "paid", 4000},    {"A8", "20240316", "paid", 600},
  };
  for (const Row& o : orders) {
    // Written out here because insertOrder fixes the payable amount at 100, and the sum needs
    // distinct amounts.
    till.Exec(
        "INSERT INTO t_pos_order(shop_id, order_no, biz_date, status, total_amount,"
        " discount_amount, payable_amount, cash_amount, change_amount, created_at)"
        " VALUES(1, ?, ?, ?, ?, 0, ?, 0, 0, '2024-03-15 12:00:00')",
        {o.no, o.date, o.status, o.payable, o.payable});
  }
  auto got = order::TodayPaid(till.db(), "20240315");
  ASSERT_TRUE(got) << got.error().text;
  EXPECT_EQ(got->Count, 2);
  EXPECT_EQ(got->Sales, 3850);
  auto empty = order::TodayPaid(till.db(), "20240317");
  ASSERT_TRUE(empty) << empty.error().text;
  EXPECT_EQ(empty->Count, 0);
  EXPECT_EQ(empty->Sales, 0);
}

TEST_F(OrderTest, UnknownOrder) {
  HttpResult r = till.Get("/pos/v1/orders/L20261220-9999");
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.body, R"({"code":"Not Found","message":"订单不存在"})"
                    "\n");
}

TEST_F(OrderTest, BusinessDateTurnsAtFour) {
  // One second before four in the morning of 6 January still belongs to 5 January; at 04:00:00 the
  // new date begins and, having no orders yet, numbers from 0001 again.
  srv.clock().Set(LocalTime(2024, 1, 6, 3, 59, 59));
  EXPECT_EQ(ring(), "L20240105-0001");
  srv.clock().Set(LocalTime(2024, 1, 6, 4, 0, 0));
  EXPECT_EQ(ring(), "L20240106-0001");
  EXPECT_EQ(till.Text("SELECT group_concat(biz_date, ',') FROM t_pos_order"), "20240105,20240106");
}

TEST_F(OrderTest, NumberCountsEveryStatusOfTheDate) {
  EXPECT_EQ(ring(), "L20261220-0001");
  ring(1, Json{{"hold", true}});
  insertOrder("X-void", "20261220", "void");
  insertOrder("X-cancelled", "20261220", "cancelled");
  insertOrder("X-other-day", "20261219", "paid");
  // Four rows already carry this date: one paid, one held, one void and one cancelled, so the next
  // is 5. The inserted numbers have no counter in them, which shows that rows are counted rather
  // than the highest number read. The row of the 19th is left out.
  EXPECT_EQ(ring(), "L20261220-0005");
}

TEST_F(OrderTest, ListShowsLinesButNoPayments) {
  std::string first = ring(1);
  std::string second = ring(2);
  HttpResult r = till.Get("/pos/v1/orders");
  ASSERT_EQ(r.status, 200) << r.body;
  Json list = r.json();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["orderNo"], second);  // newest first
  EXPECT_EQ(list[1]["orderNo"], first);
  for (const Json& o : list) {
    EXPECT_EQ(o["payments"], Json::array());
    EXPECT_EQ(o["items"].size(), 1u);
  }
  EXPECT_EQ(list[0]["items"][0]["qty"], 2);
  // The same order read singly does show its payment, so the empty arrays above come from the list
  // and not from unpaid orders.
  EXPECT_EQ(till.Get("/pos/v1/orders/" + first).json()["payments"].size(), 1u);
}

TEST_F(OrderTest, ListLimit) {
  // More rows than the largest accepted limit, so that 50, 200 and 201 would each give a different
  // size.
  for (int i = 0; i < 205; ++i) insertOrder("X" + std::to_string(i), "20261201", "paid");
  struct Case {
    std::string query;
    size_t want;
  };
  // A limit outside 1 to 200, or one that is not a number, falls back to 50; 201 is not cut down
  // to 200.
  const std::vector<Case> cases = {{"", 50},           {"?limit=0", 50},   {"?limit=-5", 50},
                                   {"?limit=201", 50}, {"?limit=abc", 50}, {"?limit=200", 200},
                                   {"?limit=3", 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    HttpResult r = till.Get("/pos/v1/orders" + c.query);
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(r.json().size(), c.want);
  }
  // All rows share one date and one created_at, so the last inserted comes first. Sorting by the
  // number as text would have put X99 on top.
  EXPECT_EQ(till.Get("/pos/v1/orders?limit=1").json()[0]["orderNo"], "X204");
}

TEST_F(OrderTest, CrossDayFlagOnlyInTheListForHeldOrders) {
  // The list compares against the wall clock; stand the till's clock a day before it.
  // Sign in again after each move: a session from the fixed test morning has lapsed by tonight.
  srv.clock().Set(SystemClock()() - std::chrono::hours(24));
  till.Relogin();
  std::string held = ring(1, Json{{"hold", true}});
  std::string paid = ring(1);
  // Must be taken while the till's clock still stands a day back, since it is the date the held
  // order was booked under.
  std::string biz = BizDate(srv.clock().Now());
  srv.clock().Set(SystemClock()());
  till.Relogin();
  std::string today_held = ring(1, Json{{"hold", true}});

  std::map<std::string, Json> by_no;
  for (const Json& o : till.Get("/pos/v1/orders").json()) by_no[o["orderNo"]] = o;
  EXPECT_EQ(by_no[held].value("crossDayFrom", "<none>"), biz);
  EXPECT_EQ(by_no[paid].value("crossDayFrom", "<none>"), "<none>");
  EXPECT_EQ(by_no[today_held].value("crossDayFrom", "<none>"), "<none>");
  // Its place: after "operator".
  std::vector<std::string> k = keys(by_no[held]);
  auto at = std::find(k.begin(), k.end(), "crossDayFrom");
  // Stops the test here if the key is absent, because the next line reads the element before it.
  ASSERT_NE(at, k.end());
  EXPECT_EQ(*(at - 1), "operator");
  EXPECT_FALSE(till.Get("/pos/v1/orders/" + held).json().contains("crossDayFrom"));
}

TEST_F(OrderTest, OrderRoutesNeedASignedInStaffMember) {
  EXPECT_EQ(srv.client().Get("/pos/v1/orders").status, 401);
  EXPECT_EQ(srv.client().Post("/pos/v1/orders", Till::Cart(tea, 1)).status, 401);
  // The refused post must also leave no row behind.
  EXPECT_EQ(till.Int("SELECT COUNT(*) FROM t_pos_order"), 0);
}

// The hot queries of a checkout and of the expiry pass are served by an index, so checkout does
// not slow down as history grows.
TEST_F(OrderTest, HotQueriesUseIndexes) {
  struct Case {
    std::string sql;
    std::string index;
  };
  const std::vector<Case> cases = {
      {"SELECT COUNT(*) FROM t_pos_order WHERE biz_date='20261220'", "idx_order_biz_status"},
      {"SELECT COUNT(*), SUM(payable_amount) FROM t_pos_order "
       "WHERE status='paid' AND biz_date='20261220'",
       "idx_order_biz_status"},
      {"SELECT id FROM t_pos_order WHERE shift_id=3 AND status NOT IN ('void','held','cancelled')",
       "idx_order_shift"},
      {"SELECT id, order_no FROM t_pos_order WHERE status='held' AND held_at IS NOT NULL "
       "AND held_at<>'' AND held_at<'2026-12-20 10:00:00' AND table_name=''",
       "idx_order_held"},
      {"SELECT id FROM t_pos_order WHERE order_no='L20261220-0001'", "idx_order_no"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    // EXPLAIN QUERY PLAN makes SQLite describe how it would run the statement without running it,
    // so the empty table does not matter. Column 3 of each row is the readable detail, where an
    // index in use is named.
    auto rows = till.db().Query("EXPLAIN QUERY PLAN " + c.sql);
    ASSERT_TRUE(rows) << rows.error().text;
    std::string plan;
    for (const store::Row& r : *rows) plan += r.Text(3) + "\n";
    EXPECT_NE(plan.find(c.index), std::string::npos) << plan;
  }
}

}  // namespace
}  // namespace tillhop::testing

// Reports through the real server: the daily, monthly and cost figures on days with sales,
// refunds, voids, open tables and sales after midnight, and the CSV downloads beside them.
// Refunds, voids, losses and member journal rows are written straight into their tables, as
// the routes that make them would leave them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "report/routes.h"
#include "support/auth_support.h"
#include "support/order_support.h"
#include "util/csv.h"
#include "util/money.h"

namespace tillhop::testing {
namespace {

// Rings up orders over HTTP at chosen clock times, then compares the JSON and CSV reports with
// figures worked out by hand. Each test has its own server, till and two products. The helpers
// move the server's clock, sign in again and post the order; sale() returns the number that
// refund() and voidOrder() look up, so the sale comes first. Amounts go in as whole fen and come
// back as yuan: 1300 in, 13.0 out. A business day starts at 04:00, while hourly figures keep the
// clock's hour. The last test calls the text formatters directly, without a server.
class ReportTest : public ::testing::Test {
 protected:
  // Rings up qty × product at the local time given, paid as `payments` (none: cash); its number.
  // Stands the clock at `t`, signed in afresh (a session lives 12 hours of the clock).
  void moveTo(TimePoint t) {
    // The clock moves before the sign-in, so that the new session starts at the new time. In the
    // other order a jump of more than 12 hours would outlive the session just made.
    srv.clock().Set(t);
    till.Relogin();
  }
  std::string sale(TimePoint at, int64_t product, int64_t qty, Json payments = nullptr) {
    moveTo(at);
    Json body = Till::Cart(product, qty);
    // With no payments given the key is not set, and the body stays as Cart built it.
    if (!payments.is_null()) body["payments"] = payments;
    HttpResult r = till.Order(body);
    // An EXPECT, since gtest's ASSERT macros return without a value and cannot stand in a function
    // that returns one. The test goes on after a refused order, with an empty number if the reply
    // has none.
    EXPECT_EQ(r.status, 201) << r.body;
    return r.json().value("orderNo", "");
  }
  int64_t idOf(const std::string& no) {
    // sale() hands back the order number, but the rows written by the helpers below refer to an
    // order by its id.
    return till.Int("SELECT id FROM t_pos_order WHERE order_no=?", {no});
  }
  // A refund of `amount` at `at`, with refunded pieces on the order's first line of product.
  void refund(const std::string& no, int64_t amount, const std::string& at, int64_t product = 0,
              int64_t pieces = 0) {
    // The row carries the time of the refund itself. The reports still count it on the business
    // date of the order it points to, which is why `at` may lie on a later day than the sale.
    till.Exec(
        "INSERT INTO t_pos_refund(order_id, order_no, amount, kind, created_at) "
        "VALUES(?, ?, ?, 'refund', ?)",
        {idOf(no), no, amount, at});
    // Only the refunded sum and time change on the order; its status stays as the sale left it.
    till.Exec("UPDATE t_pos_order SET refund_amount=refund_amount+?, refunded_at=? WHERE id=?",
              {amount, at, idOf(no)});
    // With no pieces the refund is money only: no order line changes and `product` is not used.
    if (pieces > 0) {
      // An order may hold the same product on several lines, so MIN(id) picks one of them; without
      // it every matching line would be marked as refunded.
      till.Exec(
          "UPDATE t_pos_order_item SET refunded_qty=refunded_qty+? WHERE id=(SELECT MIN(id) "
          "FROM t_pos_order_item WHERE order_id=? AND product_id=?)",
          {pieces, idOf(no), std::to_string(product)});
    }
  }
  void voidOrder(const std::string& no) {
    // A void leaves a row in the refund table too, told apart by its kind and carrying the order's
    // full payable amount. Tests that expect a refundTotal of 0 after a void depend on that kind
    // being left out of refunds.
    till.Exec(
        "INSERT INTO t_pos_refund(order_id, order_no, amount, kind, created_at) SELECT id, "
        "order_no, payable_amount, 'void', '2026-12-20 12:00:00' FROM t_pos_order WHERE id=?",
        {idOf(no)});
    till.Exec("UPDATE t_pos_order SET status='void', refund_amount=payable_amount WHERE id=?",
              {idOf(no)});
  }
  Json daily(const std::string& date) {
    // The date goes into the URL as it stands, without escaping, so a caller passes text that is
    // already fit for a query string.
    HttpResult r = till.Get("/pos/v1/reports/daily?date=" + date);
    EXPECT_EQ(r.status, 200) << r.body;
    return r.json();
  }
  Json monthly(const std::string& month) {
    HttpResult r = till.Get("/pos/v1/reports/monthly?month=" + month);
    EXPECT_EQ(r.status, 200) << r.body;
    return r.json();
  }
  static std::vector<std::string> keys(const Json& j) {
    // Keeps the order in which the object lists its fields, so comparing the result with a list
    // checks their order as well as their names.
    std::vector<std::string> out;
    for (auto it = j.begin(); it != j.end(); ++it) out.push_back(it.key());
    return out;
  }
  static Json hours(std::initializer_list<std::pair<int, double>> set) {
    // Starts from 24 zeros because the report sends a slot for hours without sales too. An hour
    // given here must be 0 to 23; it is the hour on the clock, so a sale at 01:30 sits in slot 1
    // even though it belongs to the day before.
    Json h = Json::array();
    for (int i = 0; i < 24; ++i) h.push_back(0.0);
    for (auto [hour, yuan] : set) h[hour] = yuan;
    return h;
  }

  // Members are built in the order they are declared: the till needs a running server, and the two
  // products are created through the till. Keep this order.
  TestServer srv;
  Till till{srv};
  // Price, then cost, in fen. One tea brings 13.00 yuan at a cost of 5.00, one cake 20.00 at 8.00;
  // the expected profits below follow from these.
  int64_t tea = till.Product("奶茶", 1300, 500);
  int64_t cake = till.Product("蛋糕", 2000, 800);
};

// The fields of the daily report in the order they are sent. The test of an empty day compares by
// position, so a field added to the report or moved within it has to be added or moved here as
// well.
const std::vector<std::string> kDailyKeys = {
    "bizDate",      "orderCount",          "grossSales",   "refundTotal",  "netSales",
    "voidCount",    "voidTotal",           "avgTicket",    "cashNet",      "byMethod",
    "memberAmount", "memberDiscountTotal", "memberOrders", "pointsEarned", "pointsUsed",
    "topProducts",  "grossProfit",         "costTotal",    "lossTotal",    "realProfit",
    "hourly"};

// A day with nothing on it is still answered in full: zeros, empty lists and 24 hourly slots, with
// no field missing or null.
TEST_F(ReportTest, DayWithoutOrders) {
  Json r = daily("20240105");
  EXPECT_EQ(keys(r), kDailyKeys);
  EXPECT_EQ(r["bizDate"], "20240105");
  for (const std::string& k : kDailyKeys) {
    if (k == "bizDate" || k == "byMethod" || k == "topProducts" || k == "hourly") continue;
    // Json compares numbers by value, so this 0 matches a count sent as 0 and an amount sent as
    // 0.0.
    EXPECT_EQ(r[k], 0) << k;
  }
  EXPECT_EQ(r["byMethod"], Json::array());
  EXPECT_EQ(r["topProducts"], Json::array());
  EXPECT_EQ(r["hourly"], hours({}));

  Json m = monthly("2024-01");
  EXPECT_EQ(keys(m),
            (std::vector<std::string>{"month", "orderCount", "grossSales", "refundTotal",
                                      "voidTotal", "netSales", "avgTicket", "memberDiscountTotal",
                                      "byMethod", "topProducts", "grossProfit", "hourly"}));
  EXPECT_EQ(m["byMethod"], Json::array());
  EXPECT_EQ(m["hourly"].size(), 24u);

  HttpResult cost = till.Get("/pos/v1/reports/cost?date=20240105");
  EXPECT_EQ(cost.status, 200);
  // Compared as raw text, which also fixes the field order, the empty list and the newline at the
  // end.
  EXPECT_EQ(cost.body, "{\"date\":\"20240105\",\"items\":[]}\n");
}

TEST_F(ReportTest, DayWithSales) {
  // 10:15 cash 2 teas; 14:40 one cake split wechat + cash; 01:30 the next morning one tea,
  // which belongs to the 20th.
  sale(LocalTime(2026, 12, 20, 10, 15), tea, 2);
  sale(LocalTime(2026, 12, 20, 14, 40), cake, 1,
       Json::parse(
           R"([{"method":"wechat","amountMinor":1500},{"method":"cash","amountMinor":500}])"));
  sale(LocalTime(2026, 12, 21, 1, 30), tea, 1);
  // 04:00 sharp is already the new business day, so this cake must stay out of the figures for the
  // 20th.
  sale(LocalTime(2026, 12, 21, 4, 0), cake, 1);  // the 21st

  Json r = daily("20261220");
  // Two teas, one cake and the tea sold after midnight: 2,600 + 2,000 + 1,300 = 5,900 fen in three
  // orders.
  EXPECT_EQ(r["orderCount"], 3);
  EXPECT_EQ(r["grossSales"], 59.0);
  EXPECT_EQ(r["netSales"], 59.0);
  EXPECT_EQ(r["avgTicket"], 19.66);  // 5,900 fen over 3 orders, truncated
  // Only the cash part of the split payment counts here: 2,600 + 500 + 1,300 = 4,400 fen.
  EXPECT_EQ(r["cashNet"], 44.0);
  EXPECT_EQ(r["byMethod"], Json::parse(R"([{"method":"cash","amount":44.0},
                                           {"method":"wechat","amount":15.0}])"));
  EXPECT_EQ(r["topProducts"], Json::parse(R"([{"name":"奶茶","qty":3,"amount":39.0},
                                              {"name":"蛋糕","qty":1,"amount":20.0}])"));
  // Three teas at 500 and a cake at 800 make 2,300 fen, which leaves 3,600 of the 5,900 as profit.
  EXPECT_EQ(r["costTotal"], 23.0);
  EXPECT_EQ(r["grossProfit"], 36.0);
  EXPECT_EQ(r["realProfit"], 36.0);
  EXPECT_EQ(r["hourly"], hours({{1, 13.0}, {10, 26.0}, {14, 20.0}}));
  EXPECT_EQ(daily("20261221")["orderCount"], 1);

  // Costs: the day's lines at the costs recorded on them; the gross profit at today's.
  till.Exec("UPDATE t_pos_product SET cost=0 WHERE id=?", {tea});
  r = daily("20261220");
  EXPECT_EQ(r["costTotal"], 23.0);
  // With tea now costing nothing only the cake's 800 fen come off: 5,900 - 800 = 5,100.
  EXPECT_EQ(r["grossProfit"], 51.0);
}

TEST_F(ReportTest, AverageTicketTruncates) {
  int64_t three = till.Product("三元", 300);
  int64_t four = till.Product("四元", 400);
  sale(LocalTime(2026, 12, 20, 9, 0), three, 1);
  sale(LocalTime(2026, 12, 20, 9, 5), three, 1);
  sale(LocalTime(2026, 12, 20, 9, 10), four, 1);
  // 300 + 300 + 400 = 1,000 fen over 3 orders gives 333 fen; the remainder is dropped.
  EXPECT_EQ(daily("20261220")["avgTicket"], 3.33);
}

// One of two teas sold on the 19th comes back on the 20th and is written off. The refund lowers
// the figures of the 19th, where the sale was counted, while the loss falls on the 20th, the day
// it was recorded.
TEST_F(ReportTest, RefundsCountOnTheOrdersDayLossesOnTheirOwn) {
  std::string yesterday = sale(LocalTime(2026, 12, 19, 18, 0), tea, 2);
  sale(LocalTime(2026, 12, 20, 9, 0), cake, 1);
  refund(yesterday, 1300, "2026-12-20 11:00:00", tea, 1);
  till.Exec(
      "INSERT INTO t_pos_loss(product_id, qty, cost_minor, loss_type, ref_type, ref_id, "
      "created_at) VALUES(?, 1, 500, 'refund', 'order', ?, '2026-12-20 11:00:00')",
      {std::to_string(tea), yesterday});

  Json before = daily("20261219");
  EXPECT_EQ(before["grossSales"], 26.0);
  EXPECT_EQ(before["refundTotal"], 13.0);
  EXPECT_EQ(before["netSales"], 13.0);
  EXPECT_EQ(before["lossTotal"], 0);
  EXPECT_EQ(before["costTotal"], 5.0);  // one tea kept
  // 26.00 sold, less 13.00 refunded and 5.00 for the tea that was kept.
  EXPECT_EQ(before["realProfit"], 8.0);
  EXPECT_EQ(before["topProducts"], Json::parse(R"([{"name":"奶茶","qty":1,"amount":13.0}])"));

  Json today = daily("20261220");
  EXPECT_EQ(today["refundTotal"], 0);
  EXPECT_EQ(today["lossTotal"], 5.0);
  // The cake's takings, less its cost, less the tea written off that day: 7.00.
  EXPECT_EQ(today["realProfit"], 20.0 - 8.0 - 5.0);

  // A refund row of another kind is no refund.
  till.Exec("UPDATE t_pos_refund SET kind='void'");
  // The order still has its refund_amount of 1300, so a zero here shows that the total depends on
  // the kind of the refund rows.
  EXPECT_EQ(daily("20261219")["refundTotal"], 0);
}

// A voided order counts only in voidCount and voidTotal. Its sale, its alipay payment, its product
// and its hour all drop out, and its row in the refund table is not taken for a refund.
TEST_F(ReportTest, VoidsLeaveSalesAndPayments) {
  sale(LocalTime(2026, 12, 20, 9, 0), tea, 1);
  std::string voided = sale(LocalTime(2026, 12, 20, 9, 30), cake, 1,
                            Json::parse(R"([{"method":"alipay","amountMinor":2000}])"));
  voidOrder(voided);
  Json r = daily("20261220");
  EXPECT_EQ(r["orderCount"], 1);
  EXPECT_EQ(r["grossSales"], 13.0);
  EXPECT_EQ(r["voidCount"], 1);
  EXPECT_EQ(r["voidTotal"], 20.0);
  EXPECT_EQ(r["refundTotal"], 0);
  EXPECT_EQ(r["byMethod"], Json::parse(R"([{"method":"cash","amount":13.0}])"));
  EXPECT_EQ(r["topProducts"], Json::parse(R"([{"name":"奶茶","qty":1,"amount":13.0}])"));
  EXPECT_EQ(r["hourly"], hours({{9, 13.0}}));
  Json m = monthly("2026-12");
  EXPECT_EQ(m["voidTotal"], 20.0);
  EXPECT_EQ(m["grossSales"], 13.0);
}

// Dishes at a table that has not paid yet show up among the products sold, but bring no order,
// takings, payment or hourly sale.
TEST_F(ReportTest, OpenTableCountsInTopProductsOnly) {
  HttpResult t = till.Post("/pos/v1/tables", Json{{"name", "A1"}});
  ASSERT_EQ(t.status, 201);
  HttpResult opened =
      till.Post("/pos/v1/tables/" + std::to_string(t.json()["id"].get<int64_t>()) + "/open",
                Json{{"items", {Json{{"productId", std::to_string(cake)}, {"qty", 2}}}}});
  ASSERT_EQ(opened.status, 200) << opened.body;
  // The table was opened without moving the clock, so this relies on the test server starting
  // within business day 20261220.
  Json r = daily("20261220");
  EXPECT_EQ(r["orderCount"], 0);
  EXPECT_EQ(r["grossSales"], 0);
  EXPECT_EQ(r["byMethod"], Json::array());
  EXPECT_EQ(r["topProducts"], Json::parse(R"([{"name":"蛋糕","qty":2,"amount":40.0}])"));
  EXPECT_EQ(r["hourly"], hours({}));
}

// Eleven products at 100 to 1,100 fen, each sold once, so the ranking follows the price: P10
// first, P0 last.
TEST_F(ReportTest, TopProductsKeepTenAndDropWhatCameBack) {
  std::vector<int64_t> products;
  for (int i = 0; i < 11; ++i) {
    products.push_back(till.Product("P" + std::to_string(i), 100 * (i + 1)));
  }
  for (int64_t p : products) sale(LocalTime(2026, 12, 20, 12, 0), p, 1);
  // The dearest product (rank 1 by what was sold) came back whole: it drops to the bottom and
  // is left out, and the rest keep their order.
  std::string no = till.Text("SELECT order_no FROM t_pos_order ORDER BY id DESC LIMIT 1");
  // The last order is the one for P10, and 1,100 fen is its whole price; the one piece refunded
  // leaves none sold.
  refund(no, 1100, "2026-12-20 13:00:00", products.back(), 1);
  Json top = daily("20261220")["topProducts"];
  ASSERT_EQ(top.size(), 10u);
  EXPECT_EQ(top[0]["name"], "P9");
  EXPECT_EQ(top[9]["name"], "P0");

  // With one group fewer, the refunded one is read among the ten and then left out: nine.
  till.Exec("DELETE FROM t_pos_order_item WHERE product_id=?", {std::to_string(products[0])});
  EXPECT_EQ(daily("20261220")["topProducts"].size(), 9u);
}

TEST_F(ReportTest, MembersAndPoints) {
  // A balance payment through the member service, and journal rows of other days beside it.
  HttpResult m = till.Post("/pos/v1/members", Json{{"name", "王"}, {"phone", "13800000000"}});
  ASSERT_EQ(m.status, 201) << m.body;
  int64_t member = m.json()["id"];
  // The balance has to cover the 2,000 fen that the next sale takes from it.
  ASSERT_EQ(till.Post("/pos/v1/members/" + std::to_string(member) + "/topup", Json{{"amount", 100}})
                .status,
            200);
  sale(LocalTime(2026, 12, 20, 9, 0), cake, 1,
       Json::array({Json{{"method", "member"}, {"amountMinor", 2000}, {"memberId", member}}}));
  sale(LocalTime(2026, 12, 20, 9, 30), tea, 1);
  // Points used on the 20th must be counted, points earned on the 21st must not. The odd 999 would
  // stand out in the sum if the day were read wrongly.
  till.Exec(
      "INSERT INTO t_pos_member_txn(member_id, kind, amount, balance_after, created_at) VALUES"
      "(?, 'points_use', 300, 0, '2026-12-20 20:00:00'),"
      "(?, 'points_earn', 999, 0, '2026-12-21 09:00:00')",
      {member, member});
  // Reads back what the service itself granted for the sale instead of repeating its points rule
  // here. The check that it is above 0 keeps the comparison below from passing on nothing.
  int64_t earned = till.Int(
      "SELECT SUM(amount) FROM t_pos_member_txn WHERE kind='points_earn' AND "
      "created_at LIKE '2026-12-20%'");
  ASSERT_GT(earned, 0);

  Json r = daily("20261220");
  // The tea was paid without the member's balance, so only the cake's order and its 20.00 count.
  EXPECT_EQ(r["memberOrders"], 1);
  EXPECT_EQ(r["memberAmount"], 20.0);
  EXPECT_EQ(r["pointsEarned"], earned);
  EXPECT_EQ(r["pointsUsed"], 300);
}

TEST_F(ReportTest, DashedDateIsTheSameBusinessDay) {
  // A profitable day with a loss: read with dashes it must not lose its sales and keep only the
  // loss (a negative real profit).
  sale(LocalTime(2026, 12, 20, 9, 0), cake, 1);
  sale(LocalTime(2026, 12, 20, 10, 0), tea, 2);
  till.Exec(
      "INSERT INTO t_pos_loss(product_id, qty, cost_minor, loss_type, ref_type, ref_id, "
      "created_at) VALUES(?, 1, 500, 'damage', '', '', '2026-12-20 11:00:00')",
      {std::to_string(tea)});
  Json plain = daily("20261220");
  ASSERT_EQ(plain["orderCount"], 2);
  ASSERT_GT(plain["realProfit"].get<double>(), 0);
  Json dashed = daily("2026-12-20");
  EXPECT_EQ(dashed["bizDate"], "2026-12-20");  // as asked
  // The echoed date is the one field allowed to differ; once it is made equal, the whole reports
  // can be compared at once.
  dashed["bizDate"] = plain["bizDate"];
  EXPECT_EQ(dashed, plain);

  HttpResult cost = till.Get("/pos/v1/reports/cost?date=2026-12-20");
  ASSERT_EQ(cost.status, 200);
  EXPECT_EQ(cost.json()["items"], till.Get("/pos/v1/reports/cost?date=20261220").json()["items"]);

  // The export reads the same figures; only its date line and file name keep the dashes.
  std::string with = till.Get("/pos/v1/reports/daily.csv?date=2026-12-20").body;
  std::string without = till.Get("/pos/v1/reports/daily.csv?date=20261220").body;
  ASSERT_NE(with.find("营业日,2026-12-20\n"), std::string::npos) << with;
  // Replaces only the first occurrence, the date line. Dashes anywhere else in the file would make
  // the comparison fail.
  with.replace(with.find("2026-12-20"), 10, "20261220");
  EXPECT_EQ(with, without);
  EXPECT_NE(without.find("订单数,2\n"), std::string::npos) << without;

  // Only a real dashed date is read so: other texts still select nothing.
  for (const char* odd : {"2026-1220", "2026-12-2x", "2026/12/20"}) {
    // daily() has also checked for status 200: such a text is answered with an empty day, not
    // refused.
    EXPECT_EQ(daily(odd)["orderCount"], 0) << odd;
  }
}

// A month is made of business dates, so both of its edges are shifted: the sale at 02:00 on 1
// December belongs to November, and the one at 03:00 on 1 January still to December.
TEST_F(ReportTest, MonthSelection) {
  sale(LocalTime(2026, 11, 30, 23, 0), tea, 1);
  sale(LocalTime(2026, 12, 1, 2, 0), tea, 1);  // business date 20261130
  sale(LocalTime(2026, 12, 1, 9, 0), cake, 1);
  sale(LocalTime(2026, 12, 31, 20, 0), cake, 2);
  sale(LocalTime(2027, 1, 1, 3, 0), tea, 1);  // still 20261231

  Json dec = monthly("2026-12");
  EXPECT_EQ(dec["month"], "2026-12");
  EXPECT_EQ(dec["orderCount"], 3);
  // A cake, two cakes and a tea: 2,000 + 4,000 + 1,300 = 7,300 fen, and 7,300 / 3 gives 2,433.
  EXPECT_EQ(dec["grossSales"], 73.0);
  EXPECT_EQ(dec["avgTicket"], 24.33);
  EXPECT_EQ(dec["grossProfit"], 73.0 - 3 * 8.0 - 5.0);
  EXPECT_EQ(dec["hourly"], hours({{3, 13.0}, {9, 20.0}, {20, 40.0}}));
  EXPECT_EQ(monthly("2026-11")["orderCount"], 2);

  struct Case {
    std::string month;
    int status;
  };
  // Six or eight characters are refused, seven are accepted whatever they hold. The last three
  // contain `_` or `%`, which are wildcards in SQL LIKE and could pick up the sales above if the
  // month were used as a pattern.
  for (const Case& c : {Case{"2024-5", 400}, Case{"2026-123", 400}, Case{"", 200},
                        Case{"2026_12", 200}, Case{"2026-1%", 200}, Case{"_____-_", 200}}) {
    SCOPED_TRACE(c.month);
    HttpResult r = till.Get("/pos/v1/reports/monthly?month=" + c.month);
    EXPECT_EQ(r.status, c.status);
    if (c.status == 400) {
      // The empty month is left out of the check below because it means the current month, which
      // the end of this test covers.
      EXPECT_EQ(r.json(), (Json{{"message", "月份格式应为 YYYY-MM"}}));
    } else if (!c.month.empty()) {
      // Another layout is no pattern: nothing is selected.
      EXPECT_EQ(r.json()["orderCount"], 0);
    }
  }
  // Without a month: the current local month, with no 04:00 shift.
  moveTo(LocalTime(2027, 1, 1, 2, 0));
  // At 02:00 the business date is still 20261231, so a default month taken from it would be
  // 2026-12.
  EXPECT_EQ(till.Get("/pos/v1/reports/monthly").json()["month"], "2027-01");
}

TEST_F(ReportTest, CostDetail) {
  sale(LocalTime(2026, 12, 20, 9, 0), tea, 3);
  std::string second = sale(LocalTime(2026, 12, 20, 9, 30), cake, 1);
  sale(LocalTime(2026, 12, 20, 10, 0), tea, 1);
  refund(second, 2000, "2026-12-20 11:00:00", cake, 1);
  HttpResult r = till.Get("/pos/v1/reports/cost?date=20261220");
  ASSERT_EQ(r.status, 200);
  // The two tea orders merge into one item: 4 pieces, 52.00 less 20.00. The refunded cake stays in
  // the list as a row of zeros, whereas topProducts leaves such a product out.
  EXPECT_EQ(r.json(), Json::parse(R"({"date":"20261220","items":[
      {"name":"奶茶","qty":4,"revenue":52.0,"cost":20.0,"profit":32.0},
      {"name":"蛋糕","qty":0,"revenue":0.0,"cost":0.0,"profit":0.0}]})"));
}

// Checks one second before the turn of the business day and the turn itself. A missing date and an
// empty one mean the same, and the download's file name uses the same default.
TEST_F(ReportTest, DefaultsFollowTheBusinessDate) {
  moveTo(LocalTime(2026, 12, 21, 3, 59, 59));
  EXPECT_EQ(till.Get("/pos/v1/reports/daily").json()["bizDate"], "20261220");
  EXPECT_EQ(till.Get("/pos/v1/reports/daily?date=").json()["bizDate"], "20261220");
  EXPECT_EQ(till.Get("/pos/v1/reports/cost").json()["date"], "20261220");
  HttpResult csv = till.Get("/pos/v1/reports/daily.csv");
  EXPECT_EQ(csv.Header("Content-Disposition"), "attachment; filename=daily-20261220.csv");
  moveTo(LocalTime(2026, 12, 21, 4, 0, 0));
  EXPECT_EQ(till.Get("/pos/v1/reports/daily").json()["bizDate"], "20261221");
}

// The three answers are kept apart: a signed-in cashier gets 403, a request without a token 401,
// the till's own account 200.
TEST_F(ReportTest, ManagersOnly) {
  std::string cashier = CreateCashier(srv, till.token(), "li", "135790");
  for (const char* path :
       {"/pos/v1/reports/daily", "/pos/v1/reports/monthly", "/pos/v1/reports/cost",
        "/pos/v1/reports/daily.csv", "/pos/v1/reports/monthly.csv"}) {
    SCOPED_TRACE(path);
    HttpResult r = srv.client().Get(path, cashier);
    EXPECT_EQ(r.status, 403);
    EXPECT_EQ(r.json()["message"], "需要店长权限");
    EXPECT_EQ(srv.client().Get(path).status, 401);
    EXPECT_EQ(till.Get(path).status, 200);
  }
}

// Splits CSV text (RFC 4180: quoted fields, doubled quotes) into rows of fields.
std::vector<std::vector<std::string>> parseCSV(const std::string& text) {
  // Starts with one open row, so that rows.back() is there from the first field on.
  std::vector<std::vector<std::string>> rows(1);
  std::string field;
  bool quoted = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (quoted) {
      // Must be tested before the closing quote: inside quotes, two in a row stand for one literal
      // quote, and the second is skipped.
      if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
        field += '"';
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        field += c;
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      rows.back().push_back(field);
      field.clear();
    } else if (c == '\n') {
      // A newline outside quotes ends both field and row. A blank line therefore becomes a row
      // with one empty field: "a,b\n\nc\n" gives {a,b}, {""}, {c}.
      rows.back().push_back(field);
      field.clear();
      rows.emplace_back();
    } else {
      field += c;
    }
  }
  // Takes in a last line without a newline. After a final newline the row just opened is still
  // empty and is dropped, so empty text gives no rows at all.
  if (!field.empty() || !rows.back().empty()) rows.back().push_back(field);
  if (rows.back().empty()) rows.pop_back();
  return rows;
}

TEST_F(ReportTest, DailyCSVWithoutSales) {
  HttpResult r = till.Get("/pos/v1/reports/daily.csv?date=20240105");
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.Header("Content-Type"), "text/csv; charset=utf-8");
  EXPECT_EQ(r.Header("Content-Disposition"), "attachment; filename=daily-20240105.csv");
  // The whole file byte for byte: the UTF-8 byte order mark, the figures, then payment methods and
  // products after a blank line each. The two tables keep their header lines even with nothing
  // under them.
  EXPECT_EQ(r.body,
            "\xEF\xBB\xBF"
            "项目,数值\n营业日,20240105\n订单数,0\n销售合计,0.00\n退款合计,0.00\n作废金额,0.00\n"
            "净销售,0.00\n客单价,0.00\n会员消费,0.00\n积分发放,0\n积分核销,0\n\n"
            "支付方式,金额\n\n商品,数量,金额\n");
}

TEST_F(ReportTest, CSVFilesMatchTheReports) {
  // The name holds a comma and quotes, the characters that force quoting in a CSV field.
  int64_t odd = till.Product("拿铁, \"大杯\"", 123450);
  sale(LocalTime(2026, 12, 20, 9, 0), tea, 2);
  sale(LocalTime(2026, 12, 20, 10, 0), odd, 1,
       Json::parse(
           R"([{"method":"wechat","amountMinor":100000},{"method":"cash","amountMinor":23450}])"));
  std::string voided = sale(LocalTime(2026, 12, 20, 11, 0), cake, 1);
  voidOrder(voided);

  Json j = daily("20261220");
  HttpResult r = till.Get("/pos/v1/reports/daily.csv?date=20261220");
  ASSERT_EQ(r.status, 200);
  ASSERT_EQ(r.body.substr(0, 3), "\xEF\xBB\xBF");
  auto rows = parseCSV(r.body.substr(3));
  // The JSON gives yuan as numbers and the file as text with two decimals, so the JSON side is
  // brought to the file's form: 1260.5 becomes "1260.50".
  auto amount = [](const Json& yuan) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.2f", yuan.get<double>());
    return std::string(buf);
  };
  // Built from the JSON answer in the file's row order, so the two outputs must agree in every
  // figure and in the order of methods and products.
  std::vector<std::vector<std::string>> want = {
      {"项目", "数值"},
      {"营业日", "20261220"},
      {"订单数", std::to_string(j["orderCount"].get<int64_t>())},
      {"销售合计", amount(j["grossSales"])},
      {"退款合计", amount(j["refundTotal"])},
      {"作废金额", amount(j["voidTotal"])},
      {"净销售", amount(j["netSales"])},
      {"客单价", amount(j["avgTicket"])},
      {"会员消费", amount(j["memberAmount"])},
      {"积分发放", std::to_string(j["pointsEarned"].get<int64_t>())},
      {"积分核销", std::to_string(j["pointsUsed"].get<int64_t>())},
      {""},
      {"支付方式", "金额"}};
  for (const Json& m : j["byMethod"]) want.push_back({m["method"], amount(m["amount"])});
  want.push_back({""});
  want.push_back({"商品", "数量", "金额"});
  for (const Json& p : j["topProducts"]) {
    want.push_back({p["name"], std::to_string(p["qty"].get<int64_t>()), amount(p["amount"])});
  }
  EXPECT_EQ(rows, want);
  // The figures themselves, so that the comparison above compares something.
  EXPECT_EQ(rows[3][1], "1260.50");
  // The voided cake, present in this row but not in the sales total of 2,600 + 123,450 = 126,050
  // fen.
  EXPECT_EQ(rows[5][1], "20.00");
  // Searched in the raw text, since parsing would undo the quoting under test. The newlines at
  // both ends tie the match to a complete line.
  EXPECT_NE(r.body.find("\n\"拿铁, \"\"大杯\"\"\",1,1234.50\n"), std::string::npos);

  HttpResult month = till.Get("/pos/v1/reports/monthly.csv?month=2026-12");
  ASSERT_EQ(month.status, 200);
  EXPECT_EQ(month.Header("Content-Disposition"), "attachment; filename=monthly-2026-12.csv");
  auto mrows = parseCSV(month.body.substr(3));
  Json mj = monthly("2026-12");
  ASSERT_GE(mrows.size(), 10u);
  EXPECT_EQ(mrows[1], (std::vector<std::string>{"月份", "2026-12"}));
  EXPECT_EQ(mrows[6], (std::vector<std::string>{"净销售", amount(mj["netSales"])}));
  EXPECT_EQ(mrows[7], (std::vector<std::string>{"毛利(估)", amount(mj["grossProfit"])}));
  EXPECT_EQ(mrows[8], (std::vector<std::string>{"客单价", amount(mj["avgTicket"])}));
  EXPECT_EQ(mrows[9], (std::vector<std::string>{""}));
  EXPECT_EQ(mrows[10], (std::vector<std::string>{"支付方式", "金额"}));
}

TEST_F(ReportTest, CSVRefusalsAndFileNames) {
  HttpResult bad = till.Get("/pos/v1/reports/monthly.csv?month=2024-5");
  EXPECT_EQ(bad.status, 400);
  // A refused download answers with JSON and a message, not with a CSV file.
  EXPECT_EQ(bad.Header("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(bad.json(), (Json{{"message", "月份格式应为 YYYY-MM"}}));

  // Whatever the query holds, the header's file name keeps to letters, digits and "-".
  HttpResult odd = till.Get("/pos/v1/reports/daily.csv?date=2024%22%0D%0AX-A:%20b/..%E6%97%A5");
  ASSERT_EQ(odd.status, 200);
  // The quote, CR and LF after 2024 become three underscores, the colon and space two, and the
  // slash and two dots three more. The last character, three bytes in UTF-8, gives a single
  // underscore.
  EXPECT_EQ(odd.Header("Content-Disposition"), "attachment; filename=daily-2024___X-A__b____.csv");
  // Had the CR and LF reached the header as they were, the text after them would have arrived as a
  // header of its own.
  EXPECT_EQ(odd.Header("X-A"), "");
}

TEST(ReportFormat, YuanAndFields) {
  struct Money {
    int64_t minor;
    std::string text;
  };
  // -5 has no whole yuan, so its sign would be lost if the text were built from -5 / 100 alone.
  // INT64_MIN has no positive counterpart in 64 bits, so the formatter cannot simply negate it.
  for (const Money& m :
       {Money{0, "0.00"}, Money{5, "0.05"}, Money{-5, "-0.05"}, Money{123450, "1234.50"},
        Money{-100, "-1.00"}, Money{INT64_MIN, "-92233720368547758.08"}}) {
    EXPECT_EQ(FenText(m.minor), m.text);
  }
  struct Field {
    std::string in, out;
  };
  // A comma, a quote, a line feed or a carriage return makes the field quoted, and quotes inside
  // are doubled; plain text passes unchanged.
  for (const Field& f :
       {Field{"cash", "cash"}, Field{"a,b", "\"a,b\""}, Field{"say \"hi\"", "\"say \"\"hi\"\"\""},
        Field{"two\nlines", "\"two\nlines\""}, Field{"cr\r", "\"cr\r\""}}) {
    EXPECT_EQ(csvField(f.in), f.out);
  }
}

}  // namespace
}  // namespace tillhop::testing

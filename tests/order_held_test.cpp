// Held orders after they are stored: later payment (also across business dates), serving with
// stock taken at serving time, reprints, the automatic cancellation and its background loop,
// and the hooks the printing is wired to.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "catalog/catalog.h"
#include "order/order.h"
#include "setting/setting.h"
#include "stock/stock.h"
#include "support/order_support.h"
#include "util/log.h"

namespace tillhop::testing {
namespace {

// Two fixtures follow a held order from creation to payment, serving or cancellation. HeldTest
// goes through HTTP: it creates the order with hold(), drives it with pay() and serve(), and reads
// the outcome by SQL, moving the server's clock to cross a business date or an age limit.
// HeldServiceTest builds the services directly on a temporary database with a fixed clock, so that
// it can observe hooks, pass exact times to the cancellation and capture the log. In both, time
// changes only when a test sets it.
class HeldTest : public ::testing::Test {
 protected:
  // Fatal assertions cannot be used in a function that returns a value, so a failed creation is
  // reported and the test goes on with an empty order number.
  std::string hold(int64_t product, int64_t qty) {
    HttpResult r = till.Order(Till::Cart(product, qty, Json{{"hold", true}}));
    EXPECT_EQ(r.status, 201) << r.body;
    return r.json().value("orderNo", "");
  }
  // The body is sent as raw text so that malformed JSON can be tried; an empty body goes out
  // without a content type.
  HttpResult pay(const std::string& no, const std::string& body = "") {
    return srv.client().Send("POST", "/pos/v1/orders/" + no + "/pay", body,
                             body.empty() ? "" : "application/json", till.token());
  }
  HttpResult serve(const std::string& no) {
    return till.Post("/pos/v1/orders/" + no + "/serve", nullptr);
  }

  TestServer srv;
  Till till{srv};
  int64_t tea = till.Product("奶茶", 1230, 300);
};

TEST_F(HeldTest, PayWithEmptyBodyIsCash) {
  std::string no = hold(tea, 1);
  HttpResult r = pay(no);
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.json()["status"], "paid");
  EXPECT_EQ(r.json()["cashMinor"], 1230);
  EXPECT_EQ(r.json()["changeMinor"], 0);
  EXPECT_EQ(r.json()["payments"], Json::parse(R"([{"method":"cash","amountMinor":1230}])"));
  // The field is absent from a payment made on the day the order was created.
  EXPECT_FALSE(r.json().contains("crossDayFrom"));

  // Paying twice is a conflict, not a replay: the second call names the current state and adds no
  // payment.
  HttpResult again = pay(no);
  EXPECT_EQ(again.status, 409);
  EXPECT_EQ(again.json()["message"], "订单状态冲突: 只有挂单可以收款（当前状态 paid）");
  EXPECT_EQ(till.Int("SELECT COUNT(*) FROM t_pos_payment"), 1);
}

TEST_F(HeldTest, PayChecksPaymentsLikeCheckout) {
  std::string no = hold(tea, 1);
  struct Case {
    std::string body;
    int status;
    std::string message;
  };
  // All these attempts hit the same order. A refusal must leave it held, or the valid payment
  // after the loop could not succeed.
  const std::vector<Case> cases = {
      {R"({"payments":[{"method":"cash","amountMinor":1000}]})", 400,
       "参数不合法: 支付合计 1000 分与应收 1230 分不一致"},
      {R"({"cashMinor":1000})", 400, "参数不合法: 实收金额不足"},
      {R"({"payments":"cash"})", 400, "请求体不是合法 JSON"},
      {R"(not json)", 400, "请求体不是合法 JSON"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    HttpResult r = pay(no, c.body);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.json()["message"], c.message);
  }
  EXPECT_EQ(pay("L20261220-0099").status, 404);
  HttpResult ok = pay(no, R"({"cashMinor":2000,"payments":[{"method":"cash","amountMinor":230},
                                                            {"method":"alipay","amountMinor":1000}]})");
  ASSERT_EQ(ok.status, 200) << ok.body;
  EXPECT_EQ(ok.json()["cashMinor"], 2000);
  // 230 + 1000 covers the 1230 due, and change comes from the cash part only: 2000 - 230 = 1770.
  EXPECT_EQ(ok.json()["changeMinor"], 1770);
  EXPECT_EQ(till.Text("SELECT group_concat(method || ':' || amount || ':' || created_at, ',') FROM "
                      "(SELECT * FROM t_pos_payment ORDER BY id)"),
            "cash:230:2026-12-20 10:00:00,alipay:1000:2026-12-20 10:00:00");
}

TEST_F(HeldTest, CrossDayPaymentMovesTheBusinessDate) {
  // The clock is set before the order is created because the order number takes its date from it.
  srv.clock().Set(LocalTime(2024, 1, 5, 20, 0, 0));
  std::string no = hold(tea, 1);
  EXPECT_EQ(no, "L20240105-0001");
  srv.clock().Set(LocalTime(2024, 1, 6, 9, 0, 0));
  int64_t shift = till.OpenShift();
  HttpResult r = pay(no);
  ASSERT_EQ(r.status, 200) << r.body;
  // The number given at creation stays for good; only the business date and the shift follow the
  // payment.
  EXPECT_EQ(r.json()["orderNo"], "L20240105-0001");
  EXPECT_EQ(r.json()["bizDate"], "20240106");
  EXPECT_FALSE(r.json().contains("crossDayFrom"));
  EXPECT_EQ(till.Int("SELECT shift_id FROM t_pos_order"), shift);
  // The audit row of a late payment names neither product nor operator, so those places are empty.
  EXPECT_EQ(till.Text("SELECT action || '|' || order_no || '|' || product_id || '|' || detail || "
                      "'|' || operator FROM t_pos_audit"),
            "cross_day_pay|L20240105-0001||原营业日 20240105 → 20240106|");

  // Without an open shift the order is booked to shift 0.
  till.CloseShift(shift);
  // The shift is closed before this order is created, so none is open at creation or at payment.
  // The payment then stores 0, unlike a sale without a shift, which stores NULL.
  srv.clock().Set(LocalTime(2024, 1, 6, 23, 0, 0));
  std::string late = hold(tea, 1);
  srv.clock().Set(LocalTime(2024, 1, 7, 10, 0, 0));
  ASSERT_EQ(pay(late).status, 200);
  EXPECT_EQ(till.Text("SELECT shift_id FROM t_pos_order WHERE order_no=?", {late}), "0");
}

TEST_F(HeldTest, SameDayPaymentKeepsTheShiftOfCreation) {
  int64_t first = till.OpenShift();
  std::string no = hold(tea, 1);
  till.CloseShift(first);
  int64_t second = till.OpenShift();
  ASSERT_NE(first, second);
  ASSERT_EQ(pay(no).status, 200);
  // Paid on the day it was created, the order stays with its first shift even though that one is
  // closed and another is open.
  EXPECT_EQ(till.Int("SELECT shift_id FROM t_pos_order"), first);
  EXPECT_EQ(till.Int("SELECT COUNT(*) FROM t_pos_audit"), 0);
}

TEST_F(HeldTest, ServeRaisesServedQuantitiesAndTakesStockAtServing) {
  int64_t cake = till.Product("蛋糕", 900, 250);
  till.Setting("stock_deduct_timing", "on_serve");
  till.Track(tea, 10);
  till.Track(cake, 10);
  Json body =
      Json::parse(R"({"items":[{"productId":")" + std::to_string(tea) +
                  R"(","qty":2},{"productId":")" + std::to_string(cake) + R"(","qty":1}]})");
  HttpResult created = till.Order(body);
  ASSERT_EQ(created.status, 201);
  std::string no = created.json()["orderNo"].get<std::string>();
  EXPECT_EQ(till.StockOf(tea), 10);  // nothing taken at checkout
  // Marks one of the two teas as already served, so that serving has only the remainder to
  // deliver.
  till.Exec("UPDATE t_pos_order_item SET served_qty=1 WHERE product_id=?", {std::to_string(tea)});

  HttpResult r = serve(no);
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.json()["items"][0]["servedQty"], 2);
  EXPECT_EQ(r.json()["items"][1]["servedQty"], 1);
  // Only the unserved part is taken: 2 ordered - 1 served = 1, so 10 becomes 9. Deducting the full
  // line would give 8.
  EXPECT_EQ(till.StockOf(tea), 9);
  EXPECT_EQ(till.StockOf(cake), 9);
  // Moves made at serving carry the unit cost and a reason but no operator.
  EXPECT_EQ(till.Text("SELECT group_concat(product_id || ' ' || qty_delta || ' ' || cost_minor || "
                      "' ' || reason || '|' || operator, ',') FROM "
                      "(SELECT * FROM t_pos_stock_move ORDER BY product_id)"),
            std::to_string(tea) + " -1 300 出餐|," + std::to_string(cake) + " -1 250 出餐|");

  // Serving again changes nothing.
  ASSERT_EQ(serve(no).status, 200);
  EXPECT_EQ(till.StockOf(tea), 9);
  EXPECT_EQ(till.Int("SELECT COUNT(*) FROM t_pos_stock_move"), 2);
}

TEST_F(HeldTest, ServeTwoLinesOfOneProduct) {
  Json body = Json::parse(R"({"hold":true,"items":[{"productId":")" + std::to_string(tea) +
                          R"(","qty":2},{"productId":")" + std::to_string(tea) + R"(","qty":1}]})");
  HttpResult created = till.Order(body);
  ASSERT_EQ(created.status, 201);
  HttpResult r = serve(created.json()["orderNo"].get<std::string>());
  ASSERT_EQ(r.status, 200) << r.body;
  // Served quantities are kept per line; matching by product alone would mix up the 2 and the 1.
  // It also shows that an order can be served while still unpaid.
  EXPECT_EQ(r.json()["items"][0]["servedQty"], 2);
  EXPECT_EQ(r.json()["items"][1]["servedQty"], 1);
}

TEST_F(HeldTest, ServeRefusesSettledStates) {
  std::string no = hold(tea, 1);
  for (const char* status : {"refunded", "void", "cancelled"}) {
    SCOPED_TRACE(status);
    // No WHERE is needed, since this is the only order in the database. Writing the status
    // directly reaches each state without going through a refund or cancellation.
    till.Exec("UPDATE t_pos_order SET status=?", {std::string(status)});
    HttpResult r = serve(no);
    EXPECT_EQ(r.status, 409);
    EXPECT_EQ(r.json(),
              (Json{{"code", "Conflict"}, {"message", "订单状态冲突: 当前状态不能出餐"}}));
  }
  EXPECT_EQ(serve("L20000101-0001").status, 404);
}

TEST_F(HeldTest, ReprintAnswersAccepted) {
  std::string no = hold(tea, 1);
  HttpResult r = till.Post("/pos/v1/orders/" + no + "/reprint", nullptr);
  // The answer is 202 because the request is only taken on here.
  EXPECT_EQ(r.status, 202);
  EXPECT_EQ(r.json()["orderNo"], no);
  EXPECT_EQ(till.Post("/pos/v1/orders/L20000101-0001/reprint", nullptr).status, 404);
}

// The background loop runs its first pass at start; a stored "abc" counts as 30 minutes, and a
// table's order is never cancelled.
TEST_F(HeldTest, ExpiryLoopCancelsStaleCounterOrders) {
  std::string counter = hold(tea, 1);
  std::string table = hold(tea, 1);
  // Both orders are equally old; the table name is the only difference between them.
  till.Exec("UPDATE t_pos_order SET table_name='A1' WHERE order_no=?", {table});
  till.Setting("hold_expire_minutes", "abc");
  // One second past 30 minutes, because an order of exactly that age is still kept. The clock and
  // the setting must be in place before the restart, or the first pass would find nothing to
  // cancel.
  srv.clock().Set(LocalTime(2026, 12, 20, 10, 30, 1));
  srv.Restart();
  till.Relogin();
  // The pass runs in the background, so the result is polled for. The assertion is fatal because
  // the checks below read what the cancellation wrote.
  ASSERT_TRUE(Eventually([&] {
    return till.Text("SELECT status FROM t_pos_order WHERE order_no=?", {counter}) == "cancelled";
  }));
  EXPECT_EQ(till.Text("SELECT voided_at || '|' || void_reason || '|' || void_operator FROM "
                      "t_pos_order WHERE order_no=?",
                      {counter}),
            "2026-12-20 10:30:01|挂单超时自动取消|system");
  EXPECT_EQ(till.Text("SELECT status FROM t_pos_order WHERE order_no=?", {table}), "held");
  // The 30 in the text shows the fallback used in place of the stored "abc".
  EXPECT_EQ(till.Text("SELECT action || '|' || order_no || '|' || detail || '|' || operator || '|' "
                      "|| created_at FROM t_pos_audit"),
            "cancel|" + counter + "|挂单超过 30 分钟未结算，自动取消|system|2026-12-20 10:30:01");
  // A cancelled order can be neither paid nor served.
  EXPECT_EQ(pay(counter).status, 409);
}

// The service on its own database: the hooks it calls and the cut-off of the cancellation.
class HeldServiceTest : public ::testing::Test {
 protected:
  // The database must be open before the services are built on it, and the order service needs the
  // catalog and the stock service. The hooks only record what they are given, the created one as
  // full copies that can be inspected later.
  void SetUp() override {
    auto db = store::Db::Open(tmp.str("pos.db"));
    ASSERT_TRUE(db) << db.error().text;
    db_ = std::move(*db);
    products = std::make_unique<catalog::Service>(*db_);
    stock = std::make_unique<stock::Service>(*db_, clock.clock());
    svc = std::make_unique<order::Service>(*db_, *products, clock.clock());
    svc->SetStock(stock.get());
    svc->OnCreated([this](const order::Order& o) { created.push_back(o); });
    svc->OnReprint([this](const order::Order& o) { reprinted.push_back(o.OrderNo); });
    catalog::ProductInput in;
    in.Name = "奶茶";
    in.Price = 13;
    auto p = products->Create(in);
    ASSERT_TRUE(p) << p.error().text;
    tea = p->ID;
  }
  order::Order sell(bool hold, std::string key = "") {
    order::CreateInput in;
    in.IdempotencyKey = std::move(key);
    in.Hold = hold;
    in.Items.push_back(order::ItemInput{{}, tea, 1, std::nullopt});
    auto o = svc->CreateWithStatus(in);
    // On failure the test is marked as failed and an empty order is returned, so the error is not
    // dereferenced as a result.
    EXPECT_TRUE(o) << o.error().text;
    return o ? o->order : order::Order{};
  }

  // Members are destroyed in reverse order, so the order service goes before the stock, catalog
  // and database it works on, and the directory goes last. Keep this order when adding members.
  TempDir tmp;
  FixedClock clock{LocalTime(2026, 12, 20, 10, 0, 0)};
  std::unique_ptr<store::Db> db_;
  std::unique_ptr<catalog::Service> products;
  std::unique_ptr<stock::Service> stock;
  std::unique_ptr<order::Service> svc;
  std::vector<order::Order> created;
  std::vector<std::string> reprinted;
  int64_t tea = 0;
};

TEST_F(HeldServiceTest, CreatedHookRunsForPaidSalesOnly) {
  order::Order paid = sell(false, "k");
  ASSERT_EQ(created.size(), 1u);
  EXPECT_EQ(created[0].OrderNo, paid.OrderNo);
  sell(false, "k");  // replay
  order::Order held = sell(true);
  // Neither the replayed key nor the held order ran the hook, so the count is still 1.
  EXPECT_EQ(created.size(), 1u);

  clock.Set(LocalTime(2026, 12, 21, 9, 0, 0));
  // Payment is what turns a held order into a sale, and so the hook runs now, a day after
  // creation.
  auto r = svc->Pay(held.OrderNo, {}, 0);
  ASSERT_TRUE(r) << r.error().text;
  ASSERT_EQ(created.size(), 2u);
  // The receipt learns the original business date; the stored order does not keep it.
  EXPECT_EQ(created[1].CrossDayFrom, "20261220");
  EXPECT_EQ(created[1].BizDate, "20261221");

  ASSERT_TRUE(svc->Reprint(paid.OrderNo));
  EXPECT_EQ(reprinted, std::vector<std::string>{paid.OrderNo});
  // A reprint goes to its own hook and must not count as a new sale.
  EXPECT_EQ(created.size(), 2u);
}

TEST_F(HeldServiceTest, CancellationCutOff) {
  order::Order held = sell(true);
  // At 10:30:00 the order is exactly 30 minutes old and is kept; the limit must be exceeded, as it
  // is at 10:30:01 below.
  auto none = svc->AutoCancelHeld(LocalTime(2026, 12, 20, 10, 30, 0), std::chrono::minutes(30));
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, 0);
  // A limit of 0 switches cancellation off: after eight hours nothing is cancelled. Read as an
  // age, it would cancel the order at once.
  auto off = svc->AutoCancelHeld(LocalTime(2026, 12, 20, 18, 0, 0), std::chrono::minutes(0));
  ASSERT_TRUE(off);
  EXPECT_EQ(*off, 0);
  auto one = svc->AutoCancelHeld(LocalTime(2026, 12, 20, 10, 30, 1), std::chrono::minutes(30));
  ASSERT_TRUE(one);
  EXPECT_EQ(*one, 1);
  auto got = svc->Get(held.OrderNo);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->Status, "cancelled");
  EXPECT_EQ(got->VoidOperator, "system");
}

// A maximum age longer than the clock reaches back finds nothing old enough; it must not wrap
// round into a cut-off that cancels every held order.
TEST_F(HeldServiceTest, HugeMaximumAgeCancelsNothing) {
  order::Order held = sell(true);
  clock.Set(LocalTime(2027, 12, 20, 10, 0, 0));
  // 200000000 minutes are about 380 years, more than the roughly 292 years a signed 64-bit count
  // of nanoseconds can span. The second value is the largest 64-bit integer and overflows on any
  // conversion to a finer unit.
  for (int64_t minutes : {int64_t{200000000}, int64_t{9223372036854775807}}) {
    SCOPED_TRACE(minutes);
    auto n = svc->AutoCancelHeld(clock.Now(), std::chrono::minutes(minutes));
    ASSERT_TRUE(n) << n.error().text;
    EXPECT_EQ(*n, 0);
  }
  setting::Service settings(*db_, clock.clock());
  // The same extreme value has to survive the way through the stored setting and the complete pass
  // as well.
  ASSERT_TRUE(settings.Set("hold_expire_minutes", "9223372036854775807"));
  Logger log(nullptr, nullptr, clock.clock());
  svc->ExpireHeldPass(settings.CurrentOr()->HoldExpireMinutes(), log);
  EXPECT_EQ(svc->Get(held.OrderNo)->Status, "held");
}

TEST_F(HeldServiceTest, ExpiryPassLogs) {
  sell(true);
  setting::Service settings(*db_, clock.clock());
  ASSERT_TRUE(settings.Set("hold_expire_minutes", "10"));
  std::FILE* out = std::tmpfile();
  ASSERT_NE(out, nullptr);
  Logger log(nullptr, out, clock.clock());
  svc->ExpireHeldPass(settings.CurrentOr()->HoldExpireMinutes(),
                      log);  // nothing old enough yet: no line
  // Ten minutes and one second after creation, just past the limit of 10 set above.
  clock.Set(LocalTime(2026, 12, 20, 10, 10, 1));
  svc->ExpireHeldPass(settings.CurrentOr()->HoldExpireMinutes(), log);
  std::fflush(out);
  // The log and the test share one stream; going from writing to reading needs the flush and the
  // return to the start.
  std::rewind(out);
  std::string text(4096, '\0');
  text.resize(std::fread(text.data(), 1, text.size(), out));
  std::fclose(out);
  // First and last match being equal means the message does not occur twice. That would also hold
  // if it were missing, so the next check requires it to be there.
  EXPECT_EQ(text.find("挂单超时自动取消"), text.rfind("挂单超时自动取消")) << text;
  EXPECT_NE(text.find("level=INFO msg=挂单超时自动取消 orders=1"), std::string::npos) << text;
}

}  // namespace
}  // namespace tillhop::testing

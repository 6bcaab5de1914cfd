// Refunds, voids and the loss book through a real server: partial and whole refunds, money back
// to points, stored value and cash, restock or waste, serving-time stock, refunds and voids at
// the same moment, the on-void hook and the shift's hand-over figures.
#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "catalog/catalog.h"
#include "order/order.h"
#include "stock/stock.h"
#include "support/auth_support.h"
#include "support/member_support.h"

namespace tillhop::testing {
namespace {

// Checks how money, stock and member cards go back when a sale is refunded or voided. Each test
// rings up orders through sell, sends them to the refund or void route, and compares the response
// with the refund, loss, stock move and member journal tables. The order's refund amount adds up
// over partial refunds, while each refund has a row of its own, so both are checked. VoidTest
// reuses the same fixture for whole-order voids, which differ from refunds in their stock rows and
// in leaving cards alone. Two tests send competing requests at once, and one calls the order
// service directly to watch its void hook.
std::string message(const HttpResult& r) { return r.json().value("message", ""); }

// Member 0 stands for no card, which is what cash entries send.
Json pay(const std::string& method, int64_t amount, int64_t member = 0) {
  return Json{{"method", method}, {"amountMinor", amount}, {"memberId", member}};
}

// The product id travels as text and the quantity as a number; RefusedRefunds shows that a
// quantity sent as text is refused.
Json line(int64_t product, int64_t qty) {
  return Json{{"productId", std::to_string(product)}, {"qty", qty}};
}

class RefundTest : public ::testing::Test {
 protected:
  // Rings up a sale and returns its number.
  std::string sell(const Json& body) {
    // Uses EXPECT because ASSERT needs a function returning void. After a failed sale the test
    // carries on with an empty order number, so look at the first failure in the output.
    HttpResult r = till.Order(body);
    EXPECT_EQ(r.status, 201) << r.body;
    return r.json().value("orderNo", "");
  }
  // With the default empty object the request names no items, which asks for everything not yet
  // refunded.
  HttpResult refund(const std::string& no, const Json& body = Json::object()) {
    return till.Post("/pos/v1/orders/" + no + "/refund", body);
  }
  HttpResult voidOrder(const std::string& no, const Json& body = Json::object()) {
    return till.Post("/pos/v1/orders/" + no + "/void", body);
  }
  // Repeated products stay separate entries rather than being added up, which
  // SeveralLinesOfOneProduct relies on. It is static so that lambdas can call it without capturing
  // the fixture.
  static Json items(std::initializer_list<std::pair<int64_t, int64_t>> pieces) {
    Json arr = Json::array();
    for (auto [product, qty] : pieces) arr.push_back(line(product, qty));
    return Json{{"items", arr}};
  }
  std::string rows(const std::string& sql) { return till.Text(sql); }

  TestServer srv;
  Till till{srv};
  // Sells at 900 with a cost of 300. The loss and stock move figures below are multiples of that
  // cost.
  int64_t tea = till.Product("奶茶", 900, 300);
};

// Two pieces are refunded one at a time. The order stays paid until the last piece is back, and
// refundAmountMinor is the running total: 900, then 1800.
TEST_F(RefundTest, PiecesThenTheRestThenNothing) {
  std::string no = sell(Till::Cart(tea, 2));
  HttpResult first = refund(no, items({{tea, 1}}));
  ASSERT_EQ(first.status, 200) << first.body;
  EXPECT_EQ(first.json()["status"], "paid");
  EXPECT_EQ(first.json()["refundAmountMinor"], 900);
  EXPECT_EQ(first.json()["items"][0]["refundedQty"], 1);
  EXPECT_EQ(first.json()["refundedAt"], "2026-12-20 10:00:00");
  HttpResult second = refund(no, items({{tea, 1}}));
  ASSERT_EQ(second.status, 200) << second.body;
  EXPECT_EQ(second.json()["status"], "refunded");
  EXPECT_EQ(second.json()["refundAmountMinor"], 1800);
  // A fully refunded order answers 409 for its state, not 400 for having no pieces left, so the
  // state is looked at before the quantities.
  HttpResult third = refund(no, items({{tea, 1}}));
  EXPECT_EQ(third.status, 409);
  EXPECT_EQ(third.json(),
            (Json{{"code", "Conflict"}, {"message", "订单状态冲突: 该订单已全额退款"}}));
  EXPECT_EQ(till.Int("SELECT COUNT(*) FROM t_pos_refund"), 2);
  // Each row holds its own 900, not the running total. With no refund setting or mode given, the
  // pieces count as waste.
  EXPECT_EQ(rows("SELECT group_concat(amount || ':' || kind || ':' || method || ':' || "
                 "refund_mode, '|') FROM t_pos_refund"),
            "900:refund:cash:waste_made|900:refund:cash:waste_made");
}

// Each refusal has to leave no refund row and no refunded amount, which is checked once after all
// the cases and the held order.
TEST_F(RefundTest, RefusedRefunds) {
  std::string no = sell(Till::Cart(tea, 2));
  int64_t other = till.Product("绿茶", 500);
  struct Case {
    std::string what;
    std::string target;
    std::string body;
    int status;
    std::string message;
  };
  auto at = [](const std::string& n) { return "/pos/v1/orders/" + n + "/refund"; };
  auto ask = [](int64_t product, int64_t qty) { return items({{product, qty}}).dump(); };
  // Asking for 3 of 2 and asking for 0 get the same message, as both fall outside 1 to 2. The
  // empty body for the unknown order is no error in itself; the 404 comes from the number.
  const std::vector<Case> cases = {
      {"too many", at(no), ask(tea, 3), 400, "参数不合法: 奶茶 最多还能退 2 件"},
      {"none", at(no), ask(tea, 0), 400, "参数不合法: 奶茶 最多还能退 2 件"},
      {"not sold", at(no), ask(other, 1), 400,
       "参数不合法: 订单里没有商品 " + std::to_string(other)},
      {"unknown order", at("L20261220-9999"), "", 404, "订单不存在"},
      {"not JSON", at(no), "{", 400, "请求体不是合法 JSON"},
      {"qty as text", at(no), R"({"items":[{"productId":"1","qty":"2"}]})", 400,
       "请求体不是合法 JSON"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Sends the body as raw text, since a Json value could not carry the broken input.
    HttpResult r = srv.client().Send("POST", c.target, c.body,
                                     c.body.empty() ? "" : "application/json", till.token());
    EXPECT_EQ(r.status, c.status) << r.body;
    EXPECT_EQ(message(r), c.message);
  }
  // A held order has not been paid, so there is no money to give back.
  std::string held = sell(Till::Cart(tea, 1, Json{{"hold", true}}));
  HttpResult h = refund(held);
  EXPECT_EQ(h.status, 409);
  EXPECT_EQ(message(h), "订单状态冲突: 只有已支付订单可以退款");
  EXPECT_EQ(till.Int("SELECT COUNT(*) FROM t_pos_refund"), 0);
  EXPECT_EQ(till.Int("SELECT SUM(refund_amount) FROM t_pos_order"), 0);

  // A cashier refunds only when the shop allows it; a manager always may.
  std::string cashier = CreateCashier(srv, till.token(), "cashier1", "135790");
  // The cashier sends the same request before and after the setting changes, so the permission
  // alone decides between 403 and 200.
  HttpResult refused = srv.client().Post(at(no), Json::object(), cashier);
  EXPECT_EQ(refused.status, 403);
  EXPECT_EQ(message(refused), "需要店长权限才能退款");
  till.Setting("perm_refund_cashier", "true");
  HttpResult allowed = srv.client().Post(at(no), Json::object(), cashier);
  EXPECT_EQ(allowed.status, 200) << allowed.body;
  EXPECT_EQ(rows("SELECT operator FROM t_pos_refund"), "cashier1");
}

// Two teas at 900 less 100 were paid with 1700. Refunding by item counts list prices, 1800, which
// is more than was paid and is refused. Refunding the whole order returns the 1700.
TEST_F(RefundTest, DiscountIsNotSpreadOverTheLines) {
  std::string no = sell(Till::Cart(tea, 2, Json{{"discountMinor", 100}}));
  HttpResult itemwise = refund(no, items({{tea, 2}}));
  EXPECT_EQ(itemwise.status, 400);
  EXPECT_EQ(message(itemwise), "参数不合法: 退款金额超过可退余额");
  HttpResult whole = refund(no);
  ASSERT_EQ(whole.status, 200) << whole.body;
  EXPECT_EQ(whole.json()["refundAmountMinor"], 1700);
  EXPECT_EQ(whole.json()["status"], "refunded");
  // What came back is no longer sold.
  EXPECT_EQ(whole.json()["items"][0]["refundedQty"], 2);
}

// One line per round at a table: pieces asked of one product are shared out over its lines.
TEST_F(RefundTest, SeveralLinesOfOneProduct) {
  till.Setting("refund_restock", "true");
  till.Track(tea, 10);
  // Built by hand because this order needs two lines of the same product, 2 pieces and 1 piece.
  std::string no = sell(Json{{"items", Json::array({line(tea, 2), line(tea, 1)})}});
  EXPECT_EQ(till.StockOf(tea), 7);
  HttpResult one = refund(no, items({{tea, 1}}));
  ASSERT_EQ(one.status, 200) << one.body;
  EXPECT_EQ(till.StockOf(tea), 8);  // one piece back, not one per line
  EXPECT_EQ(one.json()["refundAmountMinor"], 900);
  // Each entry alone would fit the 2 pieces left, but together they ask for 4. Entries for one
  // product have to be added up before the limit is checked.
  HttpResult too_many = refund(no, items({{tea, 2}, {tea, 2}}));
  EXPECT_EQ(too_many.status, 400);
  EXPECT_EQ(message(too_many), "参数不合法: 奶茶 最多还能退 2 件");
  // The same shape with 1 + 1 pieces fits exactly and closes the order across both lines.
  HttpResult rest = refund(no, items({{tea, 1}, {tea, 1}}));
  ASSERT_EQ(rest.status, 200) << rest.body;
  EXPECT_EQ(rest.json()["status"], "refunded");
  EXPECT_EQ(rest.json()["items"][0]["refundedQty"], 2);
  EXPECT_EQ(rest.json()["items"][1]["refundedQty"], 1);
  EXPECT_EQ(till.StockOf(tea), 10);
  // One piece from the first refund and two from the last; the refused one in between adds
  // nothing.
  EXPECT_EQ(till.Int("SELECT SUM(qty_delta) FROM t_pos_stock_move WHERE move_type='refund_cancel'"),
            3);
}

// Three teas sold from 10 leave 7. One refunded as unmade brings the count to 8, and the other two
// are written off.
TEST_F(RefundTest, RestockOrWaste) {
  till.Track(tea, 10);
  std::string no = sell(Till::Cart(tea, 3));
  // The setting says waste; the cashier's choice for this refund wins.
  HttpResult back =
      refund(no, Json{{"mode", "cancel_unmade"}, {"items", Json::array({line(tea, 1)})}});
  ASSERT_EQ(back.status, 200) << back.body;
  EXPECT_EQ(till.StockOf(tea), 8);
  EXPECT_EQ(rows("SELECT product_id || ':' || qty_delta || ':' || cost_minor || ':' || ref_id "
                 "FROM t_pos_stock_move WHERE move_type='refund_cancel'"),
            std::to_string(tea) + ":1:300:" + no);
  // A piece goes either back to stock or into the loss book, so the restocked one leaves no loss
  // row.
  EXPECT_EQ(till.Int("SELECT COUNT(*) FROM t_pos_loss"), 0);

  // No mode is given, so the shop's setting decides and both pieces are wasted at 2 × 300 = 600.
  HttpResult waste = refund(no, Json{{"reason", "打翻"}, {"items", Json::array({line(tea, 2)})}});
  ASSERT_EQ(waste.status, 200) << waste.body;
  EXPECT_EQ(till.StockOf(tea), 8);  // thrown away, not back on the shelf
  EXPECT_EQ(rows("SELECT product_id || ':' || qty || ':' || cost_minor || ':' || loss_type || ':' "
                 "|| ref_id || ':' || reason FROM t_pos_loss"),
            std::to_string(tea) + ":2:600:refund_waste:" + no + ":打翻");
  EXPECT_EQ(rows("SELECT group_concat(refund_mode || ':' || loss_cost, '|') FROM t_pos_refund"),
            "cancel_unmade:0|waste_made:600");

  HttpResult loss = till.Get("/pos/v1/loss");
  ASSERT_EQ(loss.status, 200);
  // Compares the raw text, so key order and the closing newline count as well.
  EXPECT_EQ(loss.body,
            "{\"groups\":[{\"costMinor\":600,\"count\":1,\"lossType\":\"refund_waste\","
            "\"qty\":2}]}\n");
}

// One set holds 1 tea and 2 cakes. Two sets take 2 teas and 4 cakes, and refunding one set returns
// 1 and 2, leaving 9 and 8.
TEST_F(RefundTest, BundleRestockSpreadsOverComponents) {
  till.Setting("refund_restock", "true");
  int64_t cake = till.Product("蛋糕", 800);
  int64_t set = till.Bundle("下午茶", 1500, {{tea, 1}, {cake, 2}});
  till.Track(tea, 10);
  till.Track(cake, 10);
  std::string no = sell(Till::Cart(set, 2));
  EXPECT_EQ(till.StockOf(cake), 6);
  HttpResult r = refund(no, items({{set, 1}}));
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(till.StockOf(tea), 9);
  EXPECT_EQ(till.StockOf(cake), 8);
}

// When stock is taken at serving, what a refund puts back depends on whether the order has been
// served.
TEST_F(RefundTest, RestockAtServingTime) {
  till.Setting("refund_restock", "true");
  till.Setting("stock_deduct_timing", "on_serve");
  till.Track(tea, 10);
  std::string unserved = sell(Till::Cart(tea, 2));
  ASSERT_EQ(refund(unserved).status, 200);
  EXPECT_EQ(till.StockOf(tea), 10);  // never taken, so nothing comes back
  // The moves still record the two refunded pieces for this order although the count on the shelf
  // stays at 10, so the two are checked separately.
  EXPECT_EQ(till.Int("SELECT SUM(qty_delta) FROM t_pos_stock_move WHERE move_type='refund_cancel' "
                     "AND ref_id=?",
                     {unserved}),
            2);

  std::string served = sell(Till::Cart(tea, 3));
  // Serving is what takes the three pieces. From here on refunds add to the count: 7, then 8, then
  // 10.
  ASSERT_EQ(till.Post("/pos/v1/orders/" + served + "/serve", nullptr).status, 200);
  EXPECT_EQ(till.StockOf(tea), 7);
  ASSERT_EQ(refund(served, items({{tea, 1}})).status, 200);
  EXPECT_EQ(till.StockOf(tea), 8);
  ASSERT_EQ(refund(served).status, 200);  // the rest after a partial refund
  EXPECT_EQ(till.StockOf(tea), 10);
}

// Four sold from 10 leave 6, and the first refund makes it 7. The second must return only the
// other 3; counting all four again would end at 11.
TEST_F(RefundTest, WholeRefundAfterAPartOneRestocksOnlyTheRest) {
  till.Setting("refund_restock", "true");
  till.Track(tea, 10);
  std::string no = sell(Till::Cart(tea, 4));
  ASSERT_EQ(refund(no, items({{tea, 1}})).status, 200);
  EXPECT_EQ(till.StockOf(tea), 7);
  HttpResult rest = refund(no);
  ASSERT_EQ(rest.status, 200) << rest.body;
  // The order's running total: 900 from the first refund plus 2700 now.
  EXPECT_EQ(rest.json()["refundAmountMinor"], 3600);
  EXPECT_EQ(till.StockOf(tea), 10);
  EXPECT_EQ(rest.json()["items"][0]["refundedQty"], 4);
}

TEST_F(RefundTest, PointsFirstThenBalanceThenCash) {
  int64_t mem = NewMember(till, "13800138000");
  TopUp(till, mem, 100);
  // Set without a journal row, so the consistency check at the end is told about these 5000
  // points.
  till.Exec("UPDATE t_pos_member SET points=5000 WHERE id=?", {mem});
  int64_t a = till.Product("甲", 1000);
  int64_t b = till.Product("乙", 1000);
  int64_t c = till.Product("丙", 1000);
  // Three products of equal price, so that each refund below covers exactly one payment. The
  // payments are listed with cash first, to show that the refund order does not follow the payment
  // order.
  std::string no = sell(Json{{"items", Json::array({line(a, 1), line(b, 1), line(c, 1)})},
                             {"payments", Json::array({pay("cash", 1000), pay("member", 1000, mem),
                                                       pay("points", 1000, mem)})}});
  Card after_sale = CardOf(till, mem);  // 9000 fen, 5000 - 1000 + 10 earned points
  EXPECT_EQ(after_sale.balance, 9000);
  EXPECT_EQ(after_sale.points, 4010);

  for (int64_t product : {a, b, c}) {
    ASSERT_EQ(refund(no, items({{product, 1}})).status, 200);
  }
  // The first refund goes to points, the second to the balance and the third to cash. The cash row
  // carries the member's id too.
  EXPECT_EQ(rows("SELECT group_concat(method || ':' || amount || ':' || member_id, '|') FROM "
                 "t_pos_refund"),
            "points:1000:" + std::to_string(mem) + "|member:1000:" + std::to_string(mem) +
                "|cash:1000:" + std::to_string(mem));
  Card card = CardOf(till, mem);
  EXPECT_EQ(card.balance, 10000);  // exactly what the balance paid came back to it
  EXPECT_EQ(card.points, 5010);    // the points taken came back; earned points stay
  // The spending total stays at 1000 even though the balance payment was returned.
  EXPECT_EQ(card.total_spent, 1000);
  ExpectJournalConsistent(till, mem, 5000);
}

// 999 × 50 / 100 is 499.5, cut to 499 points. Each third of the money is worth 499 × 333 / 999 =
// 166 points after cutting, and the last refund gives 499 - 332 = 167, so no point is lost to
// rounding.
TEST_F(RefundTest, PointsComeBackInProportionToWhatWasTaken) {
  till.Setting("points_per_yuan", "50");
  int64_t mem = NewMember(till, "13800138000");
  till.Exec("UPDATE t_pos_member SET points=1000 WHERE id=?", {mem});
  int64_t snack = till.Product("小食", 333);
  // 999 fen of points at 50 a yuan take 499 points.
  std::string no = sell(Json{{"items", Json::array({line(snack, 3)})},
                             {"payments", Json::array({pay("points", 999, mem)})}});
  EXPECT_EQ(CardOf(till, mem).points, 501);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(refund(no, items({{snack, 1}})).status, 200);
  EXPECT_EQ(rows("SELECT group_concat(amount, ',') FROM t_pos_member_txn WHERE "
                 "kind='points_refund'"),
            "166,166,167");  // the last refund returns the rest
  EXPECT_EQ(CardOf(till, mem).points, 1000);
}

TEST_F(RefundTest, EachCardGetsBackWhatItPaid) {
  int64_t x = NewMember(till, "13800138000");
  int64_t y = NewMember(till, "13900139000");
  TopUp(till, x, 10);
  TopUp(till, y, 10);
  till.Exec("UPDATE t_pos_member SET active=0 WHERE id=?", {x});  // switched off since
  std::string no = sell(Till::Cart(tea, 1));
  // Paid from two cards: rung up as a held order, paid later with both.
  std::string held = sell(Till::Cart(tea, 1, Json{{"hold", true}}));
  // The card has to be active to pay, so it is switched on for the payment and off again before
  // the refund.
  till.Exec("UPDATE t_pos_member SET active=1 WHERE id=?", {x});
  HttpResult paid =
      till.Post("/pos/v1/orders/" + held + "/pay",
                Json{{"payments", Json::array({pay("member", 400, x), pay("member", 500, y)})}});
  ASSERT_EQ(paid.status, 200) << paid.body;
  till.Exec("UPDATE t_pos_member SET active=0 WHERE id=?", {x});
  // A single refund splits over both cards, 400 and 500. Being switched off does not keep the
  // first card from getting its money back.
  ASSERT_EQ(refund(held).status, 200);
  EXPECT_EQ(CardOf(till, x).balance, 1000);
  EXPECT_EQ(CardOf(till, y).balance, 1000);
  ExpectJournalConsistent(till, x);
  ExpectJournalConsistent(till, y);
  ASSERT_EQ(refund(no).status, 200);  // a cash sale touches no card
  // One refund row for each card; the cash refund adds none.
  EXPECT_EQ(till.Int("SELECT COUNT(*) FROM t_pos_member_txn WHERE kind='refund'"), 2);
}

TEST_F(RefundTest, LossBookWindow) {
  // Inserts rows directly because each needs its own created_at, while sales through the server
  // take the time from its clock.
  auto loss = [&](const std::string& type, int64_t qty, int64_t cost, const std::string& at) {
    till.Exec(
        "INSERT INTO t_pos_loss(product_id, qty, cost_minor, loss_type, created_at) "
        "VALUES('1', ?, ?, ?, ?)",
        {qty, cost, type, at});
  };
  // The rows sit on both sides of the month's edges, one second apart, so a limit that is off by a
  // moment moves a row into the wrong window.
  loss("void_waste", 1, 100, "2023-12-31 23:59:59");
  loss("void_waste", 2, 200, "2024-01-01 00:00:00");
  loss("refund_waste", 3, 300, "2024-01-15 12:00:00");
  loss("refund_waste", 4, 400, "2024-01-31 23:59:59");
  loss("gift", 5, 500, "2024-02-01 00:00:00");
  struct Case {
    std::string query;
    std::string groups;
  };
  // Builds one group as exact text, because the whole response body is compared and the key order
  // matters.
  auto g = [](int64_t cost, int64_t n, const std::string& type, int64_t qty) {
    return "{\"costMinor\":" + std::to_string(cost) + ",\"count\":" + std::to_string(n) +
           ",\"lossType\":\"" + type + "\",\"qty\":" + std::to_string(qty) + "}";
  };
  // Both dates include their whole day: a row at 23:59:59 on the to date counts. January gives 300
  // + 400 = 700 over two refund_waste rows. A missing date leaves that side open, groups come in
  // order of type, and an empty window gives an empty list.
  const std::vector<Case> cases = {
      {"?from=2024-01-01&to=2024-01-31",
       g(700, 2, "refund_waste", 7) + "," + g(200, 1, "void_waste", 2)},
      {"", g(500, 1, "gift", 5) + "," + g(700, 2, "refund_waste", 7) + "," +
               g(300, 2, "void_waste", 3)},
      {"?from=2024-02-01", g(500, 1, "gift", 5)},
      {"?to=2023-12-31", g(100, 1, "void_waste", 1)},
      {"?from=2025-01-01", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    HttpResult r = till.Get("/pos/v1/loss" + c.query);
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "{\"groups\":[" + c.groups + "]}\n");
  }
}

// Eight tills refunding one order at once: refunds never pass what was paid, stock comes back
// once per piece and the order is refunded once.
TEST_F(RefundTest, EightTillsRefundOneOrder) {
  till.Setting("refund_restock", "true");
  till.Track(tea, 8);
  std::string pieces = sell(Till::Cart(tea, 8));
  std::string whole = sell(Till::Cart(tea, 8, Json{{"idempotencyKey", "w"}}));
  // Puts the count at 0 after both sales, so that only refunds change it from here.
  till.Track(tea, 0);
  for (const auto& [no, body] : std::vector<std::pair<std::string, Json>>{
           {pieces, items({{tea, 3}})}, {whole, Json::object()}}) {
    SCOPED_TRACE(no);
    // Taken again for each order, because the first round has already put pieces back.
    int64_t stock_before = till.StockOf(tea);
    std::mutex mu;
    std::map<int, int> statuses;
    // The counts are read below without the lock, which relies on Together returning only when all
    // clients are done.
    Together(srv, 8, [&](int, Client& c) {
      HttpResult r = c.Post("/pos/v1/orders/" + no + "/refund", body, till.token());
      std::lock_guard lock(mu);
      ++statuses[r.status];
    });
    int64_t refunded = till.Int(
        "SELECT COALESCE(SUM(amount), 0) FROM t_pos_refund WHERE "
        "order_no=?",
        {no});
    int64_t pieces_back = till.Int(
        "SELECT COALESCE(SUM(refunded_qty), 0) FROM t_pos_order_item o JOIN "
        "t_pos_order r ON r.id=o.order_id WHERE r.order_no=?",
        {no});
    // Eight pieces at 900 is 7200. Money, refunded pieces, shelf count and stock moves must all
    // tell the same story, whichever tills won.
    EXPECT_LE(refunded, 7200);
    EXPECT_EQ(refunded, pieces_back * 900);
    EXPECT_EQ(till.StockOf(tea) - stock_before, pieces_back);
    int64_t moves = till.Int(
        "SELECT COALESCE(SUM(qty_delta), 0) FROM t_pos_stock_move WHERE move_type='refund_cancel' "
        "AND ref_id=?",
        {no});
    EXPECT_EQ(moves, pieces_back);
    if (no == whole) {
      // One till refunds everything and the other seven find the order already refunded, hence
      // 409. In the partial round the order is still paid, so the losers get 400 for asking too
      // many pieces.
      EXPECT_EQ(statuses[200], 1);
      EXPECT_EQ(statuses[409], 7);
      EXPECT_EQ(refunded, 7200);
    } else {
      EXPECT_EQ(statuses[200], 2);  // 3 + 3 pieces; 2 left is too few for a third
      EXPECT_EQ(statuses[400], 6);
      EXPECT_EQ(refunded, 5400);
    }
  }
  EXPECT_EQ(till.Text("SELECT status FROM t_pos_order WHERE order_no=?", {whole}), "refunded");
}

TEST_F(RefundTest, RefundsAndVoidsAtTheSameMoment) {
  std::string no = sell(Till::Cart(tea, 2));
  std::mutex mu;
  std::map<int, int> statuses;
  // Four clients void and four refund, and any of them may win.
  Together(srv, 8, [&](int i, Client& c) {
    std::string what = i % 2 ? "/refund" : "/void";
    HttpResult r = c.Post("/pos/v1/orders/" + no + what, Json::object(), till.token());
    std::lock_guard lock(mu);
    ++statuses[r.status];
  });
  EXPECT_EQ(statuses, (std::map<int, int>{{200, 1}, {409, 7}}));
  // Holds whichever side wins, since a void writes a t_pos_refund row too and both set the order's
  // refunded amount to 1800.
  EXPECT_EQ(till.Int("SELECT COUNT(*) FROM t_pos_refund"), 1);
  EXPECT_EQ(till.Int("SELECT refund_amount FROM t_pos_order"), 1800);
}

// Adds nothing to the fixture; it only gives the void tests a suite name of their own.
class VoidTest : public RefundTest {};

TEST_F(VoidTest, PaidOrderIsVoidedOnce) {
  int64_t dish = till.Product("炒饭", 1230, 500);
  int64_t shift = till.OpenShift();
  std::string no = sell(Till::Cart(dish, 1));
  HttpResult r = voidOrder(no, Json{{"reason", "点错了"}});
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.json()["status"], "void");
  EXPECT_EQ(r.json()["refundAmountMinor"], 1230);
  EXPECT_EQ(r.json()["voidedAt"], "2026-12-20 10:00:00");
  EXPECT_EQ(r.json()["voidReason"], "点错了");
  // A void is booked in the refund table under its own kind, with a prefix before the reason. Its
  // loss_cost is 0 although the dish costs 500; a void's waste is booked in t_pos_loss, as
  // RestockOrVoidWaste shows.
  EXPECT_EQ(rows("SELECT amount || ':' || kind || ':' || reason || ':' || shift_id || ':' || "
                 "order_biz_date || ':' || method || ':' || refund_mode || ':' || loss_cost FROM "
                 "t_pos_refund"),
            "1230:void:作废：点错了:" + std::to_string(shift) + ":20261220:cash:waste_made:0");
  // The audit row keeps the reason without the prefix, and its product id is empty because a void
  // concerns the whole order.
  EXPECT_EQ(rows("SELECT action || ':' || order_no || ':' || product_id || ':' || detail || ':' || "
                 "operator FROM t_pos_audit WHERE action='void'"),
            "void:" + no + "::点错了:店长");
  EXPECT_EQ(rows("SELECT void_operator FROM t_pos_order"), "店长");

  HttpResult again = voidOrder(no);
  EXPECT_EQ(again.status, 409);
  EXPECT_EQ(message(again), "订单状态冲突: 该订单已作废");
  // A voided order is no longer paid, so it cannot be refunded as well and the money goes back
  // only once.
  HttpResult refund_after = refund(no);
  EXPECT_EQ(message(refund_after), "订单状态冲突: 只有已支付订单可以退款");
}

TEST_F(VoidTest, Refusals) {
  // This order is still paid after a partial refund, so the paid check alone would let the void
  // through. It needs its own refusal, or the 900 would be returned twice.
  std::string part = sell(Till::Cart(tea, 2));
  ASSERT_EQ(refund(part, items({{tea, 1}})).status, 200);
  std::string whole = sell(Till::Cart(tea, 1));
  ASSERT_EQ(refund(whole).status, 200);
  std::string held = sell(Till::Cart(tea, 1, Json{{"hold", true}}));
  struct Case {
    std::string no;
    std::string message;
  };
  for (const Case& c : std::vector<Case>{{part, "订单状态冲突: 已退款订单请用退款，不要作废"},
                                         {whole, "订单状态冲突: 只有已支付订单可以作废"},
                                         {held, "订单状态冲突: 只有已支付订单可以作废"}}) {
    SCOPED_TRACE(c.no);
    HttpResult r = voidOrder(c.no);
    EXPECT_EQ(r.status, 409);
    EXPECT_EQ(message(r), c.message);
  }
  EXPECT_EQ(voidOrder("L20261220-9999").status, 404);
  // This order would be refused with 409 anyway; the 400 shows that the body is read before the
  // order's state is judged.
  EXPECT_EQ(
      srv.client()
          .Send("POST", "/pos/v1/orders/" + part + "/void", "[", "application/json", till.token())
          .status,
      400);
  EXPECT_EQ(till.Int("SELECT COUNT(*) FROM t_pos_refund WHERE kind='void'"), 0);

  std::string paid = sell(Till::Cart(tea, 1));
  std::string cashier = CreateCashier(srv, till.token(), "cashier1", "135790");
  HttpResult no_perm = srv.client().Post("/pos/v1/orders/" + paid + "/void", nullptr, cashier);
  EXPECT_EQ(no_perm.status, 403);
  EXPECT_EQ(message(no_perm), "需要店长权限才能作废");
  // Here the permission is switched on with 1, while the refund test uses true; both work.
  till.Setting("perm_void_cashier", "1");
  EXPECT_EQ(srv.client().Post("/pos/v1/orders/" + paid + "/void", nullptr, cashier).status, 200);
}

TEST_F(VoidTest, RestockOrVoidWaste) {
  int64_t cake = till.Product("蛋糕", 800, 250);
  int64_t set = till.Bundle("下午茶", 1500, {{tea, 1}, {cake, 2}});
  till.Track(tea, 10);
  till.Track(cake, 10);
  // Takes 2 teas plus one set of 1 tea and 2 cakes, leaving 7 teas and 8 cakes. As waste, none of
  // it returns.
  std::string wasted = sell(Json{{"items", Json::array({line(tea, 2), line(set, 1)})}});
  ASSERT_EQ(voidOrder(wasted, Json{{"reason", "重复"}}).status, 200);
  EXPECT_EQ(till.StockOf(tea), 7);
  // Waste is booked for each order line, not for each component: the teas cost 2 × 300 = 600, and
  // the set appears as itself with cost 0.
  EXPECT_EQ(rows("SELECT group_concat(product_id || ':' || qty || ':' || cost_minor || ':' || "
                 "loss_type || ':' || reason, '|') FROM t_pos_loss"),
            std::to_string(tea) + ":2:600:void_waste:重复|" + std::to_string(set) +
                ":1:0:void_waste:重复");

  till.Setting("refund_restock", "true");
  // The same cart again, now with restocking on. Stock falls to 4 and 6, and the void brings back
  // both the teas and the set's components, to 7 and 8.
  std::string back = sell(Json{{"items", Json::array({line(tea, 2), line(set, 1)})}});
  EXPECT_EQ(till.StockOf(tea), 4);
  EXPECT_EQ(till.StockOf(cake), 6);
  ASSERT_EQ(voidOrder(back).status, 200);
  EXPECT_EQ(till.StockOf(tea), 7);
  EXPECT_EQ(till.StockOf(cake), 8);
  EXPECT_EQ(till.Int("SELECT COUNT(*) FROM t_pos_loss WHERE ref_id=?", {back}), 0);
  // Unlike a refund, which writes refund_cancel rows, restocking by a void leaves no row of
  // another type than sale.
  EXPECT_EQ(till.Int("SELECT COUNT(*) FROM t_pos_stock_move WHERE ref_id=? AND "
                     "move_type<>'sale'",
                     {back}),
            0);

  till.Setting("stock_deduct_timing", "on_serve");
  std::string unserved = sell(Till::Cart(tea, 2));
  ASSERT_EQ(voidOrder(unserved).status, 200);
  EXPECT_EQ(till.StockOf(tea), 7);  // never served, never taken, nothing back
}

TEST_F(VoidTest, MembersAreLeftAlone) {
  int64_t mem = NewMember(till, "13800138000");
  TopUp(till, mem, 20);
  std::string no =
      sell(Till::Cart(tea, 1, Json{{"payments", Json::array({pay("member", 900, mem)})}}));
  Card before = CardOf(till, mem);
  ASSERT_EQ(voidOrder(no).status, 200);
  // The snapshot is taken after the sale. Equality means the void neither returned the 900 nor
  // took back the points earned, and wrote no journal row.
  EXPECT_EQ(CardOf(till, mem), before);
}

// Builds the services on the till's own database instead of going through HTTP, because the hook
// is a C++ callback that the test has to register itself.
TEST_F(VoidTest, HookRunsAfterTheCommitOnly) {
  catalog::Service products(till.db());
  stock::Service stocks(till.db(), srv.clock().clock());
  order::Service svc(till.db(), products, srv.clock().clock());
  svc.SetStock(&stocks);
  std::vector<order::Order> voided;
  svc.OnVoid([&](const order::Order& o) { voided.push_back(o); });
  std::string no = sell(Till::Cart(tea, 1));
  auto v = svc.Void(no, "错单", "店长");
  ASSERT_TRUE(v) << v.error().text;
  // Has to stop the test on failure, since the next lines read the first element.
  ASSERT_EQ(voided.size(), 1u);
  EXPECT_EQ(voided[0].Status, "void");
  EXPECT_EQ(voided[0].VoidReason, "错单");
  // The second void is refused, so the hook must not run again. Code hanging on it can count on
  // one call for each void that succeeds.
  EXPECT_FALSE(svc.Void(no, "again", "店长"));
  EXPECT_EQ(voided.size(), 1u);
}

// The hand-over figures: float 20,000, cash 35,000, a refund of 1,500 and a void of 2,000 of the
// shift's orders leave 51,500 in the drawer.
TEST_F(VoidTest, ShiftSummaryCountsRefundsAndVoids) {
  // Opened by request rather than with till.OpenShift, because the test needs a known float of
  // 20000.
  HttpResult opened =
      till.Post("/pos/v1/shifts/open", Json{{"openingCashMinor", 20000}, {"staffName", "早班"}});
  ASSERT_EQ(opened.status, 200) << opened.body;
  int64_t shift = opened.json()["id"];
  int64_t big = till.Product("大单", 31500);
  int64_t mid = till.Product("中单", 2000);
  int64_t small = till.Product("小单", 1500);
  // The three cash sales add up to 31500 + 2000 + 1500 = 35000.
  sell(Till::Cart(big, 1));
  std::string voided = sell(Till::Cart(mid, 1));
  std::string refunded = sell(Till::Cart(small, 1));
  ASSERT_EQ(refund(refunded).status, 200);
  ASSERT_EQ(voidOrder(voided).status, 200);
  // The drawer is counted at 51000 against the expected 51500, so the difference is negative: 500
  // short.
  HttpResult closed = till.Post("/pos/v1/shifts/" + std::to_string(shift) + "/close",
                                Json{{"actualCashMinor", 51000}});
  ASSERT_EQ(closed.status, 200) << closed.body;
  Json s = closed.json();
  EXPECT_EQ(s["expectedCashMinor"], 51500);
  EXPECT_EQ(s["differenceMinor"], -500);
  EXPECT_EQ(s["summary"]["refundTotalMinor"], 1500);
  EXPECT_EQ(s["summary"]["voidTotalMinor"], 2000);
  // The refunded order still counts as a sale, next to the big one.
  EXPECT_EQ(s["summary"]["orderCount"], 2);  // the voided order is no sale
  // This figure is the cash taken before refunds and voids; the expected cash subtracts them:
  // 20000 + 35000 - 1500 - 2000.
  EXPECT_EQ(s["summary"]["cashNetMinor"], 35000);
}

}  // namespace
}  // namespace tillhop::testing

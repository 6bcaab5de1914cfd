// Ringing up sales through the real server: pricing, discounts, round-off, payments, held
// orders, overrides, bundles, cost snapshots, stock and the shift link.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/auth_support.h"
#include "support/order_support.h"

namespace tillhop::testing {
namespace {

// These tests post carts to a fresh server as the signed-in manager, check the JSON answer, and
// then read the stored rows with SQL to confirm what was or was not written. The usual product
// costs 1300 with a unit cost of 400, and the expected sums below follow from that. Refusals are
// checked twice, by their exact message and by the order or payment counts staying put. Settings
// are changed through the till between sales, and the next sale already follows the new value.
class CreateTest : public ::testing::Test {
 protected:
  int64_t orders() { return till.Int("SELECT COUNT(*) FROM t_pos_order"); }
  int64_t payments() { return till.Int("SELECT COUNT(*) FROM t_pos_payment"); }
  // A missing message becomes an empty string, so the comparison fails with a readable difference
  // instead of an exception.
  static std::string message(const HttpResult& r) { return r.json().value("message", ""); }

  TestServer srv;
  Till till{srv};
  int64_t tea = till.Product("奶茶", 1300, 400, "饮品");
};

TEST_F(CreateTest, ItemsOnlyIsPaidInCashExactly) {
  HttpResult r = till.Order(Till::Cart(tea, 2));
  ASSERT_EQ(r.status, 201) << r.body;
  Json o = r.json();
  EXPECT_EQ(o["status"], "paid");
  EXPECT_EQ(o["totalMinor"], 2600);
  EXPECT_EQ(o["payableMinor"], 2600);
  // With no payments in the request, the whole payable amount is booked as one cash payment: 2 x
  // 1300 = 2600, with no change.
  EXPECT_EQ(o["cashMinor"], 2600);
  EXPECT_EQ(o["changeMinor"], 0);
  EXPECT_EQ(o["payments"], Json::parse(R"([{"method":"cash","amountMinor":2600}])"));
  EXPECT_EQ(o["items"][0]["category"], "饮品");  // fresh lines carry it for the kitchen
  EXPECT_EQ(till.Text("SELECT method || ':' || amount FROM t_pos_payment"), "cash:2600");
  // The line stores the cost of one unit, so it stays 400 although two were sold.
  EXPECT_EQ(till.Int("SELECT cost_minor FROM t_pos_order_item"), 400);
  // The sale's receipt is queued after the commit.
  EXPECT_EQ(till.Int("SELECT COUNT(*) FROM t_pos_print_job WHERE target='front'"), 1);
}

TEST_F(CreateTest, ReplayedKeyAnswersTheStoredOrderAndStoresNothing) {
  HttpResult first = till.Order(Till::Cart(tea, 2, Json{{"idempotencyKey", "k-1"}}));
  ASSERT_EQ(first.status, 201) << first.body;
  // A replay with another cart still answers the first sale.
  HttpResult again = till.Order(Till::Cart(tea, 5, Json{{"idempotencyKey", "k-1"}}));
  ASSERT_EQ(again.status, 200) << again.body;
  EXPECT_EQ(again.json()["orderNo"], first.json()["orderNo"]);
  EXPECT_EQ(again.json()["totalMinor"], 2600);
  EXPECT_EQ(again.json()["payments"].size(), 1u);
  EXPECT_EQ(orders(), 1);
  EXPECT_EQ(payments(), 1);

  // The cart is checked before the key can answer: even a known key gets 400 when the items are
  // empty.
  HttpResult empty = till.Order(Json{{"idempotencyKey", "k-1"}, {"items", Json::array()}});
  EXPECT_EQ(empty.status, 400);
  EXPECT_EQ(message(empty), "参数不合法: 购物车为空");
}

TEST_F(CreateTest, RoundOffModes) {
  struct Case {
    std::string mode;
    int64_t price;
    int64_t round_off;
  };
  // "yuan" drops everything below 100, so 1299 loses 99 and 1200 is due; "jiao" drops everything
  // below 10, so 1234 loses 4 and 1230 is due. Rounding only goes down. Mode names are
  // case-sensitive, and "Yuan" behaves like "none".
  const std::vector<Case> cases = {
      {"yuan", 1299, 99}, {"jiao", 1230, 0}, {"jiao", 1234, 4},
      {"yuan", 1234, 34}, {"none", 1234, 0}, {"Yuan", 1234, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode + " " + std::to_string(c.price));
    till.Setting("round_mode", c.mode);
    int64_t p = till.Product("称重 " + std::to_string(c.price), c.price);
    HttpResult r = till.Order(Till::Cart(p, 1));
    ASSERT_EQ(r.status, 201) << r.body;
    EXPECT_EQ(r.json()["roundOffMinor"], c.round_off);
    EXPECT_EQ(r.json()["payableMinor"], c.price - c.round_off);
    // The default cash payment uses the amount after rounding, otherwise it would not match the
    // payable sum.
    EXPECT_EQ(r.json()["payments"][0]["amountMinor"], c.price - c.round_off);
  }
}

TEST_F(CreateTest, SplitPaymentWithChange) {
  Json pays = Json::parse(
      R"([{"method":"cash","amountMinor":1000},{"method":"wechat","amountMinor":300}])");
  HttpResult r = till.Order(Till::Cart(tea, 1, Json{{"payments", pays}, {"cashMinor", 2000}}));
  ASSERT_EQ(r.status, 201) << r.body;
  EXPECT_EQ(r.json()["cashMinor"], 2000);
  // Change is counted against the cash part alone: 2000 tendered - 1000 cash = 1000. Measured
  // against the full 1300 it would wrongly be 700.
  EXPECT_EQ(r.json()["changeMinor"], 1000);
  EXPECT_EQ(r.json()["payments"], pays);

  // Cash tendered with no cash payment at all is recorded as tendered and given back.
  HttpResult wallet = till.Order(
      Till::Cart(tea, 1,
                 Json{{"payments", Json::parse(R"([{"method":"wechat","amountMinor":1300}])")},
                      {"cashMinor", 500}}));
  ASSERT_EQ(wallet.status, 201) << wallet.body;
  EXPECT_EQ(wallet.json()["cashMinor"], 500);
  EXPECT_EQ(wallet.json()["changeMinor"], 500);
}

TEST_F(CreateTest, RefusedPaymentsStoreNothing) {
  struct Case {
    const char* name;
    Json extra;
    std::string message;
  };
  // Each case breaks one rule and keeps the rest valid, so that the expected message is the one
  // reached. "cash short" adds up to 1300 but tenders 900 for a cash part of 1000; "zero amount"
  // also adds up to 1300, so only its zero row can be refused. The discount of 1301 is one above
  // the total.
  const std::vector<Case> cases = {
      {"cash short",
       Json{{"payments", Json::parse(R"([{"method":"cash","amountMinor":1000},
                                         {"method":"wechat","amountMinor":300}])")},
            {"cashMinor", 900}},
       "参数不合法: 实收金额不足"},
      {"sum mismatch", Json{{"payments", Json::parse(R"([{"method":"cash","amountMinor":1299}])")}},
       "参数不合法: 支付合计 1299 分与应收 1300 分不一致"},
      {"unknown method",
       Json{{"payments", Json::parse(R"([{"method":"bitcoin","amountMinor":1300}])")}},
       "参数不合法: 不支持的支付方式：bitcoin"},
      {"member without member",
       Json{{"payments", Json::parse(R"([{"method":"points","amountMinor":1300}])")}},
       "参数不合法: 会员支付缺少会员"},
      {"zero amount", Json{{"payments", Json::parse(R"([{"method":"cash","amountMinor":0},
                                         {"method":"cash","amountMinor":1300}])")}},
       "参数不合法: 支付金额必须大于 0"},
      {"no such member card",
       Json{{"payments", Json::parse(R"([{"method":"member","amountMinor":1300,"memberId":7}])")}},
       "参数不合法: 会员不存在"},
      {"discount negative", Json{{"discountMinor", -1}}, "参数不合法: 优惠不能为负"},
      {"discount above total", Json{{"discountMinor", 1301}}, "参数不合法: 优惠不能大于合计"},
      {"payments with hold",
       Json{{"hold", true}, {"payments", Json::parse(R"([{"method":"cash","amountMinor":1300}])")}},
       "参数不合法: 挂单不能同时收款"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HttpResult r = till.Order(Till::Cart(tea, 1, c.extra));
    EXPECT_EQ(r.status, 400) << r.body;
    // The whole body is compared, so an extra field in an error answer fails the test too.
    EXPECT_EQ(r.json(), (Json{{"code", "Bad Request"}, {"message", c.message}}));
  }
  // Checked once after the loop: a row left behind by any of the cases would show here.
  EXPECT_EQ(orders(), 0);
  EXPECT_EQ(payments(), 0);
}

TEST_F(CreateTest, RefusedCarts) {
  int64_t gone = till.Product("旧品", 800);
  // The product keeps its id but is off sale, which gives a message with its name, unlike the
  // unknown id 99999.
  till.Deactivate(gone);
  struct Case {
    const char* name;
    std::string body;
    int status;
    std::string message;
  };
  const std::string t = std::to_string(tea);
  // Bodies are raw text because some of them are not JSON at all. The quantity 7000000000000000000
  // still fits a signed 64-bit integer, so it parses; only multiplying it by the price of 1300
  // overflows, and that must be refused rather than wrap. A quantity sent as text gets the same
  // answer as broken JSON. The bad product number is the one refusal here about a value that lacks
  // the common prefix.
  const std::vector<Case> cases = {
      {"no lines", R"({})", 400, "参数不合法: 购物车为空"},
      {"qty 0", R"({"items":[{"productId":")" + t + R"(","qty":0}]})", 400,
       "参数不合法: 数量必须大于 0"},
      {"unknown product", R"({"items":[{"productId":"99999","qty":1}]})", 400,
       "参数不合法: 商品不存在或已下架"},
      {"inactive", R"({"items":[{"productId":")" + std::to_string(gone) + R"(","qty":1}]})", 400,
       "参数不合法: 商品已下架：旧品"},
      {"id not a number", R"({"items":[{"productId":"12a","qty":1}]})", 400, "商品编号不合法"},
      {"override 0", R"({"items":[{"productId":")" + t + R"(","qty":1,"priceMinor":0}]})", 400,
       "参数不合法: 改价必须大于 0"},
      {"amount out of range",
       R"({"items":[{"productId":")" + t + R"(","qty":7000000000000000000}]})", 400,
       "参数不合法: 金额超出范围"},
      {"not JSON", R"({"items":)", 400, "请求体不是合法 JSON"},
      {"empty body", "", 400, "请求体不是合法 JSON"},
      {"qty as text", R"({"items":[{"productId":")" + t + R"(","qty":"1"}]})", 400,
       "请求体不是合法 JSON"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HttpResult r =
        srv.client().Send("POST", "/pos/v1/orders", c.body, "application/json", till.token());
    EXPECT_EQ(r.status, c.status) << r.body;
    EXPECT_EQ(message(r), c.message);
  }
  EXPECT_EQ(orders(), 0);
}

TEST_F(CreateTest, HeldOrderWithoutPayments) {
  HttpResult r = till.Order(Till::Cart(tea, 1, Json{{"hold", true}}));
  ASSERT_EQ(r.status, 201) << r.body;
  EXPECT_EQ(r.json()["status"], "held");
  EXPECT_EQ(r.json()["payments"], Json::array());
  EXPECT_EQ(payments(), 0);
  // Nothing has been received yet, so both cash columns stay 0 until the order is paid.
  EXPECT_EQ(till.Int("SELECT cash_amount + change_amount FROM t_pos_order"), 0);
  EXPECT_EQ(till.Text("SELECT held_at FROM t_pos_order"), "2026-12-20 10:00:00");
  EXPECT_EQ(till.Text("SELECT status FROM t_pos_order"), "held");
}

TEST_F(CreateTest, PriceOverrides) {
  Json body = Json::parse(R"({"items":[
      {"productId":")" + std::to_string(tea) +
                          R"(","qty":1,"priceMinor":1300},
      {"productId":")" + std::to_string(tea) +
                          R"(","qty":2,"priceMinor":1000}]})");
  HttpResult r = till.Order(body);
  ASSERT_EQ(r.status, 201) << r.body;
  // 1 x 1300 + 2 x 1000 = 3300; the second line is charged at its overridden price.
  EXPECT_EQ(r.json()["totalMinor"], 3300);
  // Sending the list price is not recorded as an override: the first line keeps flag 0. Both lines
  // keep the original 1300. The inner query fixes the order in which the rows are joined.
  EXPECT_EQ(till.Text("SELECT group_concat(price_overridden || '/' || original_price, ' ') "
                      "FROM (SELECT * FROM t_pos_order_item ORDER BY id)"),
            "0/1300 1/1300");
  // Only the line whose price really changed leaves an audit row.
  EXPECT_EQ(till.Int("SELECT COUNT(*) FROM t_pos_audit WHERE action='price_override'"), 1);
  EXPECT_EQ(till.Text("SELECT detail || ' ' || operator || ' ' || product_id FROM t_pos_audit"),
            "1300->1000 店长 " + std::to_string(tea));
}

TEST_F(CreateTest, CashierPermissions) {
  // The returned token is passed to Order below in place of the manager's own.
  std::string cashier = CreateCashier(srv, till.token(), "cashier1", "135790");
  Json discount = Till::Cart(tea, 1, Json{{"discountMinor", 100}});
  Json same_price = Json::parse(R"({"items":[{"productId":")" + std::to_string(tea) +
                                R"(","qty":1,"priceMinor":1300}]})");

  HttpResult r = till.Order(discount, cashier);
  EXPECT_EQ(r.status, 403);
  EXPECT_EQ(r.json(), (Json{{"code", "Forbidden"}, {"message", "需要店长权限才能打折"}}));
  // Any price sent counts as a change of price, also the list price.
  r = till.Order(same_price, cashier);
  EXPECT_EQ(r.status, 403);
  EXPECT_EQ(message(r), "需要店长权限才能改价");
  EXPECT_EQ(orders(), 0);

  till.Setting("perm_discount_cashier", "true");
  // Here "1" grants the permission just as "true" does; stock_block_when_short, by contrast, takes
  // only "true".
  till.Setting("perm_change_price_cashier", "1");
  EXPECT_EQ(till.Order(discount, cashier).status, 201);
  EXPECT_EQ(till.Order(same_price, cashier).status, 201);
}

TEST_F(CreateTest, ShiftLink) {
  ASSERT_EQ(till.Order(Till::Cart(tea, 1)).status, 201);
  int64_t shift = till.OpenShift();
  ASSERT_EQ(till.Order(Till::Cart(tea, 1)).status, 201);
  // group_concat skips NULL, so coalesce makes the order sold before any shift was open visible in
  // the result.
  EXPECT_EQ(till.Text("SELECT group_concat(coalesce(shift_id, 'NULL'), ',') FROM "
                      "(SELECT shift_id FROM t_pos_order ORDER BY id)"),
            "NULL," + std::to_string(shift));
}

TEST_F(CreateTest, BlockedStockAnswersConflictAndChangesNothing) {
  till.Track(tea, 1);
  till.Setting("stock_block_when_short", "true");
  HttpResult r = till.Order(Till::Cart(tea, 2));
  EXPECT_EQ(r.status, 409);
  EXPECT_EQ(r.json(),
            (Json{{"code", "Conflict"}, {"message", "订单状态冲突: 库存不足 奶茶（剩 1，需 2）"}}));
  // The refusal leaves no trace: stock, orders and stock moves are as they were before the
  // request.
  EXPECT_EQ(till.StockOf(tea), 1);
  EXPECT_EQ(orders(), 0);
  EXPECT_EQ(till.Int("SELECT COUNT(*) FROM t_pos_stock_move"), 0);

  // Anything but exactly "true" lets the sale through and stock goes below zero.
  till.Setting("stock_block_when_short", "1");
  r = till.Order(Till::Cart(tea, 2));
  ASSERT_EQ(r.status, 201) << r.body;
  EXPECT_EQ(till.StockOf(tea), -1);
  std::string no = r.json()["orderNo"];
  // The reason of a sale is empty, hence the blank right before the bar. Joining with a NULL would
  // turn the whole text into NULL, so the match also shows that none of these columns is NULL.
  EXPECT_EQ(till.Text("SELECT product_id || ' ' || qty_delta || ' ' || cost_minor || ' ' || "
                      "move_type || ' ' || ref_type || ' ' || ref_id || ' ' || reason || '|' || "
                      "operator || ' ' || created_at FROM t_pos_stock_move"),
            std::to_string(tea) + " -2 400 sale order " + no + " |店长 2026-12-20 10:00:00");
}

TEST_F(CreateTest, StockTiming) {
  till.Track(tea, 10);
  // Held orders take stock like paid ones while stock is taken at checkout.
  ASSERT_EQ(till.Order(Till::Cart(tea, 2, Json{{"hold", true}})).status, 201);
  EXPECT_EQ(till.StockOf(tea), 8);
  till.Setting("stock_deduct_timing", "on_serve");
  ASSERT_EQ(till.Order(Till::Cart(tea, 3)).status, 201);
  // The paid sale of 3 leaves stock at 8 because deduction now waits for serving; the single move
  // belongs to the held order.
  EXPECT_EQ(till.StockOf(tea), 8);
  EXPECT_EQ(till.Int("SELECT COUNT(*) FROM t_pos_stock_move"), 1);
}

TEST_F(CreateTest, BundleChoiceGroups) {
  int64_t cup = till.Product("杯子", 100, 0, "包材");
  int64_t black = till.Product("红茶", 500, 0, "茶");
  int64_t green = till.Product("绿茶", 500, 0, "茶");
  int64_t cake = till.Product("蛋糕", 900, 0, "点心");
  int64_t cookie = till.Product("曲奇", 600, 0, "点心");
  // Each component is given as product, quantity per bundle and choice group. Group 0 is always
  // part of the bundle; from groups 1 and 2 one component each is taken.
  int64_t set =
      till.Bundle("下午茶套餐", 1800,
                  {{cup, 2, 0}, {black, 1, 1}, {green, 1, 1}, {cake, 1, 2}, {cookie, 1, 2}});
  // Black tea and cookies are not tracked; the bundle is, to show that its own count does not
  // move.
  for (int64_t p : {cup, green, cake, set}) till.Track(p, 50);

  // Group 1 picks green; the choice for group 2 names a product of group 1, so group 2 gives
  // nothing.
  Json body =
      Json::parse(R"({"items":[{"productId":")" + std::to_string(set) +
                  R"(","qty":3,"choices":[{"groupId":1,"componentId":)" + std::to_string(green) +
                  R"(},{"groupId":2,"componentId":)" + std::to_string(black) + "}]}]}");
  HttpResult r = till.Order(body);
  ASSERT_EQ(r.status, 201) << r.body;
  Json comps = r.json()["items"][0]["components"];
  // Quantities are per single bundle: 2 cups, although three bundles were sold.
  EXPECT_EQ(comps,
            Json::parse(R"([{"componentId":")" + std::to_string(cup) +
                        R"(","name":"杯子","category":"包材","qty":2},{"componentId":")" +
                        std::to_string(green) + R"(","name":"绿茶","category":"茶","qty":1}])"));
  // Stock falls by component quantity times bundles sold: 50 - 2 x 3 = 44 cups and 50 - 1 x 3 = 47
  // green teas. The cake stays at 50 because group 2 gave nothing.
  EXPECT_EQ(till.StockOf(cup), 44);
  EXPECT_EQ(till.StockOf(green), 47);
  EXPECT_EQ(till.StockOf(cake), 50);
  EXPECT_EQ(till.StockOf(set), 50);  // the bundle itself is not counted
  EXPECT_EQ(till.Int("SELECT SUM(cost_minor) FROM t_pos_stock_move"), 0);

  // Without choices every group gives its first component.
  HttpResult plain = till.Order(Till::Cart(set, 1));
  ASSERT_EQ(plain.status, 201) << plain.body;
  Json sold = plain.json();
  std::vector<std::string> names;
  for (const Json& c : sold["items"][0]["components"]) names.push_back(c["name"]);
  // The cup is fixed; black tea and cake were listed first in their groups.
  EXPECT_EQ(names, (std::vector<std::string>{"杯子", "红茶", "蛋糕"}));
  // Read back, the line keeps its components.
  HttpResult got = till.Get("/pos/v1/orders/" + plain.json()["orderNo"].get<std::string>());
  // Choices are resolved at the sale, and the stored line must give back the same result.
  EXPECT_EQ(got.json()["items"][0]["components"], plain.json()["items"][0]["components"]);
}

TEST_F(CreateTest, CostSnapshotFromRecipe) {
  int64_t milk = till.Product("牛奶", 100, 2);
  int64_t latte = till.Product("拿铁", 2500, 999);
  HttpResult bom = srv.client().Put("/pos/v1/products/" + std::to_string(latte) + "/bom",
                                    Json::parse(R"([{"componentId":)" + std::to_string(milk) +
                                                R"(,"qtyMilli":200000,"lossBp":500}])"),
                                    till.token());
  ASSERT_EQ(bom.status, 200) << bom.body;
  ASSERT_EQ(till.Order(Till::Cart(latte, 1)).status, 201);
  // The recipe overrides the product's own cost of 999: 200000 thousandths are 200 units at 2
  // each, so 400, and a loss of 500 basis points adds 5 percent, giving 420.
  EXPECT_EQ(till.Int("SELECT cost_minor FROM t_pos_order_item"), 420);
}

TEST_F(CreateTest, OperatorIsTheSignedInStaff) {
  ASSERT_EQ(till.Order(Till::Cart(tea, 1)).status, 201);
  // The same staff name is written to the audit and stock rows checked in the tests above.
  EXPECT_EQ(till.Text("SELECT operator FROM t_pos_order"), "店长");
}

}  // namespace
}  // namespace tillhop::testing

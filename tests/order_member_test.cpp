// Member settlement at checkout and at later payment, through POST /pos/v1/orders and
// /pay on a real server: tier discount, balance and points payments, points earned, the
// spending total, the mapping of member refusals, and whole-sale rollback.
#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "support/member_support.h"

namespace tillhop::testing {
namespace {

// Checks what a sale does to a member's card by sending orders to a running server and comparing
// three views of the outcome: the HTTP response, the card read back with CardOf, and the rows in
// the database. The fixture gives each test its own server, a 10000 fen meal and one member. A
// test first sets the shop's rules and fills the card, then sells, because the order response
// already carries the settled discount and points. Refusal tests take a snapshot of the card
// beforehand and expect it back unchanged. The last test sends sales from many clients at once
// against a single balance.
std::string message(const HttpResult& r) { return r.json().value("message", ""); }

// Builds one entry of a payments array. Cash entries pass member 0, so the field is present even
// when no card is involved.
Json pay(const std::string& method, int64_t amount, int64_t member) {
  return Json{{"method", method}, {"amountMinor", amount}, {"memberId", member}};
}

class OrderMemberTest : public ::testing::Test {
 protected:
  int64_t orders() { return till.Int("SELECT COUNT(*) FROM t_pos_order"); }
  int64_t paymentRows() { return till.Int("SELECT COUNT(*) FROM t_pos_payment"); }
  // Writes the points column directly and adds no row to t_pos_member_txn. The tests that use it
  // therefore compare cards and do not call ExpectJournalConsistent.
  void points(int64_t id, int64_t n) {
    till.Exec("UPDATE t_pos_member SET points=? WHERE id=?", {n, id});
  }

  // Members are initialised in the order they are declared: the server first, then the till that
  // talks to it, then the product and member created through the till. Reordering them would use a
  // till before it exists.
  TestServer srv;
  Till till{srv};
  int64_t meal = till.Product("套餐", 10000);
  int64_t mem = NewMember(till, "13800138000");
};

// The order names the member, which gives the discount, and the payment names the same member,
// which settles the card. 5 percent of 10000 is 500, so the payment must be exactly 9500.
TEST_F(OrderMemberTest, TierDiscountBalancePaymentAndPointsEarned) {
  till.Setting("member_tiers", "0:金卡会员:5:3");
  // TopUp takes yuan while the card holds fen: 100 becomes 10000, and 10000 - 9500 leaves the 500
  // expected below.
  TopUp(till, mem, 100);
  int64_t shift = till.OpenShift();
  HttpResult r = till.Order(Till::Cart(
      meal, 1, Json{{"memberId", mem}, {"payments", Json::array({pay("member", 9500, mem)})}}));
  ASSERT_EQ(r.status, 201) << r.body;
  Json o = r.json();
  EXPECT_EQ(o["memberDiscountMinor"], 500);
  EXPECT_EQ(o["payableMinor"], 9500);
  // 95 yuan paid from the balance × tier rate 3 = 285.
  EXPECT_EQ(o["pointsEarned"], 285);
  EXPECT_EQ(o["memberId"], mem);
  EXPECT_EQ(o["payments"], Json::parse(R"([{"method":"member","amountMinor":9500}])"));
  // Card lists balance, points, total spent and the number of journal rows. The three rows here
  // are the top-up, the consumption and the points earned.
  EXPECT_EQ(CardOf(till, mem), (Card{500, 285, 9500, 3}));
  EXPECT_EQ(till.Int("SELECT points_earned FROM t_pos_order"), 285);
  EXPECT_EQ(till.Int("SELECT member_id FROM t_pos_payment"), mem);
  std::string no = o["orderNo"];
  // Reads the journal as kind:amount:note:shift. A NULL in any part would make that row's text
  // NULL and group_concat would skip it, so a missing shift id fails the comparison as well.
  EXPECT_EQ(
      till.Text("SELECT group_concat(kind || ':' || amount || ':' || note || ':' || shift_id, "
                "'|') FROM t_pos_member_txn WHERE kind<>'topup'"),
      "consume:9500:订单 " + no + ":" + std::to_string(shift) +
          "|points_earn:285:消费积分:" + std::to_string(shift));
  ExpectJournalConsistent(till, mem);
}

// 99 fen is less than one whole yuan, so it earns 0 points, yet the full 99 goes into the spending
// total. Only the payment names the member here; the order itself does not.
TEST_F(OrderMemberTest, SmallBalancePaymentEarnsNothingButCountsAsSpent) {
  int64_t candy = till.Product("糖", 99);
  TopUp(till, mem, 1);
  HttpResult r =
      till.Order(Till::Cart(candy, 1, Json{{"payments", Json::array({pay("member", 99, mem)})}}));
  ASSERT_EQ(r.status, 201) << r.body;
  EXPECT_EQ(r.json()["pointsEarned"], 0);
  EXPECT_EQ(CardOf(till, mem), (Card{1, 0, 99, 2}));  // topup and consume, no points row
}

TEST_F(OrderMemberTest, PointsPayments) {
  int64_t snack = till.Product("小食", 500);
  struct Case {
    std::string per_yuan;
    int64_t taken;
  };
  // The price is 5 yuan, so 100 points a yuan takes 500 points and 50 takes 250. A setting of 0
  // takes 500, the same as 100, rather than making the payment free.
  for (const Case& c : std::vector<Case>{{"100", 500}, {"50", 250}, {"0", 500}}) {
    SCOPED_TRACE(c.per_yuan);
    till.Setting("points_per_yuan", c.per_yuan);
    // Refilled on each pass, so that every case starts from 1000 whatever the one before it took.
    points(mem, 1000);
    HttpResult r = till.Order(
        Till::Cart(snack, 1, Json{{"payments", Json::array({pay("points", 500, mem)})}}));
    ASSERT_EQ(r.status, 201) << r.body;
    EXPECT_EQ(r.json()["pointsEarned"], 0);
    Card card = CardOf(till, mem);
    EXPECT_EQ(card.points, 1000 - c.taken);
    EXPECT_EQ(card.total_spent, 0);  // points are not stored value
    // Rows from earlier cases are still in the journal, so only the newest points_use row belongs
    // to this sale.
    EXPECT_EQ(till.Int("SELECT amount FROM t_pos_member_txn WHERE kind='points_use' "
                       "ORDER BY id DESC LIMIT 1"),
              c.taken);
  }
}

TEST_F(OrderMemberTest, RefusalsRollTheWholeSaleBack) {
  int64_t penny = till.Product("一分", 1);
  TopUp(till, mem, 50);
  points(mem, 100);
  // This card holds 20000 fen, twice the meal's price, so only its being switched off can explain
  // the refusal.
  int64_t off = NewMember(till, "13900139000");
  TopUp(till, off, 200);
  till.Exec("UPDATE t_pos_member SET active=0 WHERE id=?", {off});
  till.Setting("points_per_yuan", "50");
  // Snapshots come after all the setup. They include the journal row count, so a row left behind
  // by a failed sale would show even if the balance were right.
  Card before = CardOf(till, mem);
  Card off_before = CardOf(till, off);
  int64_t orders_before = orders();

  struct Case {
    std::string what;
    Json body;
    int status;
    std::string message;
  };
  // With 5000 fen and 100 points on the card, a 10000 fen meal is out of reach either way. At 50
  // points a yuan, 1 fen comes to 1 × 50 / 100 = 0 points. In the last case 4000 fen fits the
  // balance, but 6000 fen needs 3000 points.
  const std::vector<Case> cases = {
      {"balance too low",
       Till::Cart(meal, 1, Json{{"payments", Json::array({pay("member", 10000, mem)})}}), 409,
       "订单状态冲突: 会员余额或积分不足"},
      {"points too low",
       Till::Cart(meal, 1, Json{{"payments", Json::array({pay("points", 10000, mem)})}}), 409,
       "订单状态冲突: 会员余额或积分不足"},
      {"unknown member",
       Till::Cart(meal, 1, Json{{"payments", Json::array({pay("member", 10000, 999)})}}), 400,
       "参数不合法: 会员不存在"},
      {"switched off",
       Till::Cart(meal, 1, Json{{"payments", Json::array({pay("member", 10000, off)})}}), 409,
       "订单状态冲突: 会员已停用"},
      // One fen at 50 points a yuan takes no points at all: the member service refuses it.
      {"zero points",
       Till::Cart(penny, 1, Json{{"payments", Json::array({pay("points", 1, mem)})}}), 500,
       "抵扣积分必须大于 0"},
      // The balance part would pass; the points part after it fails and takes it back.
      {"second payment fails",
       Till::Cart(
           meal, 1,
           Json{{"payments", Json::array({pay("member", 4000, mem), pay("points", 6000, mem)})}}),
       409, "订单状态冲突: 会员余额或积分不足"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HttpResult r = till.Order(c.body);
    EXPECT_EQ(r.status, c.status) << r.body;
    EXPECT_EQ(message(r), c.message);
  }
  // A points rule no shop would set must not wrap the points earned round.
  till.Setting("points_earn_per_yuan", "9223372036854775807");
  // The 5000 fen part equals the card's balance, so the payment alone would pass. 50 yuan times
  // the largest int64 does not fit, and the sale is refused as an amount out of range.
  HttpResult huge = till.Order(Till::Cart(
      meal, 1, Json{{"payments", Json::array({pay("member", 5000, mem), pay("cash", 5000, 0)})}}));
  EXPECT_EQ(huge.status, 400);
  EXPECT_EQ(message(huge), "参数不合法: 金额超出范围");

  // No sale succeeded in this test, so there must be no payment row at all, and both cards must
  // equal their snapshots.
  EXPECT_EQ(orders(), orders_before);
  EXPECT_EQ(paymentRows(), 0);
  EXPECT_EQ(CardOf(till, mem), before);
  EXPECT_EQ(CardOf(till, off), off_before);
}

// Naming a member on the order gives the tier discount. Points and the spending total move only
// with a payment from the balance, so the card keeps its single top-up row.
TEST_F(OrderMemberTest, CashSaleForAMemberKeepsTheDiscountOnly) {
  till.Setting("member_tiers", "0:银卡会员:2:2");
  TopUp(till, mem, 10);
  HttpResult r = till.Order(Till::Cart(meal, 1, Json{{"memberId", mem}}));
  ASSERT_EQ(r.status, 201) << r.body;
  EXPECT_EQ(r.json()["memberDiscountMinor"], 200);
  EXPECT_EQ(r.json()["payableMinor"], 9800);
  EXPECT_EQ(r.json()["memberId"], mem);
  EXPECT_EQ(r.json()["pointsEarned"], 0);
  EXPECT_EQ(CardOf(till, mem), (Card{1000, 0, 0, 1}));
  // A member that does not exist gets no discount; the order still names it.
  HttpResult ghost = till.Order(Till::Cart(meal, 1, Json{{"memberId", 999}}));
  ASSERT_EQ(ghost.status, 201) << ghost.body;
  EXPECT_EQ(ghost.json()["memberDiscountMinor"], 0);
  EXPECT_EQ(ghost.json()["memberId"], 999);
  // A switched-off card gets no tier discount either, held or paid.
  till.Exec("UPDATE t_pos_member SET active=0 WHERE id=?", {mem});
  for (bool hold : {false, true}) {
    SCOPED_TRACE(hold ? "held" : "paid");
    // The sale itself is still accepted: a switched-off card is refused when it pays, not when the
    // order merely names it.
    HttpResult off = till.Order(Till::Cart(meal, 1, Json{{"memberId", mem}, {"hold", hold}}));
    ASSERT_EQ(off.status, 201) << off.body;
    EXPECT_EQ(off.json()["memberDiscountMinor"], 0);
    EXPECT_EQ(off.json()["payableMinor"], 10000);
  }
  EXPECT_EQ(CardOf(till, mem), (Card{1000, 0, 0, 1}));
}

// The order of the two steps changes the price. Rounding first would give 1200, and 5 percent off
// that would leave 1140 instead of 1200.
TEST_F(OrderMemberTest, TierDiscountComesBeforeRoundOff) {
  till.Setting("member_tiers", "0:金卡会员:5:3");
  till.Setting("round_mode", "yuan");
  int64_t odd = till.Product("杂", 1299);
  HttpResult r = till.Order(Till::Cart(odd, 1, Json{{"memberId", mem}}));
  ASSERT_EQ(r.status, 201) << r.body;
  EXPECT_EQ(r.json()["memberDiscountMinor"], 64);  // 1299 × 5 / 100
  EXPECT_EQ(r.json()["roundOffMinor"], 35);        // 1235 → 1200
  EXPECT_EQ(r.json()["payableMinor"], 1200);
}

TEST_F(OrderMemberTest, LaterPaymentSettlesWithTheMember) {
  till.Setting("member_tiers", "0:银卡会员:2:2");
  till.Setting("points_expire_months", "3");
  TopUp(till, mem, 200);
  // The tier discount is fixed when the order is held, so the later payment has to add up to 9800,
  // not 10000.
  HttpResult held = till.Order(Till::Cart(meal, 1, Json{{"hold", true}, {"memberId", mem}}));
  ASSERT_EQ(held.status, 201) << held.body;
  std::string no = held.json()["orderNo"];
  EXPECT_EQ(held.json()["payableMinor"], 9800);
  EXPECT_EQ(CardOf(till, mem), (Card{20000, 0, 0, 1}));  // nothing settled while held

  // Too little on the card: the order stays held and nothing moves.
  HttpResult short_pay = till.Post("/pos/v1/orders/" + no + "/pay",
                                   Json{{"payments", Json::array({pay("points", 9800, mem)})}});
  EXPECT_EQ(short_pay.status, 409);
  EXPECT_EQ(message(short_pay), "订单状态冲突: 会员余额或积分不足");
  EXPECT_EQ(till.Text("SELECT status FROM t_pos_order"), "held");

  // The refused attempt left the order payable. This one takes 9800 from 20000 and settles the
  // card only now.
  HttpResult paid = till.Post("/pos/v1/orders/" + no + "/pay",
                              Json{{"payments", Json::array({pay("member", 9800, mem)})}});
  ASSERT_EQ(paid.status, 200) << paid.body;
  EXPECT_EQ(paid.json()["status"], "paid");
  EXPECT_EQ(paid.json()["pointsEarned"], 196);  // 98 yuan × 1 × rate 2
  EXPECT_EQ(CardOf(till, mem), (Card{10200, 196, 9800, 3}));
  // Three months after 2026-12-20, the date on the test server's clock.
  EXPECT_EQ(till.Text("SELECT points_expire_at FROM t_pos_member WHERE id=?", {mem}), "2027-03-20");
  ExpectJournalConsistent(till, mem);
}

// Sixteen tills paying from one card that holds enough for ten sales: exactly ten are sold and
// the card ends at zero, with a journal that adds up row by row.
TEST_F(OrderMemberTest, SixteenTillsPayFromOneBalance) {
  constexpr int kClients = 16;
  TopUp(till, mem, 1000);  // ten meals of 100 yuan
  std::mutex mu;
  std::map<int, int> statuses;
  std::map<std::string, int> messages;
  // The request runs outside the lock so that the sales really overlap; the mutex guards only the
  // two maps.
  Together(srv, kClients, [&](int, Client& c) {
    HttpResult r =
        c.Post("/pos/v1/orders",
               Till::Cart(meal, 1, Json{{"payments", Json::array({pay("member", 10000, mem)})}}),
               till.token());
    std::lock_guard lock(mu);
    ++statuses[r.status];
    if (r.status != 201) ++messages[message(r)];
  });
  // Comparing the whole map also rules out any other status, such as a 500 from a busy database.
  EXPECT_EQ(statuses, (std::map<int, int>{{201, 10}, {409, 6}}));
  EXPECT_EQ(messages, (std::map<std::string, int>{{"订单状态冲突: 会员余额或积分不足", 6}}));
  EXPECT_EQ(orders(), 10);
  EXPECT_EQ(paymentRows(), 10);
  Card card = CardOf(till, mem);
  // Ten sales of 10000 fen empty the card, and 100 yuan each at one point a yuan earns 1000
  // points.
  EXPECT_EQ(card.balance, 0);
  EXPECT_EQ(card.total_spent, 100000);
  EXPECT_EQ(card.points, 1000);
  EXPECT_EQ(till.Int("SELECT COUNT(*) FROM t_pos_member_txn WHERE kind='consume'"), 10);
  ExpectJournalConsistent(till, mem);
}

}  // namespace
}  // namespace tillhop::testing

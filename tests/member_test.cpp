// Members through the real server and on its database: registration and the phone rule, top-ups
// with their bonus rules, look-ups, deleting, the journal, tiers, points and their expiry, and
// the price quote.
#include "member/member.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/member_support.h"

namespace tillhop::testing {
namespace {

// Falls back to an empty text when the answer has no message key, so a missing message shows up as
// an ordinary mismatch.
std::string message(const HttpResult& r) { return r.json().value("message", ""); }

// Gives each test its own server and reaches that server's database in three ways: over HTTP
// through till, by plain SQL through till.Exec, and by direct calls on svc for what needs a
// caller's transaction. State set one way is checked through another, so the tests cover both the
// answers and the stored rows.
class MemberTest : public ::testing::Test {
 protected:
  // The tail is appended as it stands, so the caller supplies the slash or question mark: path(7,
  // "/topup") gives /pos/v1/members/7/topup.
  std::string path(int64_t id, const std::string& tail = "") {
    return "/pos/v1/members/" + std::to_string(id) + tail;
  }
  // Returns the answer unchecked, so it serves accepted and refused top-ups alike. The amount in
  // the body is in yuan.
  HttpResult topup(int64_t id, const Json& body) { return till.Post(path(id, "/topup"), body); }
  // A member's total spent straight in the database (what balance payments raise).
  void spent(int64_t id, int64_t fen) {
    // Takes fen, so 100000 stands for 1000 yuan. The update leaves the balance alone and writes no
    // journal row.
    till.Exec("UPDATE t_pos_member SET total_spent=? WHERE id=?", {fen, id});
  }

  // Declaration order matters here: till is built on srv, and svc on both till and srv, so moving
  // one up would use an object not yet constructed.
  TestServer srv;
  Till till{srv};
  // A service of the test's own, on the till's database and the server's test clock, so both see
  // the same rows and the same date.
  member::Service svc{till.db(), srv.clock().clock()};
};

TEST_F(MemberTest, PhoneRule) {
  // The blanks around both values must be gone from the answer. The phone is stored trimmed as
  // well, since the bare number is refused as a duplicate further down.
  HttpResult ok = till.Post("/pos/v1/members", Json{{"phone", "  13800138000 "}, {"name", " 王 "}});
  ASSERT_EQ(ok.status, 201) << ok.body;
  EXPECT_EQ(ok.json()["phone"], "13800138000");
  EXPECT_EQ(ok.json()["name"], "王");
  // Comparing the whole text also fixes the key order, money printed as 0.0 against points as 0,
  // and the closing newline. Only the id is taken from the answer itself.
  EXPECT_EQ(ok.body,
            "{\"id\":" + std::to_string(ok.json()["id"].get<int64_t>()) +
                ",\"phone\":\"13800138000\",\"name\":\"王\",\"balance\":0.0,\"points\":0,"
                "\"totalSpent\":0.0,\"level\":\"普通会员\",\"discountPct\":0,\"pointRate\":1,"
                "\"active\":true}\n");

  // In turn: ten digits, a wrong first digit, a letter in the last place, twelve digits, and
  // nothing.
  for (const std::string bad : {"1380013800", "23800138000", "1380013800a", "138001380001", ""}) {
    SCOPED_TRACE(bad);
    HttpResult r = till.Post("/pos/v1/members", Json{{"phone", bad}});
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.body, "{\"message\":\"手机号格式不正确（11 位，1 开头）\"}\n");
  }
  HttpResult twice = till.Post("/pos/v1/members", Json{{"phone", "13800138000"}});
  EXPECT_EQ(twice.status, 409);
  EXPECT_EQ(message(twice), "该手机号已开卡");
  // A JSON number is not converted to text. It fails as a malformed body before the duplicate
  // check, which would have answered 409 for this same phone.
  HttpResult wrong_type = till.Post("/pos/v1/members", Json{{"phone", 13800138000}});
  EXPECT_EQ(wrong_type.status, 400);
  EXPECT_EQ(message(wrong_type), "请求体不是合法 JSON");
  // Only the first request left a row; none of the refused ones did.
  EXPECT_EQ(till.Int("SELECT COUNT(*) FROM t_pos_member"), 1);
}

TEST_F(MemberTest, TopupBonusRules) {
  // Each pair is threshold:bonus in yuan. The highest threshold reached pays, and pays once: 3000
  // earns 150, not 50 + 150 and not three times 150.
  till.Setting("topup_bonus_rules", "500:50,1000:150");
  struct Case {
    double amount;
    double bonus;
  };
  // The amounts sit on each threshold and one fen below it, with one far above the last.
  const std::vector<Case> cases = {{499.99, 0}, {500, 50}, {999.99, 50}, {1000, 150}, {3000, 150}};
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.amount);
    // A fresh member for each case keeps the balance and the journal free of earlier top-ups. The
    // index is the eleventh digit, so the phone stays valid for up to ten cases.
    int64_t id = NewMember(till, "1390000000" + std::to_string(i));
    HttpResult r = topup(id, Json{{"amount", c.amount}, {"note", " 现金 "}});
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json()["bonus"], c.bonus);
    EXPECT_DOUBLE_EQ(r.json()["member"]["balance"].get<double>(), c.amount + c.bonus);
    HttpResult txns = till.Get(path(id, "/txns"));
    ASSERT_EQ(txns.status, 200);
    Json rows = txns.json();
    // The bonus is a journal row of its own, and a bonus of zero writes none.
    ASSERT_EQ(rows.size(), c.bonus > 0 ? 2u : 1u);
    Json first = rows.back();  // newest first
    EXPECT_EQ(first["kind"], "topup");
    EXPECT_EQ(first["note"], " 现金 ");  // stored as sent
    if (c.bonus > 0) {
      EXPECT_EQ(rows[0]["kind"], "bonus");
      EXPECT_EQ(rows[0]["note"], "储值赠送");
      // The bonus is entered after the top-up, so its running balance holds both: 550 for a top-up
      // of 500.
      EXPECT_DOUBLE_EQ(rows[0]["balanceAfter"].get<double>(), c.amount + c.bonus);
    }
    ExpectJournalConsistent(till, id);
  }
}

TEST_F(MemberTest, ParseBonusRules) {
  struct Case {
    std::string text;
    std::vector<std::pair<int64_t, int64_t>> rules;
  };
  // Rules come back in fen and sorted by threshold, so "1000:150, 500:50" yields 50000 first. A
  // piece is dropped when it has no colon or one too many, when either number is negative,
  // infinite, not a number or too large, or when the bonus is 0. Blanks around the numbers are
  // accepted.
  const std::vector<Case> cases = {
      {"abc, 200:0, 100:10:5, 300:30", {{30000, 3000}}},
      {"1000:150, 500:50", {{50000, 5000}, {100000, 15000}}},
      {" 0.5 : 0.1 ", {{50, 10}}},
      {"", {}},
      {",,:", {}},
      {"-5:1,5:-1,inf:5,5:nan,1e300:5", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::vector<std::pair<int64_t, int64_t>> got;
    // Copied into pairs, which can be compared with the expected list directly.
    for (const member::BonusRule& r : member::ParseBonusRules(c.text)) {
      got.emplace_back(r.Threshold, r.Bonus);
    }
    EXPECT_EQ(got, c.rules);
  }
  // The broken pieces do not stop the good one from paying out.
  till.Setting("topup_bonus_rules", "abc, 200:0, 100:10:5, 300:30");
  int64_t id = NewMember(till, "13900000009");
  HttpResult r = topup(id, Json{{"amount", 300}});
  EXPECT_EQ(r.json()["bonus"], 30);
}

TEST_F(MemberTest, TopupRefusals) {
  int64_t id = NewMember(till, "13800138000");
  struct Case {
    std::string target;
    Json body;
    int status;
    std::string message;
  };
  // Amounts are judged after rounding to fen: 0.004 yuan is 0.4 fen, becomes 0 and is refused as
  // not positive. 1e17 yuan would be 1e19 fen, above the 64-bit limit of about 9.22e18. An id too
  // long for 64 bits is malformed (400), while a readable id without a member is 404.
  const std::vector<Case> cases = {
      {path(id, "/topup"), Json{{"amount", 0}}, 400, "充值金额必须大于 0"},
      {path(id, "/topup"), Json{{"amount", 0.004}}, 400, "充值金额必须大于 0"},
      {path(id, "/topup"), Json{{"amount", -5}}, 400, "充值金额必须大于 0"},
      // Beyond what fen can hold is too much, not too little.
      {path(id, "/topup"), Json{{"amount", 1e300}}, 400, "金额超出范围"},
      {path(id, "/topup"), Json{{"amount", 1e17}}, 400, "金额超出范围"},
      {path(id, "/topup"), Json{{"amount", -1e300}}, 400, "充值金额必须大于 0"},
      {path(id, "/topup"), Json{{"amount", "100"}}, 400, "请求体不是合法 JSON"},
      {"/pos/v1/members/abc/topup", Json{{"amount", 100}}, 400, "编号不合法"},
      {"/pos/v1/members/99999999999999999999/topup", Json{{"amount", 100}}, 400, "编号不合法"},
      {path(999, "/topup"), Json{{"amount", 100}}, 404, "会员不存在"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target + " " + c.body.dump());
    HttpResult r = till.Post(c.target, c.body);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.body, "{\"message\":\"" + c.message + "\"}\n");
  }
  // Balance in fen comes first, points second and the number of journal rows last. All zeros means
  // that no refusal left a trace.
  EXPECT_EQ(CardOf(till, id), (Card{0, 0, 0, 0}));

  // A balance that would pass what 64 bits hold is refused, top-up and bonus alike.
  till.Setting("topup_bonus_rules", "1:1");
  // One yuan is 100 fen, so the top-up alone lands exactly on INT64_MAX and still fits. It is the
  // bonus of another 100 fen that overflows, which shows that both are written in one transaction.
  till.Exec("UPDATE t_pos_member SET balance=? WHERE id=?", {INT64_MAX - 100, id});
  HttpResult over = topup(id, Json{{"amount", 1}});
  EXPECT_EQ(over.status, 400);
  EXPECT_EQ(message(over), "金额超出范围");
  EXPECT_EQ(CardOf(till, id), (Card{INT64_MAX - 100, 0, 0, 0}));  // the top-up went with it
}

TEST_F(MemberTest, SwitchedOffMemberIsToppedUpButCannotPay) {
  int64_t id = NewMember(till, "13800138000");
  TopUp(till, id, 10);
  HttpResult off = till.Post(path(id, "/active"), Json{{"active", false}});
  ASSERT_EQ(off.status, 200) << off.body;
  EXPECT_EQ(off.json()["active"], false);
  {
    // The inner scope drops this transaction without a commit before the HTTP top-up below.
    auto tx = till.db().Begin();
    ASSERT_TRUE(tx);
    // 100 fen is well within the 10 yuan on the card, so the refusal can only come from the switch
    // and not from a short balance.
    auto st = svc.ConsumeTx(**tx, id, 100, 0, "订单 X");
    ASSERT_FALSE(st);
    EXPECT_TRUE(member::IsInactive(st.error()));
  }
  HttpResult r = topup(id, Json{{"amount", 5}});
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.json()["member"]["balance"], 15.0);
  // Here 404 is both an id that no member has and the status expected for it.
  EXPECT_EQ(till.Post(path(404, "/active"), Json{{"active", true}}).status, 404);
}

TEST_F(MemberTest, ConsumeAndRefundContracts) {
  int64_t id = NewMember(till, "13800138000");
  TopUp(till, id, 10);
  till.Exec("UPDATE t_pos_member SET active=0 WHERE id=?", {id});
  // Pairs a call with a predicate on its error, so a case can test for the kind of refusal or for
  // an exact text.
  struct Case {
    std::string what;
    std::function<Status(store::Tx&)> call;
    std::function<bool(const Error&)> is;
  };
  // The returned check captures the text by value, because the parameter is gone by the time the
  // check runs.
  auto invalid = [](std::string text) {
    return [text](const Error& e) { return e.kind == Kind::Invalid && e.text == text; };
  };
  // The member is switched off while this table runs. Consuming 0 and spending 0 points still
  // report the amount, so the amount is checked before the member's state.
  const std::vector<Case> refused = {
      {"consume 0", [&](store::Tx& tx) { return svc.ConsumeTx(tx, id, 0, 0, ""); },
       invalid("消费金额必须大于 0")},
      {"consume unknown", [&](store::Tx& tx) { return svc.ConsumeTx(tx, 999, 1, 0, ""); },
       member::IsNotFound},
      {"consume switched off", [&](store::Tx& tx) { return svc.ConsumeTx(tx, id, 1, 0, ""); },
       member::IsInactive},
      {"refund 0", [&](store::Tx& tx) { return svc.RefundTx(tx, id, 0, 0, ""); },
       invalid("退款金额必须大于 0")},
      {"refund unknown", [&](store::Tx& tx) { return svc.RefundTx(tx, 999, 1, 0, ""); },
       member::IsNotFound},
      {"spend 0 points", [&](store::Tx& tx) { return svc.SpendPointsTx(tx, id, 0, 0, ""); },
       invalid("抵扣积分必须大于 0")},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.what);
    // Each case gets a transaction of its own, which is never committed.
    auto tx = till.db().Begin();
    ASSERT_TRUE(tx);
    Status st = c.call(**tx);
    ASSERT_FALSE(st);
    EXPECT_TRUE(c.is(st.error())) << st.error().text;
  }
  till.Exec("UPDATE t_pos_member SET active=1 WHERE id=?", {id});
  {
    auto tx = till.db().Begin();
    ASSERT_TRUE(tx);
    // The card holds 1000 fen, so this asks for exactly one fen too many.
    auto st = svc.ConsumeTx(**tx, id, 1001, 0, "订单 X");
    ASSERT_FALSE(st);
    EXPECT_TRUE(member::IsInsufficient(st.error()));
  }
  // The balance is untouched, and the one journal row is the opening top-up.
  EXPECT_EQ(CardOf(till, id), (Card{1000, 0, 0, 1}));

  // A switched-off member still gets money back; the rows carry the caller's note and shift.
  {
    auto tx = till.db().Begin();
    ASSERT_TRUE(tx);
    // Consuming and refunding are committed separately, because the member is switched off between
    // the two. The balance goes 1000 - 400 = 600, then 600 + 150 = 750.
    ASSERT_TRUE(svc.ConsumeTx(**tx, id, 400, 7, "订单 L1"));
    ASSERT_TRUE((*tx)->Commit());
  }
  till.Exec("UPDATE t_pos_member SET active=0 WHERE id=?", {id});
  {
    auto tx = till.db().Begin();
    ASSERT_TRUE(tx);
    ASSERT_TRUE(svc.RefundTx(**tx, id, 150, 7, "退款 L1"));
    ASSERT_TRUE((*tx)->Commit());
  }
  // The condition id>1 skips the opening top-up. Amounts are stored as positive numbers in both
  // directions; the kind tells whether money left or came back.
  EXPECT_EQ(till.Text("SELECT group_concat(kind || ':' || amount || ':' || balance_after || ':' || "
                      "note || ':' || shift_id, '|') FROM t_pos_member_txn WHERE id>1"),
            "consume:400:600:订单 L1:7|refund:150:750:退款 L1:7");
  ExpectJournalConsistent(till, id);
}

TEST_F(MemberTest, LookupAndList) {
  int64_t a = NewMember(till, "13800138000", "张三");
  int64_t b = NewMember(till, "13900139000", "李四");
  // The encoded blanks on both sides are trimmed before the phone is matched.
  HttpResult found = till.Get("/pos/v1/members?phone=%2013900139000%20");
  ASSERT_EQ(found.status, 200) << found.body;
  EXPECT_EQ(found.json()["id"], b);

  struct Case {
    std::string query;
    int status;
    std::string message;
  };
  // A missing or empty phone is a bad request. A single blank gets past that check and ends as a
  // phone nobody has registered, hence 404.
  const std::vector<Case> cases = {
      {"", 400, "请提供手机号"},
      {"?phone=", 400, "请提供手机号"},
      {"?phone=%20", 404, "该手机号还没有开卡"},
      {"?phone=13700000000", 404, "该手机号还没有开卡"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    HttpResult r = till.Get("/pos/v1/members" + c.query);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.body, "{\"message\":\"" + c.message + "\"}\n");
  }

  // Keeps the order of the answer, so the expectations below check sorting as well as matching.
  auto ids = [&](const std::string& query) {
    std::vector<int64_t> out;
    for (const Json& m : till.Get("/pos/v1/members/list" + query).json()) {
      out.push_back(m["id"].get<int64_t>());
    }
    return out;
  };
  EXPECT_EQ(ids(""), (std::vector<int64_t>{b, a}));                 // newest first
  EXPECT_EQ(ids("?keyword=%E5%BC%A0"), (std::vector<int64_t>{a}));  // 张
  // The keyword is trimmed and matched against part of the phone, where the line above matched
  // part of a name.
  EXPECT_EQ(ids("?keyword=%20139"), (std::vector<int64_t>{b}));
  EXPECT_EQ(ids("?keyword=nobody"), (std::vector<int64_t>{}));
  // No match is an empty array with status left to the caller, never null or an error text.
  EXPECT_EQ(till.Get("/pos/v1/members/list?keyword=nobody").body, "[]\n");
}

TEST_F(MemberTest, DeleteOnlyWithoutHistory) {
  // The top-up writes a journal row, and that row is what blocks the deletion below.
  int64_t with_history = NewMember(till, "13800138000");
  TopUp(till, with_history, 1);
  int64_t named_by_order = NewMember(till, "13900139000");
  // A cash sale for a member writes no journal row, so the member may still go.
  int64_t tea = till.Product("奶茶", 1300);
  ASSERT_EQ(till.Order(Till::Cart(tea, 1, Json{{"memberId", named_by_order}})).status, 201);

  HttpResult refused = srv.client().Delete(path(with_history), till.token());
  EXPECT_EQ(refused.status, 409);
  EXPECT_EQ(refused.body, "{\"message\":\"有流水的会员只能停用\"}\n");
  HttpResult gone = srv.client().Delete(path(named_by_order), till.token());
  EXPECT_EQ(gone.status, 204);
  EXPECT_EQ(gone.body, "");
  // Deleting the same member again finds nothing, which proves that the first call removed the
  // row.
  HttpResult unknown = srv.client().Delete(path(named_by_order), till.token());
  EXPECT_EQ(unknown.status, 404);
  EXPECT_EQ(message(unknown), "会员不存在");
  EXPECT_EQ(srv.client().Delete("/pos/v1/members/x1", till.token()).status, 400);
  // The member left over is the one with a journal.
  EXPECT_EQ(till.Int("SELECT COUNT(*) FROM t_pos_member"), 1);
}

TEST_F(MemberTest, JournalListing) {
  int64_t id = NewMember(till, "13800138000");
  // 120 rows are more than the largest limit tried, so the limit decides the row count and not the
  // data. All rows share one created_at, so the listing cannot tell the newest by time alone. The
  // last row has a balance of 150 × 120 = 18000, sent as 180.0.
  for (int i = 0; i < 120; ++i) {
    till.Exec(
        "INSERT INTO t_pos_member_txn(member_id, kind, amount, balance_after, note, created_at) "
        "VALUES(?, 'points_earn', 150, ?, '消费积分', '2026-12-20 10:00:00')",
        {id, 150 * (i + 1)});
  }
  struct Case {
    std::string limit;
    size_t rows;
  };
  // A limit of 0, an unreadable one and one that is too large all fall back to 20. In particular,
  // 500 is not cut down to 100.
  for (const Case& c : std::vector<Case>{{"", 20},
                                         {"?limit=500", 20},
                                         {"?limit=0", 20},
                                         {"?limit=abc", 20},
                                         {"?limit=100", 100},
                                         {"?limit=5", 5}}) {
    SCOPED_TRACE(c.limit);
    HttpResult r = till.Get(path(id, "/txns" + c.limit));
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(r.json().size(), c.rows);
  }
  // Newest first; points rows are sent divided by 100 like money rows.
  EXPECT_EQ(till.Get(path(id, "/txns?limit=1")).body,
            "[{\"amount\":1.5,\"balanceAfter\":180.0,\"createdAt\":\"2026-12-20 10:00:00\","
            "\"kind\":\"points_earn\",\"note\":\"消费积分\"}]\n");
  // An unknown member gives an empty list here, while top-up and quote answer 404.
  EXPECT_EQ(till.Get(path(999, "/txns")).body, "[]\n");
  EXPECT_EQ(till.Get("/pos/v1/members/x/txns").status, 400);
}

TEST_F(MemberTest, TiersFromTheSetting) {
  int64_t id = NewMember(till, "13800138000");
  struct Case {
    std::string tiers;  // "" keeps the seeded tiers
    int64_t spent;
    std::string level;
    int64_t pct;
    int64_t rate;
  };
  // Each tier is threshold:name:percent:rate with the threshold in yuan, so 1000 is reached at
  // 100000 fen and missed at 99999. Entries without four fields are dropped, and with none left
  // the member is ordinary, at 0 percent and rate 1. In "10:二档:8:-2", 1000 fen reaches the
  // threshold and the rate of -2 is raised to 1.
  const std::vector<Case> cases = {
      {"", 99999, "普通会员", 0, 1},
      {"", 100000, "银卡会员", 2, 2},
      {"", 500000, "金卡会员", 5, 3},
      // Setting order, not sorted: the ordinary tier listed last overrides the silver one.
      {"1000:银卡会员:2:2,0:普通会员:0:1", 500000, "普通会员", 0, 1},
      {"  ", 500000, "普通会员", 0, 1},
      {"bad,1:2:3", 500000, "普通会员", 0, 1},
      {"x:一档:abc:0, 10:二档:8:-2", 1000, "二档", 8, 1},
      // An unreadable threshold counts as 0; one past what fen can hold is never reached.
      {"99999999999999999999:顶:9:9,100000000000000000:超:7:7", INT64_MAX - 1, "顶", 9, 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tiers + " / " + std::to_string(c.spent));
    // An empty text leaves the setting as it is, so the cases on the seeded tiers must come before
    // the first one that overwrites it.
    if (!c.tiers.empty()) till.Setting("member_tiers", c.tiers);
    spent(id, c.spent);
    // Nothing runs between the update and this look-up, so the level has to follow from the total
    // spent and the current setting at the time of reading.
    HttpResult r = till.Get("/pos/v1/members?phone=13800138000");
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(r.json()["level"], c.level);
    EXPECT_EQ(r.json()["discountPct"], c.pct);
    EXPECT_EQ(r.json()["pointRate"], c.rate);
  }
}

TEST_F(MemberTest, Quote) {
  int64_t id = NewMember(till, "13800138000");
  TopUp(till, id, 12.5);
  spent(id, 100000);  // silver: 2 %
  // 2 percent of 10000 fen is 200, leaving 9800. The balance of 12.5 does not cover that, and the
  // quote is given all the same.
  HttpResult r = till.Get(path(id, "/quote?amount=100"));
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.body,
            "{\"level\":\"银卡会员\",\"discountPct\":2,\"pointRate\":2,\"payable\":98.0,"
            "\"discount\":2.0,\"points\":0,\"balance\":12.5}\n");
  struct Case {
    std::string query;
    double payable;
    double discount;
  };
  // 2 percent of 33 fen is 0.66, truncated to 0, so the full 0.33 stays payable. An unreadable or
  // missing amount counts as 0 and is no error.
  for (const Case& c : std::vector<Case>{{"?amount=0.33", 0.33, 0},
                                         {"?amount=abc", 0, 0},
                                         {"", 0, 0},
                                         {"?amount=1000000000000", 980000000000, 20000000000}}) {
    SCOPED_TRACE(c.query);
    HttpResult q = till.Get(path(id, "/quote" + c.query));
    ASSERT_EQ(q.status, 200) << q.body;
    EXPECT_DOUBLE_EQ(q.json()["payable"].get<double>(), c.payable);
    EXPECT_DOUBLE_EQ(q.json()["discount"].get<double>(), c.discount);
  }
  HttpResult huge = till.Get(path(id, "/quote?amount=1e300"));
  EXPECT_EQ(huge.status, 400);
  EXPECT_EQ(message(huge), "金额超出范围");
  // A negative amount would quote a negative price.
  for (const char* neg : {"-1", "-0.01", "-1e300"}) {
    HttpResult q = till.Get(path(id, std::string("/quote?amount=") + neg));
    EXPECT_EQ(q.status, 400) << neg;
    EXPECT_EQ(message(q), "参数不合法") << neg;
  }
  EXPECT_EQ(till.Get(path(999, "/quote?amount=1")).status, 404);
  EXPECT_EQ(till.Get("/pos/v1/members/1x/quote").body, "{\"message\":\"编号不合法\"}\n");
  // A switched-off member gets no quote, although the top-up test shows that they can still add
  // money.
  till.Exec("UPDATE t_pos_member SET active=0 WHERE id=?", {id});
  EXPECT_EQ(till.Get(path(id, "/quote?amount=1")).body, "{\"message\":\"会员已停用\"}\n");
}

// Points operations inside a caller's transaction.
class PointsTest : public MemberTest {
 protected:
  // Commits only when f succeeds. On an error the transaction goes out of scope uncommitted and
  // the error is handed on, so a caller sees a failed begin, a failed step or a failed commit in
  // the same way.
  Status inTx(const std::function<Status(store::Tx&)>& f) {
    auto tx = till.db().Begin();
    if (!tx) return Fail(tx.error());
    if (Status st = f(**tx); !st) return st;
    return (*tx)->Commit();
  }
  // A NULL date reads as the text "<null>", which keeps "no lapse date" apart from an empty
  // string.
  std::string expireAt(int64_t id) {
    return till.Text("SELECT points_expire_at FROM t_pos_member WHERE id=?", {id});
  }

  // Base members are constructed first, so till is ready when this registers the member.
  int64_t id = NewMember(till, "13800138000");
};

TEST_F(PointsTest, EarningBase) {
  ASSERT_TRUE(inTx([&](store::Tx& tx) { return svc.AddPointsTx(tx, id, 99, 0, 3); }));
  EXPECT_EQ(CardOf(till, id), (Card{0, 0, 0, 0}));  // below one point: nothing, no row
  // The amount is in fen and 100 fen make a point: 199 gives 1 and the rest is lost. The 99 from
  // the call before are not carried over either, as 298 together would have made 2.
  ASSERT_TRUE(inTx([&](store::Tx& tx) { return svc.AddPointsTx(tx, id, 199, 0, 3); }));
  EXPECT_EQ(CardOf(till, id), (Card{0, 1, 0, 1}));
  EXPECT_EQ(till.Text("SELECT kind || ':' || amount || ':' || balance_after || ':' || note || ':' "
                      "|| shift_id FROM t_pos_member_txn"),
            "points_earn:1:1:消费积分:3");
  EXPECT_EQ(expireAt(id), "<null>");  // months 0: no lapse date
}

TEST_F(PointsTest, EarningWithExpiryMovesTheDateAndClearsTheReminder) {
  // Sets the reminder date first, so that the NULL checked after the earning proves it was cleared
  // and not merely never set.
  ASSERT_TRUE(svc.MarkPointsNotified(id));
  EXPECT_EQ(till.Text("SELECT points_notified_at FROM t_pos_member WHERE id=?", {id}),
            "2026-12-20");
  ASSERT_TRUE(inTx([&](store::Tx& tx) { return svc.AddPointsTx(tx, id, 500, 3, 0); }));
  // Three months after today's local date.
  EXPECT_EQ(expireAt(id), "2027-03-20");
  EXPECT_EQ(till.Text("SELECT points_notified_at FROM t_pos_member WHERE id=?", {id}), "<null>");
  // An earning without expiry keeps the date set before.
  ASSERT_TRUE(inTx([&](store::Tx& tx) { return svc.AddPointsTx(tx, id, 500, 0, 0); }));
  EXPECT_EQ(expireAt(id), "2027-03-20");
  // Two earnings of 500 fen, 5 points each.
  EXPECT_EQ(CardOf(till, id).points, 10);
  // Marking an unknown member is an error, not an update that quietly touches no row.
  EXPECT_FALSE(svc.MarkPointsNotified(999));
}

TEST_F(PointsTest, SpendingAndGivingBack) {
  // 49900 fen make 499 points, so the 500 asked for next is one too many, and the 499 after that
  // empties the account exactly.
  ASSERT_TRUE(inTx([&](store::Tx& tx) { return svc.AddPointsTx(tx, id, 49900, 0, 0); }));
  Status short_by_one =
      inTx([&](store::Tx& tx) { return svc.SpendPointsTx(tx, id, 500, 0, "订单 X"); });
  ASSERT_FALSE(short_by_one);
  EXPECT_TRUE(member::IsInsufficient(short_by_one.error()));
  EXPECT_EQ(short_by_one.error().text, "余额不足");
  ASSERT_TRUE(inTx([&](store::Tx& tx) { return svc.SpendPointsTx(tx, id, 499, 2, "订单 Y"); }));
  till.Exec("UPDATE t_pos_member SET active=0 WHERE id=?", {id});
  Status off = inTx([&](store::Tx& tx) { return svc.SpendPointsTx(tx, id, 1, 0, ""); });
  ASSERT_FALSE(off);
  EXPECT_TRUE(member::IsInactive(off.error()));
  // Given back to a switched-off member too; fewer than one point does nothing.
  ASSERT_TRUE(inTx([&](store::Tx& tx) { return svc.RefundPointsTx(tx, id, 0, 2, "退款 Y"); }));
  ASSERT_TRUE(inTx([&](store::Tx& tx) { return svc.RefundPointsTx(tx, id, 200, 2, "退款 Y"); }));
  // 499 - 499 + 200 = 200 points. The three rows are the earning, the spending and the second
  // refund; the refund of 0 wrote none.
  EXPECT_EQ(CardOf(till, id), (Card{0, 200, 0, 3}));
  ExpectJournalConsistent(till, id);
  Status unknown = inTx([&](store::Tx& tx) { return svc.RefundPointsTx(tx, 999, 5, 0, ""); });
  ASSERT_FALSE(unknown);
  EXPECT_TRUE(member::IsNotFound(unknown.error()));
}

TEST_F(PointsTest, ExpiryPassOnTheLapseDate) {
  int64_t later = NewMember(till, "13900139000");
  int64_t none = NewMember(till, "13700137000");
  // Three members: one lapsing on the test day, one a day later, and one long past the date but
  // without points.
  till.Exec("UPDATE t_pos_member SET points=300, points_expire_at='2026-12-20' WHERE id=?", {id});
  till.Exec("UPDATE t_pos_member SET points=40, points_expire_at='2026-12-21' WHERE id=?", {later});
  till.Exec("UPDATE t_pos_member SET points=0, points_expire_at='2026-01-01' WHERE id=?", {none});

  // The pass takes its date as an argument and not from the clock. A day early it finds nothing;
  // on the lapse date itself the points go.
  auto n = svc.ExpirePoints("2026-12-19");
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 0);
  n = svc.ExpirePoints("2026-12-20");
  ASSERT_TRUE(n);
  // Counts members whose points lapsed, not the points.
  EXPECT_EQ(*n, 1);
  EXPECT_EQ(CardOf(till, id), (Card{0, 0, 0, 1}));
  EXPECT_EQ(expireAt(id), "<null>");
  EXPECT_EQ(till.Text("SELECT kind || ':' || amount || ':' || balance_after || ':' || note || ':' "
                      "|| shift_id FROM t_pos_member_txn"),
            "points_expire:300:0:积分过期:0");
  EXPECT_EQ(CardOf(till, later).points, 40);
  // With no points to lose, a member is passed over in spite of the old date, and no journal row
  // of zero is written.
  EXPECT_EQ(CardOf(till, none).journal_rows, 0);
  n = svc.ExpirePoints("2026-12-20");
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 0);  // nothing left to lapse
}

TEST_F(PointsTest, PointsEarnedWhileThePassRunsAreKept) {
  int64_t second = NewMember(till, "13900139000");
  till.Exec("UPDATE t_pos_member SET points=300, points_expire_at='2026-12-01' WHERE id IN (?, ?)",
            {id, second});
  // Once the pass has selected both and zeroed the first, a sale credits the second member and
  // moves its lapse date: the trigger stands in for that sale, between selection and zeroing.
  till.Exec(
      "CREATE TEMP TRIGGER sale_meanwhile AFTER INSERT ON t_pos_member_txn "
      "WHEN NEW.kind='points_expire' AND NEW.member_id=" +
      std::to_string(id) +
      " BEGIN UPDATE t_pos_member SET points=points+95, points_expire_at='2027-03-20' "
      "WHERE id=" +
      std::to_string(second) + "; END");
  // Writing the expiry row for id fires the trigger, so id has to be handled before second. By
  // then second has moved to a later date and holds 300 + 95 = 395 points. The pass must therefore
  // test the date again when it zeroes; relying on its first selection would wipe all 395 and
  // return 2.
  auto n = svc.ExpirePoints("2026-12-20");
  ASSERT_TRUE(n) << n.error().text;
  EXPECT_EQ(*n, 1);
  EXPECT_EQ(CardOf(till, id).points, 0);
  EXPECT_EQ(CardOf(till, second).points, 395);
  EXPECT_EQ(expireAt(second), "2027-03-20");
}

TEST_F(PointsTest, ExpiringSoonList) {
  int64_t soon = NewMember(till, "13900139000", "近");
  int64_t far = NewMember(till, "13700137000", "远");
  // Seen from 2026-12-20, the three dates are 6, 1 and 26 days away.
  till.Exec("UPDATE t_pos_member SET points=10, points_expire_at='2026-12-26' WHERE id=?", {id});
  till.Exec("UPDATE t_pos_member SET points=20, points_expire_at='2026-12-21' WHERE id=?", {soon});
  till.Exec("UPDATE t_pos_member SET points=30, points_expire_at='2027-01-15' WHERE id=?", {far});
  auto list = [&](const std::string& query) {
    std::vector<int64_t> out;
    for (const Json& m : till.Get("/pos/v1/members/expiring" + query).json()) {
      out.push_back(m["id"].get<int64_t>());
    }
    return out;
  };
  EXPECT_EQ(list(""), (std::vector<int64_t>{soon, id}));  // 7 days, soonest first
  // 365 is out of range and falls back to 7 days. Were it accepted or merely cut to 30, the member
  // due on 2027-01-15 would be listed too.
  EXPECT_EQ(list("?days=365"), (std::vector<int64_t>{soon, id}));
  EXPECT_EQ(list("?days=1"), (std::vector<int64_t>{soon}));
  EXPECT_EQ(list("?days=30"), (std::vector<int64_t>{soon, id, far}));
  Json first = till.Get("/pos/v1/members/expiring?days=1").json()[0];
  EXPECT_EQ(first["pointsExpireAt"], "2026-12-21");
  EXPECT_EQ(first["level"], "普通会员");
}

// The lapse date and the lapsing-soon list follow the shop's local date at both ends of the
// day (00:30 in Shanghai is the evening before in UTC).
TEST_F(PointsTest, LocalDateAtBothEndsOfTheDay) {
  int64_t tomorrow = NewMember(till, "13900139000");
  int64_t later = NewMember(till, "13700137000");
  till.Exec("UPDATE t_pos_member SET points=10, points_expire_at='2024-03-11' WHERE id=?",
            {tomorrow});
  till.Exec("UPDATE t_pos_member SET points=10, points_expire_at='2024-03-12' WHERE id=?", {later});
  // Read as a UTC date, 00:30 on the 10th would still be the 9th: the lapse date would come out as
  // 2024-04-09, and a one-day window would end on the 10th and miss tomorrow's member. At 23:30
  // both dates agree. The second round earns again and must arrive at the same date.
  for (int hour : {0, 23}) {
    SCOPED_TRACE(hour);
    srv.clock().Set(LocalTime(2024, 3, 10, hour, 30));
    ASSERT_TRUE(inTx([&](store::Tx& tx) { return svc.AddPointsTx(tx, id, 500, 1, 0); }));
    EXPECT_EQ(expireAt(id), "2024-04-10");
    std::vector<int64_t> soon;
    for (const Json& m : till.Get("/pos/v1/members/expiring?days=1").json()) {
      soon.push_back(m["id"].get<int64_t>());
    }
    EXPECT_EQ(soon, (std::vector<int64_t>{tomorrow}));
  }
}

TEST_F(PointsTest, ExpiryRunsAtStart) {
  // The points are due on the test day already, and this test never calls the pass itself, so only
  // the restart can make them lapse.
  till.Exec("UPDATE t_pos_member SET points=300, points_expire_at='2026-12-20' WHERE id=?", {id});
  srv.Restart();
  till.Relogin();
  // Polled, so the test does not depend on the pass being finished when Restart returns.
  EXPECT_TRUE(Eventually([&] { return CardOf(till, id).points == 0; }));
  // Exactly one row: the lapse is entered in the journal once.
  EXPECT_TRUE(Eventually([&] {
    return till.Int("SELECT COUNT(*) FROM t_pos_member_txn WHERE kind='points_expire'") == 1;
  }));
}

}  // namespace
}  // namespace tillhop::testing

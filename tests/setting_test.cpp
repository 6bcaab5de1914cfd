// Settings: the typed snapshot and the shop's rules on a real database, and the settings routes
// through a real server.
#include "setting/setting.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "app/policy.h"
#include "member/member.h"
#include "store/db.h"
#include "support/auth_support.h"
#include "support/test_server.h"

namespace tillhop {
namespace {

// Builds the settings service, the member service and the shop policy on one real database file
// per test. Members are destroyed in reverse order of declaration, so the policy goes before the
// services it was built from, those go before the database, and the temporary directory goes last.
class ConfigTest : public ::testing::Test {
 protected:
  // A failed open is a fatal failure here, and GoogleTest then skips the test body, so no test
  // runs with empty pointers. The database comes first because both services are built on it, and
  // the policy last because it is built on both of them.
  void SetUp() override {
    auto db = store::Db::Open(tmp.str("pos.db"));
    ASSERT_TRUE(db) << db.error().text;
    db_ = std::move(*db);
    settings = std::make_unique<setting::Service>(*db_);
    members = std::make_unique<member::Service>(*db_);
    policy = std::make_unique<app::ShopPolicy>(*settings, *members);
  }
  // ASSERT_TRUE in a void helper returns from the helper alone. A failed write marks the test as
  // failed, but the calling test carries on with its next line.
  void set(const std::string& k, const std::string& v) { ASSERT_TRUE(settings->Set(k, v)); }
  // No operation removes a setting: the row goes behind the service's back, and a new service
  // (as after a restart) reads the table afresh.
  void unset(const std::string& k) {
    // Deleting a key that has no row still succeeds in SQL, so a test may unset a key it has not
    // set before, as the first row of the number cases does.
    ASSERT_TRUE(db_->Exec("DELETE FROM t_pos_setting WHERE k=?", k));
    // The policy was built on the service that the next line destroys, so it is dropped first and
    // rebuilt on the new service afterwards.
    policy.reset();
    settings = std::make_unique<setting::Service>(*db_);
    policy = std::make_unique<app::ShopPolicy>(*settings, *members);
  }
  // Asks the service again on each call, so a test that calls it after a write is not comparing
  // against a pointer taken before that write. A test that needs one consistent view keeps the
  // returned value in a local.
  setting::Service::Config config() const { return settings->CurrentOr(); }

  testing::TempDir tmp;
  std::unique_ptr<store::Db> db_;
  std::unique_ptr<setting::Service> settings;
  std::unique_ptr<member::Service> members;
  std::unique_ptr<app::ShopPolicy> policy;
};

TEST_F(ConfigTest, Permissions) {
  const Staff manager{1, "店长", "admin", "manager"};
  const Staff cashier{2, "小王", "wang", "cashier"};
  // Pairs each setting key with the rule it opens, as a pointer to member, so that one loop can
  // check every pair the same way. A further cashier permission needs its row here to get the same
  // checks.
  const std::vector<std::pair<std::string, bool order::Rules::*>> perms = {
      {"perm_discount_cashier", &order::Rules::CanDiscount},
      {"perm_change_price_cashier", &order::Rules::CanChangePrice},
      {"perm_refund_cashier", &order::Rules::CanRefund},
      {"perm_void_cashier", &order::Rules::CanVoid},
  };
  // Builds the rules anew for each question, so a value saved on the line before already counts.
  // The pointer to member picks the one flag out of the temporary rules object.
  auto may = [&](const std::optional<Staff>& who, bool order::Rules::*rule) {
    return policy->RulesFor(who).*rule;
  };
  for (const auto& [key, rule] : perms) {
    SCOPED_TRACE(key);
    // No row: cashiers may not; managers always may; nobody signed in never may.
    EXPECT_FALSE(may(cashier, rule));
    EXPECT_TRUE(may(manager, rule));
    EXPECT_FALSE(may(std::nullopt, rule));
    // Exactly "true" and "1" open a switch. The comparison is case-sensitive, so "TRUE" stays
    // closed, and so does an empty string. The manager and the signed-out caller are asked again
    // for each value because no stored value may change their answer.
    for (const auto& [value, want] : std::vector<std::pair<std::string, bool>>{{"true", true},
                                                                               {"1", true},
                                                                               {"", false},
                                                                               {"false", false},
                                                                               {"TRUE", false},
                                                                               {"yes", false}}) {
      set(key, value);
      EXPECT_EQ(may(cashier, rule), want) << "value " << value;
      EXPECT_FALSE(may(std::nullopt, rule));
      EXPECT_TRUE(may(manager, rule));
    }
    // One switch does not open another.
    set(key, "true");
    // Earlier keys were left at "false" and later ones have no row yet, and both count as closed.
    // For the second key, for example, the first holds "false" and the last two are missing. This
    // is why each round ends by setting its key back to "false".
    for (const auto& [other, other_rule] : perms) {
      if (other != key) {
        EXPECT_FALSE(may(cashier, other_rule)) << other;
      }
    }
    set(key, "false");
  }
}

TEST_F(ConfigTest, NumbersAndSwitches) {
  // One row of the table: store or remove the key, read one getter, compare. Every getter's result
  // is turned into text so that numbers, switches and plain strings fit the same table.
  struct Case {
    std::string key;
    std::optional<std::string> value;  // nullopt: no row
    std::function<std::string(const setting::ShopConfig&)> read;
    std::string want;
  };
  auto earn = [](const setting::ShopConfig& c) { return std::to_string(c.PointsEarn()); };
  auto redeem = [](const setting::ShopConfig& c) { return std::to_string(c.PointsRedeem()); };
  auto expire = [](const setting::ShopConfig& c) { return std::to_string(c.PointsExpireMonths()); };
  auto hold = [](const setting::ShopConfig& c) { return std::to_string(c.HoldExpireMinutes()); };
  auto round = [](const setting::ShopConfig& c) { return c.RoundMode(); };
  // Turns a pointer to a bool getter into a reader that answers "yes" or "no". The pointer is
  // captured by value because the parameter is gone by the time the returned lambda runs.
  auto flag = [](bool (setting::ShopConfig::*f)() const) {
    return [f](const setting::ShopConfig& c) { return std::string((c.*f)() ? "yes" : "no"); };
  };
  auto block = flag(&setting::ShopConfig::StockBlock);
  auto serve = flag(&setting::ShopConfig::DeductOnServe);
  auto restock = flag(&setting::ShopConfig::RestockOnRefund);
  // The fallback differs by key. The two points rates need a positive whole number, so "0", "-2"
  // and "2.5" give the default. The expiry months and hold minutes keep zero and negatives and
  // fall back only on text that is no whole number: "-5" reads as -5, "1.5" as 30. An empty round
  // mode stays empty instead of becoming "none". The stock switches take "true" but not "1",
  // unlike the cashier permissions.
  const std::vector<Case> cases = {
      {"points_earn_per_yuan", std::nullopt, earn, "1"},
      {"points_earn_per_yuan", "3", earn, "3"},
      {"points_earn_per_yuan", "0", earn, "1"},
      {"points_earn_per_yuan", "-2", earn, "1"},
      {"points_earn_per_yuan", "abc", earn, "1"},
      {"points_earn_per_yuan", "2.5", earn, "1"},
      {"points_per_yuan", std::nullopt, redeem, "100"},
      {"points_per_yuan", "50", redeem, "50"},
      {"points_per_yuan", "0", redeem, "100"},
      {"points_per_yuan", "abc", redeem, "100"},
      {"points_per_yuan", "", redeem, "100"},
      {"points_expire_months", std::nullopt, expire, "0"},
      {"points_expire_months", "12", expire, "12"},
      {"points_expire_months", "-1", expire, "-1"},
      {"points_expire_months", "abc", expire, "0"},
      {"hold_expire_minutes", std::nullopt, hold, "30"},
      {"hold_expire_minutes", "45", hold, "45"},
      {"hold_expire_minutes", "", hold, "30"},
      {"hold_expire_minutes", "abc", hold, "30"},
      {"hold_expire_minutes", "1.5", hold, "30"},
      {"hold_expire_minutes", "0", hold, "0"},
      {"hold_expire_minutes", "-5", hold, "-5"},
      {"round_mode", std::nullopt, round, "none"},
      {"round_mode", "jiao", round, "jiao"},
      {"round_mode", "", round, ""},
      {"stock_block_when_short", std::nullopt, block, "no"},
      {"stock_block_when_short", "true", block, "yes"},
      {"stock_block_when_short", "1", block, "no"},
      {"stock_deduct_timing", std::nullopt, serve, "no"},
      {"stock_deduct_timing", "on_serve", serve, "yes"},
      {"stock_deduct_timing", "on_order", serve, "no"},
      {"stock_deduct_timing", "ON_SERVE", serve, "no"},
      {"refund_restock", std::nullopt, restock, "no"},
      {"refund_restock", "true", restock, "yes"},
      {"refund_restock", "1", restock, "no"},
  };
  // Cases share one database and nothing is cleared between them. That works because each case
  // first writes or removes the very key it reads, so the rows can be reordered freely.
  for (const Case& c : cases) {
    if (c.value) {
      set(c.key, *c.value);
    } else {
      unset(c.key);
    }
    // The snapshot returned by config() is a temporary that lives until the end of the full
    // expression, long enough for the reader that takes it by reference.
    EXPECT_EQ(c.read(*config()), c.want) << c.key << " = " << c.value.value_or("(no row)");
  }
}

// The order routes' one read per request gives the snapshot's values, and a stored rule is seen
// by the next request, not a kept one.
TEST_F(ConfigTest, RulesFollowTheStoredSettings) {
  const std::vector<std::optional<Staff>> who = {std::nullopt, Staff{1, "店长", "admin", "manager"},
                                                 Staff{2, "小王", "wang", "cashier"}};
  // Compares the policy's rules with a snapshot taken at the start of the call, for all three
  // kinds of caller. It proves that the policy passes the settings on correctly; whether the
  // getters parse the text correctly is covered by the tests above.
  auto check = [&](const std::string& state) {
    auto c = config();
    for (const auto& staff : who) {
      SCOPED_TRACE(state + " / " + (staff ? staff->Role : std::string("nobody")));
      order::Rules r = policy->RulesFor(staff);
      // Testing the optional first keeps the role from being read when nobody is signed in.
      bool manager = staff && staff->Role == "manager";
      // Nobody signed in gets false whatever is stored, a manager gets true whatever is stored,
      // and for a cashier the setting decides. The three lines below follow the same pattern.
      EXPECT_EQ(r.CanDiscount, staff && (manager || c->CashierMayDiscount()));
      EXPECT_EQ(r.CanChangePrice, staff && (manager || c->CashierMayChangePrice()));
      EXPECT_EQ(r.CanRefund, staff && (manager || c->CashierMayRefund()));
      EXPECT_EQ(r.CanVoid, staff && (manager || c->CashierMayVoid()));
      EXPECT_EQ(r.RoundMode, c->RoundMode());
      EXPECT_EQ(r.PointsEarn, c->PointsEarn());
      EXPECT_EQ(r.PointsRedeem, c->PointsRedeem());
      EXPECT_EQ(r.PointsExpireMonths, c->PointsExpireMonths());
      EXPECT_EQ(r.StockBlock, c->StockBlock());
      EXPECT_EQ(r.Operator, staff ? staff->Name : "");
    }
  };
  check("fresh");
  // The changes pile up, since nothing is reset between them. Several values are unusable on
  // purpose, such as "x" for points_per_yuan after "50", so the policy must also fall back to the
  // default at the same moment as the snapshot does.
  const std::vector<std::pair<std::string, std::string>> changes = {
      {"perm_discount_cashier", "true"},
      {"perm_refund_cashier", "1"},
      {"perm_void_cashier", "yes"},
      {"perm_change_price_cashier", ""},
      {"round_mode", "yuan"},
      {"round_mode", ""},
      {"points_earn_per_yuan", "4"},
      {"points_earn_per_yuan", "0"},
      {"points_per_yuan", "50"},
      {"points_per_yuan", "x"},
      {"points_expire_months", "-1"},
      {"points_expire_months", "6"},
      {"stock_block_when_short", "true"},
      {"stock_block_when_short", "1"},
  };
  for (const auto& [k, v] : changes) {
    set(k, v);
    check(k + "=" + v);
  }
  set("round_mode", "jiao");
  // Compared with a literal, because check() takes its expected values from the settings service
  // and would not notice if both sides were wrong in the same way.
  EXPECT_EQ(policy->RulesFor(std::nullopt).RoundMode, "jiao");
  unset("round_mode");
  EXPECT_EQ(policy->RulesFor(std::nullopt).RoundMode, "none");
  // This person has no staff row in the database: the operator name comes from the Staff value
  // passed in.
  EXPECT_EQ(policy->RulesFor(Staff{3, "小李", "li", "cashier"}).Operator, "小李");
}

// A manager's change is what every reader sees once it is saved, even while others keep reading
// the settings during its transaction: a copy read from the old rows before the commit is not
// kept after it.
TEST_F(ConfigTest, ChangeSeenOnceSavedWhileOthersRead) {
  std::atomic<bool> stop{false};
  // Keeps asking for the snapshot so that reads fall before, during and after each of the changes
  // below. The results are dropped; what matters is whether one of these reads leaves an old copy
  // behind in the service.
  std::thread reader([&] {
    while (!stop.load()) (void)settings->Current();
  });
  // Each round stores a different name, so an outdated copy is recognisable: after change 5 it
  // would still say "店4".
  for (int i = 0; i < 40; ++i) {
    std::string name = "店" + std::to_string(i);
    ASSERT_TRUE(settings->Change({{"shop_name", name}}, "店长"));
    EXPECT_EQ(config()->Shop().name, name) << "change " << i;
  }
  // The flag has to be set before the join, because the reader loops until it sees it and join
  // would otherwise wait forever.
  stop.store(true);
  reader.join();
}

// A file swapped in under the handle (a restore) brings its own settings; the copy kept from the
// file before does not stay.
TEST_F(ConfigTest, FileSwappedInBringsItsOwnSettings) {
  set("shop_name", "早茶铺");
  // The copy is taken while the first name is stored. It lies in the same directory as the live
  // file, so the rename below stays within one file system.
  std::string side = tmp.str("snapshot.db");
  ASSERT_TRUE(store::CopyDatabaseFile(tmp.str("pos.db"), side));
  set("shop_name", "晚茶铺");
  // Besides checking the second name, this read makes the service load it, so there is an outdated
  // copy to get rid of when the file is swapped.
  EXPECT_EQ(config()->Shop().name, "晚茶铺");
  // The swap runs inside Reopen, and a failure in the callback comes back through its Status, so
  // the assertion below can print the reason.
  auto swapped = db_->Reopen([&]() -> Status {
    std::error_code ec;
    // These side files belong to the old database. Left beside the new file, SQLite could take the
    // old write-ahead log for the new file's own. A missing side file is no error, and the rename
    // below sets ec again, so the check after it speaks for the rename.
    for (const char* ext : {"-wal", "-shm"}) std::filesystem::remove(tmp.str("pos.db") + ext, ec);
    std::filesystem::rename(side, tmp.str("pos.db"), ec);
    if (ec) return Fail(Kind::Other, ec.message());
    return {};
  });
  ASSERT_TRUE(swapped) << swapped.error().text;
  EXPECT_EQ(config()->Shop().name, "早茶铺");
}

// The settings routes and the audit list through a real server.
class SettingRoutes : public ::testing::Test {
 protected:
  void SetUp() override { admin = testing::LoginAdmin(srv); }
  // Takes the body as raw text so that tests can send broken JSON as well. An empty token means
  // the admin's, so this helper cannot send a request without a sign-in.
  testing::HttpResult put(const std::string& body, const std::string& token = "") {
    return srv.client().Send("PUT", "/pos/v1/settings", body, "application/json",
                             token.empty() ? admin : token);
  }
  // A failed query gives -1, which no real count can equal, so it cannot pass for an empty audit
  // table.
  int64_t auditCount() {
    auto n = srv.app().db().QueryInt("SELECT COUNT(*) FROM t_pos_audit");
    return n ? *n : -1;
  }
  // Reads the table directly, past the defaults that the settings route fills in. That lets a test
  // tell a stored value from a default. A failed query and a missing row both give nullopt.
  std::optional<std::string> stored(const std::string& key) {
    auto row = srv.app().db().QueryRow("SELECT v FROM t_pos_setting WHERE k=?", key);
    if (!row || !*row) return std::nullopt;
    return (**row).Text(0);
  }

  testing::TestServer srv;
  std::string admin;
};

TEST_F(SettingRoutes, FreshSnapshot) {
  auto r = srv.client().Get("/pos/v1/settings", admin);
  ASSERT_EQ(r.status, 200);
  const testing::Json want = {
      {"currency", "CNY"},
      {"currency_symbol", "￥"},
      {"hold_expire_minutes", "30"},
      {"industry", "tea"},
      {"kitchen_categories", ""},
      {"kitchen_printer", ""},
      {"locale", "zh-CN"},
      {"member_tiers", "0:普通会员:0:1,1000:银卡会员:2:2,5000:金卡会员:5:3"},
      {"perm_change_price_cashier", "false"},
      {"perm_discount_cashier", "false"},
      {"perm_refund_cashier", "false"},
      {"perm_void_cashier", "false"},
      {"points_earn_per_yuan", "1"},
      {"points_expire_months", "0"},
      {"points_per_yuan", "100"},
      {"print_mode", "local"},
      {"refund_restock", "false"},
      {"round_mode", "none"},
      {"serve_trigger", "auto_print"},
      {"setup_done", "false"},
      {"shop_footer", "谢谢光临，欢迎再来"},
      {"shop_name", "沪上·真茶铺"},
      {"shop_phone", ""},
      {"stock_deduct_timing", "on_order"},
      {"tax_inclusive", "true"},
      {"tax_rate", "0"},
      {"time_format", "auto"},
      {"timezone", "Asia/Shanghai"},
      {"topup_bonus_rules", ""},
  };
  // Checked before the full comparison so that an added or lost key shows up as a plain count. A
  // new default setting changes both this number and the list above.
  EXPECT_EQ(r.json().size(), 29u);
  EXPECT_EQ(r.json(), want);
  // Stored values show as stored, stored keys outside the table show too.
  ASSERT_TRUE(srv.app().settings().Set("receipt_logo", "logo.png"));
  ASSERT_TRUE(srv.app().settings().Set("something_else", "x"));
  ASSERT_TRUE(srv.app().settings().Set("perm_refund_cashier", "1"));
  auto j = srv.client().Get("/pos/v1/settings", admin).json();
  // 29 defaults plus the two keys that were not in the list, which makes 31. The third write,
  // perm_refund_cashier, replaces the value of a key already shown and adds nothing.
  EXPECT_EQ(j.size(), 31u);
  EXPECT_EQ(j["receipt_logo"], "logo.png");
  EXPECT_EQ(j["something_else"], "x");
  EXPECT_EQ(j["perm_refund_cashier"], "1");
}

TEST_F(SettingRoutes, ChangesLeaveOneAuditRowEach) {
  // A key without a row counts as empty: storing "" there writes nothing.
  auto r = put(R"({"shop_phone":""})");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_FALSE(stored("shop_phone"));
  EXPECT_EQ(auditCount(), 0);

  // The operator is the signed-in manager's name.
  int64_t id = testing::CreateStaff(srv, admin, "li", "5555", "manager", "李经理");
  // A second manager signs in so that the audit rows can show two different operators.
  std::string li = testing::Login(srv, "li", "5555");
  // "false" is also the default shown for this switch, yet it is written and audited, because the
  // comparison is with the stored value and a missing row counts as empty.
  r = put(R"({"perm_refund_cashier":"false","round_mode":"jiao"})", li);
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.json()["round_mode"], "jiao");
  EXPECT_EQ(stored("perm_refund_cashier"), "false");
  // The round mode already is "jiao", so of these two keys only the shop name leaves an audit row.
  r = put(R"({"round_mode":"jiao","shop_name":"街角茶铺"})");
  EXPECT_EQ(r.json()["shop_name"], "街角茶铺");
  r = put(R"({"round_mode":"yuan"})");
  ASSERT_EQ(r.status, 200);
  ASSERT_TRUE(id > 0);

  auto audit = srv.client().Get("/pos/v1/audit", admin).json();
  // Two rows from the first request, one for the shop name and one for the last round mode. The
  // empty phone number, the repeated round mode and the new staff member add none.
  EXPECT_EQ(audit["total"], 4);
  std::vector<std::string> details;
  for (const auto& item : audit["items"]) {
    EXPECT_EQ(item["action"], "setting_change");
    EXPECT_EQ(item["orderNo"], "");
    EXPECT_EQ(item["createdAt"], "2026-12-20 10:00:00");
    details.push_back(item["detail"].get<std::string>() + " | " +
                      item["operator"].get<std::string>());
  }
  // Newest first, so the story reads from the bottom up. The old value is the stored one, not the
  // default on display: the shop name shows nothing before the arrow although the route was
  // answering with a default name.
  EXPECT_EQ(details, (std::vector<std::string>{
                         "round_mode: jiao -> yuan | 店长",
                         "shop_name:  -> 街角茶铺 | 店长",
                         "round_mode:  -> jiao | 李经理",
                         "perm_refund_cashier:  -> false | 李经理",
                     }));

  // "1" is shown as stored and opens the switch for cashiers.
  std::string cashier = testing::CreateCashier(srv, admin, "wang", "1234");
  // Asked before the change as well, so the true answer at the end can be put down to the stored
  // "1".
  EXPECT_FALSE(srv.app().policy().RulesFor(Staff{0, "小王", "wang", "cashier"}).CanVoid);
  r = put(R"({"perm_void_cashier":"1"})");
  EXPECT_EQ(r.json()["perm_void_cashier"], "1");
  EXPECT_EQ(srv.client().Get("/pos/v1/settings", cashier).json()["perm_void_cashier"], "1");
  EXPECT_TRUE(srv.app().policy().RulesFor(Staff{0, "小王", "wang", "cashier"}).CanVoid);
}

TEST_F(SettingRoutes, RefusedRequestsWriteNothing) {
  struct Case {
    std::string body;
    std::string message;
  };
  // Several bodies carry a valid round_mode next to the bad part, in both orders for the unknown
  // key. Code that wrote entries one by one would leave that value behind. Key names are
  // case-sensitive, so "Shop_name" is as unknown as "foo".
  const std::vector<Case> cases = {
      // An unsupported key refuses the whole request, wherever it stands.
      {R"({"foo":"1"})", "不支持的配置项：foo"},
      {R"({"round_mode":"yuan","foo":"1"})", "不支持的配置项：foo"},
      {R"({"foo":"1","round_mode":"yuan"})", "不支持的配置项：foo"},
      {R"({"round_mode":"yuan","Shop_name":"x"})", "不支持的配置项：Shop_name"},
      // Values must all be strings.
      {R"({"tax_rate":5})", "请求体不是合法 JSON"},
      {R"({"round_mode":"yuan","tax_rate":null})", "请求体不是合法 JSON"},
      {R"({"round_mode":"yuan","setup_done":true})", "请求体不是合法 JSON"},
      {R"(["round_mode"])", "请求体不是合法 JSON"},
      {R"({"round_mode":"yuan")", "请求体不是合法 JSON"},
  };
  for (const Case& c : cases) {
    auto r = put(c.body);
    EXPECT_EQ(r.status, 400) << c.body;
    EXPECT_EQ(r.json(), (testing::Json{{"message", c.message}})) << c.body;
  }
  // round_mode is the one supported key with a valid value in these bodies, so looking for its row
  // is enough to detect a partial write.
  EXPECT_FALSE(stored("round_mode"));
  EXPECT_EQ(auditCount(), 0);
}

TEST_F(SettingRoutes, AuditPaging) {
  auto empty = srv.client().Get("/pos/v1/audit", admin);
  ASSERT_EQ(empty.status, 200);
  // Compared as raw text, which also fixes the order of the keys, the empty array instead of null,
  // and the newline at the end.
  EXPECT_EQ(empty.body, "{\"total\":0,\"items\":[]}\n");

  // More rows than the largest page used below. They share one created_at, so the time alone
  // cannot produce the order that the cases expect.
  for (int i = 1; i <= 250; ++i) {
    ASSERT_TRUE(srv.app().db().Exec(
        "INSERT INTO t_pos_audit(action, order_no, detail, operator, created_at) "
        "VALUES('void', ?, 'd', '店长', '2026-12-20 09:00:00')",
        "L" + std::to_string(i)));
  }
  struct Case {
    std::string query;
    size_t count;
    std::string first;  // orderNo of the first item
  };
  // The page size is 50 unless a usable limit is given, and 500 falls back to 50 instead of being
  // cut to 200. An unusable offset counts as 0. Offset 10 skips L250 to L241 and starts at L240;
  // offset 240 leaves the ten rows L10 to L1.
  const std::vector<Case> cases = {
      {"", 50, "L250"},
      {"?limit=500", 50, "L250"},
      {"?limit=200", 200, "L250"},
      {"?limit=1", 1, "L250"},
      {"?limit=0", 50, "L250"},
      {"?limit=-3", 50, "L250"},
      {"?limit=abc", 50, "L250"},
      {"?limit=2.5", 50, "L250"},
      {"?offset=-5", 50, "L250"},
      {"?offset=x", 50, "L250"},
      {"?limit=10&offset=10", 10, "L240"},
      {"?limit=200&offset=240", 10, "L10"},
      {"?offset=250", 0, ""},
  };
  for (const Case& c : cases) {
    auto j = srv.client().Get("/pos/v1/audit" + c.query, admin).json();
    EXPECT_EQ(j["total"], 250) << c.query;
    // Fatal on purpose: the lines below index the first item, which must exist whenever the
    // expected count is above zero.
    ASSERT_EQ(j["items"].size(), c.count) << c.query;
    if (c.count > 0) {
      EXPECT_EQ(j["items"][0]["orderNo"], c.first) << c.query;
    }
  }
  auto item = srv.client().Get("/pos/v1/audit?limit=1", admin).json()["items"][0];
  EXPECT_EQ(item, (testing::Json{{"action", "void"},
                                 {"orderNo", "L250"},
                                 {"detail", "d"},
                                 {"operator", "店长"},
                                 {"createdAt", "2026-12-20 09:00:00"}}));
}

// -locale at start-up and the English shop defaults, seen through the routes as the client
// sees them: the settings snapshot and the signed-in manager's name.
struct Seen {
  testing::Json settings;
  std::string manager_name;
};

// Signs in anew on each call, so it also works after a restart. The sign-in is itself a check that
// the admin's user name and PIN still hold.
Seen seen(testing::TestServer& srv) {
  std::string token = testing::LoginAdmin(srv);
  return Seen{srv.client().Get("/pos/v1/settings", token).json(),
              srv.client().Get("/pos/v1/auth/me", token).json().value("name", "")};
}

TEST(StartupLocale, EnglishSwitchesFreshDefaultsOnly) {
  testing::TestServer srv([](app::Config& c) { c.locale = "en-US"; });
  Seen s = seen(srv);
  EXPECT_EQ(s.settings["locale"], "en-US");
  EXPECT_EQ(s.settings["currency"], "USD");
  EXPECT_EQ(s.settings["currency_symbol"], "$");
  EXPECT_EQ(s.settings["timezone"], "America/New_York");
  // The Chinese default name is gone (the demo menu's localisation names the shop first).
  EXPECT_NE(s.settings["shop_name"], "沪上·真茶铺");
  // Renamed through the staff update: user name, role and PIN stay (the login above worked).
  EXPECT_EQ(s.manager_name, "Manager");
  auto first = srv.app().staff().Get(1);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->Username, "admin");
  EXPECT_EQ(first->Role, "manager");

  // An empty shop name gets the English default.
  ASSERT_TRUE(srv.app().settings().Set("shop_name", ""));
  // The defaults are filled in at start-up, so the emptied name is replaced only once the server
  // has been restarted.
  srv.Restart();
  EXPECT_EQ(seen(srv).settings["shop_name"], "Old Street Cafe");

  // What the shop changed itself is left alone at the next start.
  ASSERT_TRUE(srv.app().settings().Set("currency", "EUR"));
  ASSERT_TRUE(srv.app().settings().Set("shop_name", "Corner Tea"));
  ASSERT_TRUE(srv.app().staff().Update(1, "老板", "admin", "", "manager"));
  srv.Restart();
  s = seen(srv);
  EXPECT_EQ(s.settings["currency"], "EUR");
  // The symbol is a setting of its own and does not follow the currency: it keeps the dollar sign
  // stored at the first start although the currency is now EUR.
  EXPECT_EQ(s.settings["currency_symbol"], "$");
  EXPECT_EQ(s.settings["shop_name"], "Corner Tea");
  EXPECT_EQ(s.manager_name, "老板");
}

TEST(StartupLocale, ChineseOrNoOptionChangesNothing) {
  // Each round starts a new server on fresh data, so the option of one round cannot leave anything
  // for the next.
  for (const std::string& locale : {std::string(""), std::string("zh-CN")}) {
    testing::TestServer srv([locale](app::Config& c) { c.locale = locale; });
    Seen s = seen(srv);
    EXPECT_EQ(s.settings["locale"], "zh-CN");
    EXPECT_EQ(s.settings["currency"], "CNY");
    EXPECT_EQ(s.settings["shop_name"], "沪上·真茶铺");
    EXPECT_EQ(s.manager_name, "店长");
    // Only a given option is stored.
    EXPECT_EQ(srv.app().settings().CurrentOr()->ValueOr("locale", "(none)"),
              locale.empty() ? "(none)" : locale);
  }
  // A stored English locale alone (no option) gives the English names, not the currency.
  testing::TestServer srv;
  // The mixed-case value with another region shows that the choice of English names depends
  // neither on the case of the letters nor on "en-US".
  auto put = srv.client().Put("/pos/v1/settings", {{"locale", "EN-gb"}}, testing::LoginAdmin(srv));
  ASSERT_EQ(put.status, 200) << put.body;
  // Stored empty (a PUT of "" onto a missing key writes nothing).
  ASSERT_TRUE(srv.app().settings().Set("shop_name", ""));
  srv.Restart();
  Seen s = seen(srv);
  EXPECT_EQ(s.settings["shop_name"], "Old Street Cafe");
  // Compare the test above, where the start-up option brought USD along; here the locale came in
  // through the settings route.
  EXPECT_EQ(s.settings["currency"], "CNY");
  EXPECT_EQ(s.manager_name, "Manager");
}

}  // namespace
}  // namespace tillhop

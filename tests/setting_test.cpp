// Settings: the typed readers on a real database, and the settings routes through a real server.
#include "setting/setting.h"

#include <gtest/gtest.h>

#include "setting/readers.h"
#include "store/db.h"
#include "support/auth_support.h"
#include "support/test_server.h"

namespace tillhop {
namespace {

class ReadersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto db = store::Db::Open(tmp.str("pos.db"));
    ASSERT_TRUE(db) << db.error().text;
    db_ = std::move(*db);
    settings = std::make_unique<setting::Service>(*db_);
    readers = std::make_unique<setting::Readers>(*settings);
  }
  void set(const std::string& k, const std::string& v) { ASSERT_TRUE(settings->Set(k, v)); }
  void unset(const std::string& k) {
    ASSERT_TRUE(db_->Exec("DELETE FROM t_pos_setting WHERE k=?", k));
  }

  testing::TempDir tmp;
  std::unique_ptr<store::Db> db_;
  std::unique_ptr<setting::Service> settings;
  std::unique_ptr<setting::Readers> readers;
};

TEST_F(ReadersTest, Permissions) {
  const Staff manager{1, "店长", "admin", "manager"};
  const Staff cashier{2, "小王", "wang", "cashier"};
  using Reader = bool (setting::Readers::*)(const std::optional<Staff>&) const;
  const std::vector<std::pair<std::string, Reader>> perms = {
      {"perm_discount_cashier", &setting::Readers::CanDiscount},
      {"perm_change_price_cashier", &setting::Readers::CanChangePrice},
      {"perm_refund_cashier", &setting::Readers::CanRefund},
      {"perm_void_cashier", &setting::Readers::CanVoid},
  };
  for (const auto& [key, read] : perms) {
    SCOPED_TRACE(key);
    // No row: cashiers may not; managers always may; nobody signed in never may.
    EXPECT_FALSE((readers.get()->*read)(cashier));
    EXPECT_TRUE((readers.get()->*read)(manager));
    EXPECT_FALSE((readers.get()->*read)(std::nullopt));
    for (const auto& [value, want] : std::vector<std::pair<std::string, bool>>{{"true", true},
                                                                               {"1", true},
                                                                               {"", false},
                                                                               {"false", false},
                                                                               {"TRUE", false},
                                                                               {"yes", false}}) {
      set(key, value);
      EXPECT_EQ((readers.get()->*read)(cashier), want) << "value " << value;
      EXPECT_FALSE((readers.get()->*read)(std::nullopt));
      EXPECT_TRUE((readers.get()->*read)(manager));
    }
    // One switch does not open another.
    set(key, "true");
    for (const auto& [other, other_read] : perms) {
      if (other != key) EXPECT_FALSE((readers.get()->*other_read)(cashier)) << other;
    }
    set(key, "false");
  }
}

TEST_F(ReadersTest, NumbersAndSwitches) {
  struct Case {
    std::string key;
    std::optional<std::string> value;  // nullopt: no row
    std::function<std::string(const setting::Readers&)> read;
    std::string want;
  };
  auto earn = [](const setting::Readers& r) { return std::to_string(r.PointsEarn()); };
  auto redeem = [](const setting::Readers& r) { return std::to_string(r.PointsRedeem()); };
  auto expire = [](const setting::Readers& r) { return std::to_string(r.PointsExpireMonths()); };
  auto round = [](const setting::Readers& r) { return r.RoundMode(); };
  auto flag = [](bool (setting::Readers::*f)() const) {
    return [f](const setting::Readers& r) { return std::string((r.*f)() ? "yes" : "no"); };
  };
  auto block = flag(&setting::Readers::StockBlock);
  auto serve = flag(&setting::Readers::DeductOnServe);
  auto restock = flag(&setting::Readers::RestockOnRefund);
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
  for (const Case& c : cases) {
    if (c.value) {
      set(c.key, *c.value);
    } else {
      unset(c.key);
    }
    EXPECT_EQ(c.read(*readers), c.want) << c.key << " = " << c.value.value_or("(no row)");
  }
}

TEST_F(ReadersTest, Operator) {
  EXPECT_EQ(setting::Readers::Operator(Staff{3, "小李", "li", "cashier"}), "小李");
  EXPECT_EQ(setting::Readers::Operator(std::nullopt), "");
}

}  // namespace
}  // namespace tillhop

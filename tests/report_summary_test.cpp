// The per-day totals the monthly report reads against the same figures summed from the lines:
// a random history of sales, held and cancelled orders, refunds, voids, resumed orders and
// table dishes written straight into the tables (as any writer would leave them), over days
// that cross months and sales after midnight that belong to the day before. The totals must
// agree at every step, and again after an upgrade builds them from the history alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "report/report.h"
#include "store/db.h"
#include "store/migrations.h"

namespace tillhop::testing {
namespace {

namespace fs = std::filesystem;

std::string describe(const report::Daily& r) {
  std::string s = r.BizDate + " orders=" + std::to_string(r.OrderCount) +
                  " gross=" + std::to_string(r.GrossSales) +
                  " refund=" + std::to_string(r.RefundTotal) +
                  " net=" + std::to_string(r.NetSales) + " voids=" + std::to_string(r.VoidCount) +
                  "/" + std::to_string(r.VoidTotal) + " avg=" + std::to_string(r.AvgTicket) +
                  " cash=" + std::to_string(r.CashNet) +
                  " memberDiscount=" + std::to_string(r.MemberDiscountTotal) +
                  " profit=" + std::to_string(r.GrossProfit) + "\nmethods:";
  for (const auto& m : r.ByMethod) s += " " + m.Method + "=" + std::to_string(m.Amount);
  s += "\ntop:";
  for (const auto& p : r.TopProducts) {
    s += " " + p.Name + "×" + std::to_string(p.Qty) + "=" + std::to_string(p.Amount);
  }
  s += "\nhours:";
  for (int64_t h : r.Hourly) s += " " + std::to_string(h);
  return s;
}

// Calendar dates from 2026-11-27 to 2027-01-04.
std::vector<std::string> calendar() {
  std::vector<std::string> out;
  const int spans[][3] = {{2026, 11, 27}, {2026, 12, 1}, {2027, 1, 1}};
  const int last[] = {30, 31, 4};
  for (int k = 0; k < 3; ++k) {
    for (int d = spans[k][2]; d <= last[k]; ++d) {
      char buf[16];
      std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", spans[k][0], spans[k][1], d);
      out.emplace_back(buf);
    }
  }
  return out;
}

std::string undashed(const std::string& d) { return d.substr(0, 4) + d.substr(5, 2) + d.substr(8); }

class ReportSummaryTest : public ::testing::Test {
 public:
  void SetUp() override {
    std::random_device rd;
    dir_ = fs::temp_directory_path() /
           ("tillhop-summary-" +
            std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()) + "-" +
            std::to_string(rd()));
    fs::create_directories(dir_);
    path_ = (dir_ / "pos.db").string();
    reopen();
  }
  void TearDown() override {
    db_.reset();
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  void reopen() {
    db_.reset();
    auto db = store::Db::Open(path_);
    ASSERT_TRUE(db) << db.error().text;
    db_ = std::move(*db);
  }
  int64_t exec(const std::string& sql, const store::Args& args = {}) {
    auto r = db_->Exec(sql, args);
    EXPECT_TRUE(r) << sql << ": " << (r ? "" : r.error().text);
    return r ? r->last_insert_id : 0;
  }
  int64_t integer(const std::string& sql, const store::Args& args = {}) {
    auto r = db_->QueryInt(sql, args);
    EXPECT_TRUE(r) << sql;
    return r ? *r : 0;
  }

  // Every month of the history and its neighbours: figures from the totals equal those from
  // the lines.
  void expectAgree(const std::string& when) {
    report::Service svc(*db_);
    for (const char* m : {"2026-10", "2026-11", "2026-12", "2027-01", "2027-02"}) {
      auto fast = svc.Monthly(m);
      auto lines = svc.MonthlyFromLines(m);
      ASSERT_TRUE(fast) << fast.error().text;
      ASSERT_TRUE(lines) << lines.error().text;
      EXPECT_EQ(describe(*fast), describe(*lines)) << when << ", month " << m;
    }
  }

  // The programs SQLite compiles for every kind of write to the four tables (each counted
  // column written, so every summary trigger fires in one of them): which triggers they run,
  // and which of those open a temporary b-tree.
  struct Programs {
    std::set<std::string> triggers;
    std::set<std::string> copying;
  };
  Programs programs() {
    const char* writes[] = {
        "INSERT INTO t_pos_order(shop_id, order_no, biz_date, status, total_amount, "
        "discount_amount, payable_amount, cash_amount, change_amount, created_at) "
        "VALUES(1, ?, ?, ?, 0, 0, ?, ?, ?, ?)",
        "UPDATE t_pos_order SET biz_date=?, status=?, created_at=?, payable_amount=?, "
        "cash_amount=?, change_amount=?, member_discount=?, refund_amount=? WHERE id=?",
        "DELETE FROM t_pos_order WHERE id=?",
        "INSERT INTO t_pos_order_item(order_id, product_id, name, price, qty, amount) "
        "VALUES(?, ?, ?, ?, ?, ?)",
        "UPDATE t_pos_order_item SET order_id=?, product_id=?, name=?, price=?, qty=?, "
        "amount=?, refunded_qty=? WHERE id=?",
        "DELETE FROM t_pos_order_item WHERE id=?",
        "INSERT INTO t_pos_payment(order_id, method, amount, created_at) VALUES(?, ?, ?, ?)",
        "UPDATE t_pos_payment SET order_id=?, method=?, amount=? WHERE id=?",
        "DELETE FROM t_pos_payment WHERE id=?",
        "INSERT INTO t_pos_refund(order_id, order_no, amount, kind, created_at) "
        "VALUES(?, ?, ?, ?, ?)",
        "UPDATE t_pos_refund SET order_id=?, kind=?, amount=? WHERE id=?",
        "DELETE FROM t_pos_refund WHERE id=?",
    };
    Programs out;
    for (const char* sql : writes) {
      // The listing holds the statement's program, then each trigger program it calls, each
      // starting with an Init whose p4 names the trigger.
      std::string_view text = sql;
      store::Args none(static_cast<size_t>(std::count(text.begin(), text.end(), '?')));
      auto ops = db_->Query(std::string("EXPLAIN ") + sql, none);
      EXPECT_TRUE(ops) << sql << ": " << (ops ? "" : ops.error().text);
      if (!ops) continue;
      std::string in = sql;
      for (const store::Row& op : *ops) {
        std::string p4 = op.Text(5);
        if (op.Text(1) == "Init" && p4.starts_with("-- TRIGGER ")) {
          in = p4.substr(11);
          out.triggers.insert(in);
        }
        if (op.Text(1) == "OpenEphemeral") out.copying.insert(in);
      }
    }
    return out;
  }
  std::set<std::string> summaryTriggers() {
    auto rows = db_->Query(
        "SELECT name FROM sqlite_master WHERE type='trigger' AND tbl_name IN "
        "('t_pos_order', 't_pos_order_item', 't_pos_payment', 't_pos_refund')");
    EXPECT_TRUE(rows);
    std::set<std::string> out;
    if (rows) {
      for (const store::Row& r : *rows) out.insert(r.Text(0));
    }
    return out;
  }
  std::string months() {
    report::Service svc(*db_);
    std::string out;
    for (const char* m : {"2026-11", "2026-12", "2027-01"}) {
      auto r = svc.Monthly(m);
      EXPECT_TRUE(r);
      if (r) out += describe(*r) + "\n";
    }
    return out;
  }

  fs::path dir_;
  std::string path_;
  std::unique_ptr<store::Db> db_;
};

// One random step of a shop's life, chosen by roll.
struct History {
  History(ReportSummaryTest* test, uint64_t seed) : t(test), rnd(seed) {}

  ReportSummaryTest* t;
  std::mt19937_64 rnd;
  std::vector<std::string> days = calendar();
  std::vector<int64_t> products;

  int64_t pick(int64_t n) { return static_cast<int64_t>(rnd() % static_cast<uint64_t>(n)); }

  // A sale at a random instant: before 04:00 it belongs to the day before.
  int64_t sale(const char* status) {
    return sale(status, 1 + pick(static_cast<int64_t>(days.size()) - 1),
                static_cast<int>(pick(24)));
  }
  int64_t sale(const char* status, size_t day, int hour) {
    std::string biz = undashed(days[hour < 4 ? day - 1 : day]);
    char at[32];
    std::snprintf(at, sizeof at, "%s %02d:%02d:00", days[day].c_str(), hour,
                  static_cast<int>(pick(60)));
    int64_t discount = pick(3) == 0 ? pick(300) : 0;
    int64_t id = t->exec(
        "INSERT INTO t_pos_order(shop_id, order_no, biz_date, status, total_amount, "
        "discount_amount, payable_amount, cash_amount, change_amount, created_at, "
        "member_discount) VALUES(1, 'N' || (SELECT COUNT(*)+1 FROM t_pos_order), ?, ?, 0, 0, 0, "
        "0, 0, ?, ?)",
        {biz, std::string(status), std::string(at), discount});
    int64_t total = 0;
    for (int64_t l = 0, n = 1 + pick(3); l < n; ++l) total += addLine(id);
    int64_t cash = pick(2) == 0 ? total + pick(500) : 0;
    t->exec(
        "UPDATE t_pos_order SET total_amount=?, payable_amount=?, cash_amount=?, "
        "change_amount=? WHERE id=?",
        {total, total, cash, cash > 0 ? cash - total : 0, id});
    if (std::string(status) != "held") pay(id, total);
    return id;
  }
  // A line of a random product (now and then a second line of the same one, or a renamed one).
  int64_t addLine(int64_t order) {
    int64_t product = products[pick(static_cast<int64_t>(products.size()))];
    int64_t qty = 1 + pick(3);
    int64_t price = 100 * (1 + pick(20));
    std::string name = pick(8) == 0 ? "改名" : "品" + std::to_string(product);
    t->exec(
        "INSERT INTO t_pos_order_item(order_id, product_id, name, price, qty, amount) "
        "VALUES(?, ?, ?, ?, ?, ?)",
        {order, std::to_string(product), name, price, qty, price * qty});
    return price * qty;
  }
  void pay(int64_t order, int64_t total) {
    const char* methods[] = {"cash", "wechat", "alipay", "member"};
    int64_t first = pick(2) == 0 ? total : total / 2;
    t->exec("INSERT INTO t_pos_payment(order_id, method, amount, created_at) VALUES(?, ?, ?, '')",
            {order, std::string(methods[pick(4)]), first});
    if (first < total) {
      t->exec("INSERT INTO t_pos_payment(order_id, method, amount, created_at) VALUES(?, ?, ?, '')",
              {order, std::string(methods[pick(4)]), total - first});
    }
  }
  // An order of the given statuses, or 0.
  int64_t anyOrder(const std::string& statuses) {
    return t->integer(
        "SELECT id FROM t_pos_order WHERE instr(?, ','||status||',')>0 "
        "ORDER BY id LIMIT 1 OFFSET ?",
        {statuses, pick(1 + t->integer("SELECT COUNT(*) FROM t_pos_order WHERE "
                                       "instr(?, ','||status||',')>0",
                                       {statuses}))});
  }

  void step() {
    int roll = static_cast<int>(pick(100));
    if (roll < 40) {
      sale("paid");
    } else if (roll < 47) {
      sale("held");
    } else if (roll < 52) {
      sale("open");
    } else if (roll < 64) {  // a refund of one piece of a line, on a day after the sale
      int64_t o = anyOrder(",paid,refunded,open,");
      if (o == 0) return;
      int64_t line = t->integer(
          "SELECT id FROM t_pos_order_item WHERE order_id=? AND refunded_qty<qty LIMIT 1", {o});
      if (line == 0) return;
      int64_t amount = t->integer("SELECT price FROM t_pos_order_item WHERE id=?", {line});
      t->exec("UPDATE t_pos_order_item SET refunded_qty=refunded_qty+1 WHERE id=?", {line});
      t->exec(
          "INSERT INTO t_pos_refund(order_id, order_no, amount, kind, created_at) "
          "VALUES(?, '', ?, 'refund', '2027-01-03 10:00:00')",
          {o, amount});
      t->exec("UPDATE t_pos_order SET status='refunded', refund_amount=refund_amount+? WHERE id=?",
              {amount, o});
    } else if (roll < 71) {  // a void
      int64_t o = anyOrder(",paid,open,");
      if (o == 0) return;
      t->exec(
          "INSERT INTO t_pos_refund(order_id, order_no, amount, kind, created_at) "
          "SELECT id, order_no, payable_amount, 'void', '' FROM t_pos_order WHERE id=?",
          {o});
      t->exec("UPDATE t_pos_order SET status='void', refund_amount=payable_amount WHERE id=?", {o});
    } else if (roll < 79) {  // a held order paid days later: its business date moves
      int64_t o = anyOrder(",held,");
      if (o == 0) return;
      std::string biz = undashed(days[pick(static_cast<int64_t>(days.size()))]);
      t->exec(
          "UPDATE t_pos_order SET status='paid', biz_date=?, cash_amount=payable_amount "
          "WHERE id=?",
          {biz, o});
      pay(o, t->integer("SELECT payable_amount FROM t_pos_order WHERE id=?", {o}));
    } else if (roll < 83) {
      int64_t o = anyOrder(",held,");
      if (o != 0) t->exec("UPDATE t_pos_order SET status='cancelled' WHERE id=?", {o});
    } else if (roll < 90) {  // another dish at an open table
      int64_t o = anyOrder(",open,");
      if (o == 0) return;
      int64_t amount = addLine(o);
      t->exec(
          "UPDATE t_pos_order SET total_amount=total_amount+?, "
          "payable_amount=payable_amount+? WHERE id=?",
          {amount, amount, o});
    } else if (roll < 94) {  // a line's quantity changed at an open table
      int64_t o = anyOrder(",open,");
      int64_t line = t->integer("SELECT MIN(id) FROM t_pos_order_item WHERE order_id=?", {o});
      if (line == 0) return;
      t->exec("UPDATE t_pos_order_item SET qty=qty+1, amount=amount+price WHERE id=?", {line});
    } else if (roll < 97) {  // costs change; the month's profit takes the present cost
      t->exec("UPDATE t_pos_product SET cost=? WHERE id=?",
              {pick(900), products[pick(static_cast<int64_t>(products.size()))]});
    } else {  // a payment moved to another method
      t->exec(
          "UPDATE t_pos_payment SET method='card' WHERE id=(SELECT MAX(id) FROM "
          "t_pos_payment)");
    }
  }
};

TEST_F(ReportSummaryTest, TotalsAgreeWithLinesThroughARandomHistory) {
  uint64_t seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  History h(this, seed);
  auto ids = db_->Query("SELECT id FROM t_pos_product ORDER BY id");
  ASSERT_TRUE(ids);
  for (const auto& r : *ids) h.products.push_back(r.Int(0));
  ASSERT_FALSE(h.products.empty());
  exec("UPDATE t_pos_product SET cost=id*37");

  // Sales in the small hours of a month's first day, which belong to the month before.
  for (size_t d = 1; d < h.days.size(); ++d) {
    if (h.days[d].ends_with("-01")) h.sale("paid", d, 2);
  }
  for (int i = 1; i <= 600; ++i) {
    h.step();
    if (i % 100 == 0) expectAgree("after step " + std::to_string(i));
  }
  ASSERT_GT(integer("SELECT COUNT(*) FROM t_pos_order WHERE status='void'"), 0);
  ASSERT_GT(integer("SELECT COUNT(*) FROM t_pos_refund WHERE kind='refund'"), 0);

  // A shop upgrading with this history: the totals are built from the rows alone.
  report::Service svc(*db_);
  auto before = svc.Monthly("2026-12");
  ASSERT_TRUE(before);
  exec("DELETE FROM t_report_day");
  exec("DELETE FROM t_report_day_method");
  exec("DELETE FROM t_report_day_product");
  exec("DELETE FROM t_report_day_hour");
  auto dropped = db_->Query(
      "SELECT 'DROP ' || type || ' ' || name FROM sqlite_master WHERE name LIKE 't_report_day%' "
      "OR name LIKE 'tr_report_%'");
  ASSERT_TRUE(dropped);
  for (const auto& r : *dropped) exec(r.Text(0));
  exec("DELETE FROM schema_version WHERE version='V46'");
  reopen();
  EXPECT_EQ(db_->ScriptsRun(), 1);
  report::Service after(*db_);
  auto rebuilt = after.Monthly("2026-12");
  ASSERT_TRUE(rebuilt);
  EXPECT_EQ(describe(*rebuilt), describe(*before));
  expectAgree("after the upgrade");
  for (int i = 0; i < 100; ++i) h.step();
  expectAgree("after more sales on the upgraded file");
}

// Deleting rows (not done by the shop, but by hand or a repair) takes their share away too.
TEST_F(ReportSummaryTest, DeletedRowsLeaveTheTotals) {
  History h(this, 7);
  h.products = {1, 2, 3};
  for (int i = 0; i < 40; ++i) h.sale(i % 5 == 0 ? "held" : "paid");
  h.step();
  exec("DELETE FROM t_pos_payment WHERE id % 3 = 0");
  exec("DELETE FROM t_pos_order_item WHERE id % 4 = 0");
  exec("DELETE FROM t_pos_order WHERE id % 5 = 1");
  expectAgree("after deletes");
  exec("DELETE FROM t_pos_order");
  EXPECT_EQ(integer("SELECT COUNT(*) FROM t_report_day WHERE orders<>0 OR gross<>0"), 0);
}

// Rows changed by hand (a repair) in ways the shop's screens never make: an order moved to
// another day or hour with its refunds, lines, payments and refunds moved to another order or
// product, a refund turned into a void. Each moves its share of the totals with it.
TEST_F(ReportSummaryTest, RowsMovedByHandMoveTheirTotals) {
  History h(this, 11);
  h.products = {1, 2, 3};
  for (int i = 0; i < 30; ++i) h.sale(i % 6 == 0 ? "held" : "paid");
  for (int i = 0; i < 40; ++i) h.step();
  exec(
      "INSERT INTO t_pos_refund(order_id, order_no, amount, kind, created_at) "
      "SELECT id, order_no, 100, 'refund', '' FROM t_pos_order WHERE id % 3 = 0");
  const char* repairs[] = {
      "UPDATE t_pos_order SET biz_date='20261215' WHERE id % 2 = 0",
      "UPDATE t_pos_order SET created_at='2026-12-20 23:10:00' WHERE id % 5 = 0",
      "UPDATE t_pos_order SET status='held' WHERE id % 7 = 0",
      "UPDATE t_pos_order SET status='paid', biz_date='20270102' WHERE status='held'",
      "UPDATE t_pos_order_item SET order_id=order_id+1 WHERE id % 4 = 0",
      "UPDATE t_pos_order_item SET product_id='2', name='品2' WHERE id % 3 = 0",
      "UPDATE t_pos_payment SET order_id=order_id+2, amount=amount+5 WHERE id % 3 = 1",
      "UPDATE t_pos_refund SET order_id=order_id+1 WHERE id % 2 = 0",
      "UPDATE t_pos_refund SET kind='void' WHERE id % 3 = 0",
      "UPDATE t_pos_refund SET kind='refund', amount=amount*2 WHERE id % 3 = 0",
      "UPDATE t_pos_order SET status='void' WHERE id % 4 = 1",
      "UPDATE t_pos_order SET status='paid', biz_date='20261130' WHERE id % 8 = 1",
      "DELETE FROM t_pos_refund WHERE id % 4 = 0",
  };
  for (const char* sql : repairs) {
    exec(sql);
    expectAgree(sql);
  }
}

// A sale, a refund or a void keeps the connection only for its own rows: no trigger copies
// rows into a temporary table on the way.
TEST_F(ReportSummaryTest, TriggersWriteWithoutTemporaryTables) {
  Programs p = programs();
  EXPECT_EQ(p.triggers, summaryTriggers());
  EXPECT_EQ(p.copying, std::set<std::string>{});
}

// A file whose totals the first triggers kept (the views of deltas, rows copied first) moves to
// the direct ones with its totals as they were, and they stay right from then on.
TEST_F(ReportSummaryTest, FileKeptByTheFirstTriggersMovesOver) {
  uint64_t seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  ASSERT_EQ(integer("SELECT COUNT(*) FROM t_pos_order"), 0);
  auto drops = db_->Query(
      "SELECT 'DROP TRIGGER ' || name FROM sqlite_master WHERE type='trigger' AND name LIKE "
      "'tr_report_%'");
  ASSERT_TRUE(drops);
  for (const auto& r : *drops) exec(r.Text(0));
  std::string_view first;
  for (const store::Migration& m : store::SortedMigrations()) {
    if (m.key == "V46") first = m.sql;
  }
  ASSERT_FALSE(first.empty());
  ASSERT_TRUE(db_->ExecScript(first));
  exec("DELETE FROM schema_version WHERE version='V47'");
  ASSERT_EQ(integer("SELECT COUNT(*) FROM sqlite_master WHERE type='view' AND name LIKE "
                    "'v_report_day%'"),
            4);
  EXPECT_FALSE(programs().copying.empty());  // the check below can tell the two apart

  History h(this, seed);
  auto ids = db_->Query("SELECT id FROM t_pos_product ORDER BY id");
  ASSERT_TRUE(ids);
  for (const auto& r : *ids) h.products.push_back(r.Int(0));
  ASSERT_FALSE(h.products.empty());
  for (int i = 0; i < 300; ++i) h.step();
  std::string before = months();
  int64_t rows = integer(
      "SELECT (SELECT COUNT(*) FROM t_report_day) + (SELECT COUNT(*) FROM t_report_day_method) "
      "+ (SELECT COUNT(*) FROM t_report_day_product) + (SELECT COUNT(*) FROM t_report_day_hour)");
  ASSERT_GT(rows, 0);

  reopen();
  EXPECT_EQ(db_->ScriptsRun(), 1);
  EXPECT_EQ(integer("SELECT COUNT(*) FROM sqlite_master WHERE name LIKE 'v_report_day%'"), 0);
  Programs p = programs();
  EXPECT_EQ(p.triggers, summaryTriggers());
  EXPECT_EQ(p.copying, std::set<std::string>{});
  EXPECT_EQ(months(), before);
  expectAgree("after the move");
  for (int i = 1; i <= 300; ++i) {
    h.step();
    if (i % 100 == 0) expectAgree("after step " + std::to_string(i) + " on the direct triggers");
  }
  ASSERT_GT(integer("SELECT COUNT(*) FROM t_pos_order WHERE status='void'"), 0);
}

}  // namespace
}  // namespace tillhop::testing

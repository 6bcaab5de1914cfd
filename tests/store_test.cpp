// Opening the database, the migration runner and the schema it leaves, on real files.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "store/db.h"
#include "store/migrations.h"
#include "support/power_cut.h"

namespace tillhop::store {
namespace {

namespace fs = std::filesystem;

class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device rd;
    dir_ = fs::temp_directory_path() /
           ("tillhop-store-" +
            std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()) + "-" +
            std::to_string(rd()));
    fs::create_directories(dir_);
    path_ = (dir_ / "pos.db").string();
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  std::unique_ptr<Db> open() {
    auto db = Db::Open(path_);
    if (!db) ADD_FAILURE() << db.error().text;
    return db ? std::move(*db) : nullptr;
  }
  static std::vector<std::string> versions(Db& db) {
    auto rows = db.Query("SELECT version FROM schema_version ORDER BY rowid");
    EXPECT_TRUE(rows) << rows.error().text;
    std::vector<std::string> out;
    if (rows) {
      for (const Row& r : *rows) out.push_back(r.Text(0));
    }
    return out;
  }
  // Every carried migration's key, in the order they run (numbers may leave gaps for work
  // merged later).
  static std::vector<std::string> allKeys() {
    std::vector<std::string> out;
    for (const auto& m : SortedMigrations()) out.push_back(m.key);
    return out;
  }
  static int64_t migrationCount() { return static_cast<int64_t>(SortedMigrations().size()); }
  static bool hasColumn(Db& db, const std::string& table, const std::string& column) {
    auto n = db.QueryInt("SELECT COUNT(*) FROM pragma_table_info(?) WHERE name = ?", table, column);
    EXPECT_TRUE(n) << n.error().text;
    return n && *n == 1;
  }
  static void exec(Conn& c, std::string_view sql, const Args& args = {}) {
    auto r = c.Exec(sql, args);
    ASSERT_TRUE(r) << sql << ": " << r.error().text;
  }

  // Creates the database and rewrites it with the statements, as an older or damaged file.
  void prepare(std::initializer_list<const char*> statements) {
    auto db = open();
    ASSERT_TRUE(db);
    for (const char* sql : statements) exec(*db, sql);
  }
  // The file as it is, without the migration runner: for inspecting and repairing a database
  // that Db::Open refuses.
  int64_t rawInt(const char* sql) {
    sqlite3* c = nullptr;
    int64_t out = -1;
    if (sqlite3_open_v2(path_.c_str(), &c, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
      sqlite3_stmt* s = nullptr;
      if (sqlite3_prepare_v2(c, sql, -1, &s, nullptr) == SQLITE_OK && sqlite3_step(s) == SQLITE_ROW)
        out = sqlite3_column_int64(s, 0);
      else
        ADD_FAILURE() << sql << ": " << sqlite3_errmsg(c);
      sqlite3_finalize(s);
    }
    sqlite3_close(c);
    return out;
  }
  void rawExec(const char* sql) {
    sqlite3* c = nullptr;
    ASSERT_EQ(sqlite3_open_v2(path_.c_str(), &c, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    char* err = nullptr;
    EXPECT_EQ(sqlite3_exec(c, sql, nullptr, nullptr, &err), SQLITE_OK) << (err ? err : "");
    sqlite3_free(err);
    sqlite3_close(c);
  }

  // Reopens `db` on the file at `other`, moved over its own, as a restore does.
  Status swapIn(Db& db, const std::string& other) {
    return db.Reopen([&]() -> Status {
      std::error_code ec;
      for (const char* ext : {"-wal", "-shm"}) fs::remove(path_ + ext, ec);
      fs::rename(other, path_, ec);
      if (ec) return Fail(Kind::Other, ec.message());
      return {};
    });
  }

  fs::path dir_;
  std::string path_;
};

TEST_F(StoreTest, FreshDatabaseHasEveryMigrationAndTheSeeds) {
  auto db = open();
  ASSERT_TRUE(db);
  EXPECT_EQ(db->ScriptsRun(), migrationCount());
  EXPECT_EQ(versions(*db), allKeys());

  auto products = db->Query(
      "SELECT name, category, price, hot, sort, shop_id, barcode, cost, active, source, kind"
      " FROM t_pos_product ORDER BY sort");
  ASSERT_TRUE(products) << products.error().text;
  struct Seed {
    const char* name;
    const char* category;
    int64_t price, hot, sort;
  };
  const Seed want[] = {
      {"珍珠奶茶", "奶茶", 1300, 1, 10},  {"椰果奶茶", "奶茶", 1200, 1, 20},
      {"芋泥波波", "奶茶", 1600, 0, 30},  {"厚乳拿铁", "奶茶", 1500, 0, 40},
      {"杨枝甘露", "果茶", 1800, 1, 50},  {"葡萄冻冻", "果茶", 1600, 0, 60},
      {"柠檬绿茶", "果茶", 1000, 0, 70},  {"生椰拿铁", "咖啡", 1700, 1, 80},
      {"美式咖啡", "咖啡", 1200, 0, 90},  {"焦糖玛奇朵", "咖啡", 1900, 0, 100},
      {"海盐芝士", "甜品", 1800, 1, 110}, {"蛋挞", "甜品", 600, 0, 120},
  };
  ASSERT_EQ(products->size(), std::size(want));
  for (size_t i = 0; i < std::size(want); ++i) {
    const Row& r = (*products)[i];
    SCOPED_TRACE(want[i].name);
    EXPECT_EQ(r.Text(0), want[i].name);
    EXPECT_EQ(r.Text(1), want[i].category);
    EXPECT_EQ(r.Int(2), want[i].price);
    EXPECT_EQ(r.Int(3), want[i].hot);
    EXPECT_EQ(r.Int(4), want[i].sort);
    EXPECT_EQ(r.Int(5), 1);
    EXPECT_TRUE(r.IsNull(6));
    EXPECT_EQ(r.Int(7), 0);
    EXPECT_EQ(r.Int(8), 1);
    EXPECT_EQ(r.Text(9), "seed");
    EXPECT_EQ(r.Text(10), "single");
  }

  auto cats = db->Query("SELECT name, sort FROM t_pos_category ORDER BY id");
  ASSERT_TRUE(cats) << cats.error().text;
  std::set<std::string> names;
  for (const Row& r : *cats) {
    names.insert(r.Text(0));
    EXPECT_EQ(r.Int(1), 0);
  }
  EXPECT_EQ(cats->size(), 4u);
  EXPECT_EQ(names, (std::set<std::string>{"奶茶", "果茶", "咖啡", "甜品"}));

  auto settings = db->Query("SELECT k, v FROM t_pos_setting ORDER BY k");
  ASSERT_TRUE(settings) << settings.error().text;
  std::vector<std::pair<std::string, std::string>> got;
  for (const Row& r : *settings) got.emplace_back(r.Text(0), r.Text(1));
  EXPECT_EQ(got, (std::vector<std::pair<std::string, std::string>>{
                     {"member_tiers", "0:普通会员:0:1,1000:银卡会员:2:2,5000:金卡会员:5:3"},
                     {"points_earn_per_yuan", "1"},
                     {"points_expire_months", "0"},
                     {"points_per_yuan", "100"},
                 }));
}

TEST_F(StoreTest, ConnectionSettings) {
  auto db = open();
  ASSERT_TRUE(db);
  const std::pair<const char*, const char*> cases[] = {
      {"PRAGMA journal_mode", "wal"},
      {"PRAGMA foreign_keys", "1"},
      {"PRAGMA busy_timeout", "5000"},
  };
  for (const auto& [sql, want] : cases) {
    auto row = db->QueryRow(sql);
    ASSERT_TRUE(row && *row) << sql;
    EXPECT_EQ((**row).Text(0), want) << sql;
  }
}

TEST_F(StoreTest, MigrationsApplyInNumericOrder) {
  auto list = SortedMigrations();
  ASSERT_GE(list.size(), 41u);
  for (size_t i = 0; i < list.size(); ++i) {
    if (i < 40) EXPECT_EQ(list[i].number, static_cast<int64_t>(i + 1));
    if (i > 0) EXPECT_LT(list[i - 1].number, list[i].number);
    EXPECT_EQ(list[i].key, "V" + std::to_string(list[i].number));
    EXPECT_TRUE(list[i].file.starts_with(list[i].key + "__")) << list[i].file;
    EXPECT_FALSE(list[i].sql.empty()) << list[i].file;
  }
  EXPECT_EQ(list[1].file, "V2__print_agent_job.sql");
  EXPECT_EQ(list[9].file, "V10__product_source.sql");
  EXPECT_EQ(list[39].file, "V40__served.sql");
  EXPECT_TRUE(std::any_of(list.begin(), list.end(),
                          [](const auto& m) { return m.file == "V44__station_paper_width.sql"; }));

  const std::pair<const char*, int64_t> numbers[] = {
      {"V1", 1}, {"V12", 12}, {"V40", 40}, {"12", 12}, {"Vx", 0}, {"VV3", 0}, {"V", 0}, {"", 0},
  };
  for (const auto& [key, want] : numbers) EXPECT_EQ(MigrationNumber(key), want) << key;

  // The runner records keys in the order it ran them; applied_at never goes backwards.
  auto db = open();
  ASSERT_TRUE(db);
  auto rows = db->Query("SELECT version, applied_at FROM schema_version ORDER BY rowid");
  ASSERT_TRUE(rows) << rows.error().text;
  ASSERT_EQ(rows->size(), list.size());
  for (size_t i = 0; i < rows->size(); ++i) {
    EXPECT_EQ((*rows)[i].Text(0), list[i].key);
    EXPECT_EQ((*rows)[i].Text(1).size(), std::string("2024-01-01 00:00:00").size());
    if (i > 0) {
      EXPECT_LE((*rows)[i - 1].Text(1), (*rows)[i].Text(1));
    }
  }
}

TEST_F(StoreTest, SecondOpenRunsNoScript) {
  {
    auto db = open();
    ASSERT_TRUE(db);
    EXPECT_EQ(db->ScriptsRun(), migrationCount());
    exec(*db, "INSERT INTO t_pos_setting(k, v, updated_at) VALUES('shop_name', '小店', '')");
  }
  auto db = open();
  ASSERT_TRUE(db);
  EXPECT_EQ(db->ScriptsRun(), 0);
  EXPECT_EQ(versions(*db), allKeys());
  // Seeds are not inserted a second time; data written in between stays.
  EXPECT_EQ(db->QueryInt("SELECT COUNT(*) FROM t_pos_product").value_or(-1), 12);
  EXPECT_EQ(db->QueryInt("SELECT COUNT(*) FROM t_pos_setting").value_or(-1), 5);
}

TEST_F(StoreTest, MemberSettingAlreadySetIsKept) {
  // Back to a database from before V25 whose shop had its own tiers and no points rate.
  ASSERT_NO_FATAL_FAILURE(
      prepare({"DELETE FROM schema_version WHERE version = 'V25'",
               "UPDATE t_pos_setting SET v = '0:会员:0:1' WHERE k = 'member_tiers'",
               "DELETE FROM t_pos_setting WHERE k = 'points_per_yuan'"}));
  auto db = open();
  ASSERT_TRUE(db);
  EXPECT_EQ(db->ScriptsRun(), 1);
  auto v = [&](const char* k) {
    auto row = db->QueryRow("SELECT v FROM t_pos_setting WHERE k = ?", k);
    return row && *row ? (**row).Text(0) : std::string("<none>");
  };
  EXPECT_EQ(v("member_tiers"), "0:会员:0:1");
  EXPECT_EQ(v("points_per_yuan"), "100");
  EXPECT_EQ(static_cast<int64_t>(versions(*db).size()), migrationCount());
}

TEST_F(StoreTest, FailingScriptLeavesNothingBehindAndRunsAgainWhole) {
  // Make the file look as if V38 had never run, except for a table in the way: V38's first
  // statements (ALTERs) succeed, then its index on t_pos_stock_move fails.
  ASSERT_NO_FATAL_FAILURE(
      prepare({"DELETE FROM schema_version WHERE version IN ('V38', 'V39', 'V40', 'V41')",
               "ALTER TABLE t_pos_refund DROP COLUMN refund_mode",
               "ALTER TABLE t_pos_refund DROP COLUMN loss_cost",
               "ALTER TABLE t_pos_order_item DROP COLUMN served_qty",
               "ALTER TABLE t_pos_order_item DROP COLUMN cost_minor", "DROP TABLE t_pos_loss",
               "DROP TABLE t_pos_bom_item", "DROP TABLE t_pos_stock_move",
               "CREATE TABLE t_pos_stock_move (id INTEGER)"}));
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto db = Db::Open(path_);
    ASSERT_FALSE(db) << "attempt " << attempt;
    EXPECT_TRUE(
        db.error().text.starts_with("store: 执行迁移 V38__refund_loss_stockmove.sql 失败: "))
        << db.error().text;
    // Were the ALTERs before the failing statement kept, the second attempt would fail on them.
    EXPECT_EQ(rawInt("SELECT COUNT(*) FROM pragma_table_info('t_pos_refund')"
                     " WHERE name IN ('refund_mode', 'loss_cost')"),
              0);
    EXPECT_EQ(rawInt("SELECT COUNT(*) FROM pragma_table_info('t_pos_order_item')"
                     " WHERE name = 'cost_minor'"),
              0);
    EXPECT_EQ(rawInt("SELECT COUNT(*) FROM schema_version"), migrationCount() - 4);
  }

  rawExec("DROP TABLE t_pos_stock_move");
  auto db = open();
  ASSERT_TRUE(db);
  EXPECT_EQ(db->ScriptsRun(), 4);
  // The scripts run again are recorded after the ones that stayed.
  std::vector<std::string> got = versions(*db);
  std::sort(got.begin(), got.end(), [](const std::string& a, const std::string& b) {
    return MigrationNumber(a) < MigrationNumber(b);
  });
  EXPECT_EQ(got, allKeys());
  for (const auto& [table, column] : {std::pair{"t_pos_refund", "refund_mode"},
                                      {"t_pos_refund", "loss_cost"},
                                      {"t_pos_order_item", "cost_minor"},
                                      {"t_pos_order_item", "served_qty"},
                                      {"t_pos_stock_move", "created_at"},
                                      {"t_pos_bom_item", "qty_milli"}}) {
    EXPECT_TRUE(hasColumn(*db, table, column)) << table << "." << column;
  }
}

TEST_F(StoreTest, ScriptThatNoLongerFitsIsReportedWithItsFileName) {
  ASSERT_NO_FATAL_FAILURE(prepare({"DELETE FROM schema_version WHERE version = 'V40'"}));
  auto db = Db::Open(path_);
  ASSERT_FALSE(db);
  EXPECT_EQ(db.error().text,
            "store: 执行迁移 V40__served.sql 失败: duplicate column name: served_qty");
  EXPECT_EQ(rawInt("SELECT COUNT(*) FROM schema_version WHERE version = 'V40'"), 0);
  EXPECT_EQ(rawInt("SELECT COUNT(*) FROM schema_version"), migrationCount() - 1);
}

TEST_F(StoreTest, OpenReportsAPathThatCannotBeOpened) {
  std::string bad = (dir_ / "missing" / "pos.db").string();
  auto db = Db::Open(bad);
  ASSERT_FALSE(db);
  EXPECT_TRUE(db.error().text.starts_with("store: 打开 " + bad + " 失败: ")) << db.error().text;
}

// Which failures are a taken key comes from SQLite's result code, not from its message.
TEST_F(StoreTest, FailuresCarryTheirCause) {
  auto db = open();
  ASSERT_TRUE(db);
  exec(*db, "CREATE TABLE t_cause (id INTEGER PRIMARY KEY, code TEXT UNIQUE, name TEXT NOT NULL)");
  exec(*db, "INSERT INTO t_cause (id, code, name) VALUES (1, 'a', 'x')");
  struct Case {
    const char* what;
    const char* sql;
    Cause want;
  };
  for (const Case& c : {
           Case{"unique index", "INSERT INTO t_cause (id, code, name) VALUES (2, 'a', 'y')",
                Cause::UniqueTaken},
           Case{"primary key", "INSERT INTO t_cause (id, code, name) VALUES (1, 'b', 'y')",
                Cause::UniqueTaken},
           Case{"not null", "INSERT INTO t_cause (id, code, name) VALUES (3, 'c', NULL)",
                Cause::None},
           Case{"no such table", "INSERT INTO t_missing VALUES (1)", Cause::None},
       }) {
    auto r = db->Exec(c.sql);
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error().cause, c.want) << c.what << ": " << r.error().text;
    EXPECT_EQ(r.error().kind, Kind::Other) << c.what;
  }
  // Inside a transaction and through a script alike.
  auto in_tx = db->InTx([](Tx& tx) -> Status {
    auto r = tx.Exec("INSERT INTO t_cause (id, code, name) VALUES (5, 'a', 'z')");
    if (!r) return Fail(r.error());
    return {};
  });
  ASSERT_FALSE(in_tx);
  EXPECT_EQ(in_tx.error().cause, Cause::UniqueTaken);
  auto script = db->ExecScript("INSERT INTO t_cause (id, code, name) VALUES (1, 'q', 'q')");
  ASSERT_FALSE(script);
  EXPECT_EQ(script.error().cause, Cause::UniqueTaken);
}

TEST_F(StoreTest, InTxCommitsOnAValueAndRollsBackOnAnError) {
  auto db = open();
  ASSERT_TRUE(db);
  exec(*db, "CREATE TABLE t_tx (n INTEGER)");
  auto kept = db->InTx([](Tx& tx) -> Result<int64_t> {
    auto r = tx.Exec("INSERT INTO t_tx (n) VALUES (1)");
    if (!r) return Fail(r.error());
    return r->last_insert_id;
  });
  ASSERT_TRUE(kept) << kept.error().text;
  EXPECT_EQ(*kept, 1);

  auto refused = db->InTx([](Tx& tx) -> Status {
    if (auto r = tx.Exec("INSERT INTO t_tx (n) VALUES (2)"); !r) return Fail(r.error());
    return Fail(Kind::Conflict, "refused", Cause::NotEnoughBalance);
  });
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text, "refused");
  EXPECT_EQ(refused.error().cause, Cause::NotEnoughBalance);

  // Only the committed row stays, and the connection is free again afterwards.
  auto text = db->QueryRow("SELECT group_concat(n) FROM t_tx");
  ASSERT_TRUE(text && *text);
  EXPECT_EQ((**text).Text(0), "1");
}

// Work decided on a state read before: whatever ends it short of a commit (the guard missing,
// the body finding the state gone, an error) leaves the guarded row and the body's writes undone.
TEST_F(StoreTest, InTxGuardedRollsBackUnlessTheStateHeld) {
  auto db = open();
  ASSERT_TRUE(db);
  exec(*db, "CREATE TABLE t_state (id INTEGER PRIMARY KEY, status TEXT)");
  exec(*db, "CREATE TABLE t_log (n INTEGER)");
  enum class Body { Done, Gone, Fails };
  struct Case {
    const char* what;
    const char* read;  // the status the caller read
    Body body;
    Result<bool> want;
    const char* status_after;
    int64_t logged;
  } cases[] = {
      {"the state held", "paid", Body::Done, true, "void", 1},
      {"the guard missed", "held", Body::Done, false, "paid", 0},
      {"the body found it gone", "paid", Body::Gone, false, "paid", 0},
      {"the body failed", "paid", Body::Fails, Fail(Kind::Invalid, "bad"), "paid", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    exec(*db, "DELETE FROM t_log");
    exec(*db, "INSERT OR REPLACE INTO t_state (id, status) VALUES (1, 'paid')");
    bool ran = false;
    auto got =
        db->InTxGuarded({"UPDATE t_state SET status='void' WHERE id=1 AND status=?", {c.read}},
                        [&](Tx& tx) -> Result<bool> {
                          ran = true;
                          if (auto r = tx.Exec("INSERT INTO t_log (n) VALUES (1)"); !r) {
                            return Fail(r.error());
                          }
                          if (c.body == Body::Fails) return Fail(Kind::Invalid, "bad");
                          return c.body == Body::Done;
                        });
    ASSERT_EQ(got.has_value(), c.want.has_value());
    if (got) {
      EXPECT_EQ(*got, *c.want);
    } else {
      EXPECT_EQ(got.error().text, "bad");
    }
    // The body runs only after its guard matched.
    EXPECT_EQ(ran, std::string(c.read) == "paid");
    auto status = db->QueryRow("SELECT status FROM t_state WHERE id=1");
    ASSERT_TRUE(status && *status);
    EXPECT_EQ((**status).Text(0), c.status_after);
    EXPECT_EQ(db->QueryInt("SELECT COUNT(*) FROM t_log").value_or(-1), c.logged);
  }
}

// Transactions that arrive while one commits share the next commit: each still gets its own
// answer, and one that fails or throws takes back only its own writes.
TEST_F(StoreTest, WaitingTransactionsCommitAsOneGroup) {
  testing::PowerCut::Install();
  auto db = open();
  ASSERT_TRUE(db);
  exec(*db, "CREATE TABLE t_group (n INTEGER UNIQUE)");
  enum class End { Kept, Refused, Thrown };
  const End ends[] = {End::Kept, End::Refused, End::Kept, End::Thrown, End::Kept};
  constexpr int kWaiting = std::size(ends);
  std::vector<Result<int64_t>> answers(kWaiting, Fail(Kind::Other, "not run"));
  std::vector<bool> threw(kWaiting, false);
  std::vector<std::thread> tills;

  int syncs = testing::PowerCut::Syncs();
  // The first transaction holds the handle until the others wait behind it.
  auto first = db->InTx([&](Tx& tx) -> Status {
    for (int i = 0; i < kWaiting; ++i) {
      tills.emplace_back([&, i] {
        try {
          answers[i] = db->InTx([&](Tx& tx) -> Result<int64_t> {
            auto r = tx.Exec("INSERT INTO t_group (n) VALUES (?)", i + 1);
            if (!r) return Fail(r.error());
            if (ends[i] == End::Refused) return Fail(Kind::Conflict, "refused");
            if (ends[i] == End::Thrown) throw std::runtime_error("thrown");
            return r->last_insert_id;
          });
        } catch (const std::runtime_error&) {
          threw[i] = true;
        }
      });
    }
    while (db->GroupWaiting() < kWaiting) std::this_thread::yield();
    if (auto r = tx.Exec("INSERT INTO t_group (n) VALUES (0)"); !r) return Fail(r.error());
    return {};
  });
  for (std::thread& t : tills) t.join();
  ASSERT_TRUE(first) << first.error().text;

  for (int i = 0; i < kWaiting; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(threw[i], ends[i] == End::Thrown);
    if (ends[i] == End::Kept) {
      ASSERT_TRUE(answers[i]) << answers[i].error().text;
      EXPECT_EQ(db->QueryInt("SELECT n FROM t_group WHERE rowid = ?", *answers[i]).value_or(-1),
                i + 1);
    } else if (ends[i] == End::Refused) {
      ASSERT_FALSE(answers[i]);
      EXPECT_EQ(answers[i].error().text, "refused");
    }
  }
  auto kept = db->QueryRow("SELECT group_concat(n) FROM (SELECT n FROM t_group ORDER BY n)");
  ASSERT_TRUE(kept && *kept);
  EXPECT_EQ((**kept).Text(0), "0,1,3,5");
  // One flush for the first transaction, one for the group.
  EXPECT_EQ(testing::PowerCut::Syncs() - syncs, 2);
}

// Queries outside a transaction run beside it: they neither wait for its commit nor see its rows
// before the commit, and see them once it has returned.
TEST_F(StoreTest, QueriesRunBesideATransactionAndSeeOnlyWhatCommitted) {
  auto db = open();
  ASSERT_TRUE(db);
  exec(*db, "CREATE TABLE t_read (n INTEGER)");
  exec(*db, "INSERT INTO t_read (n) VALUES (1)");
  std::mutex m;
  std::condition_variable cv;
  bool written = false, read = false;
  std::thread writer([&] {
    auto r = db->InTx([&](Tx& tx) -> Status {
      if (auto w = tx.Exec("INSERT INTO t_read (n) VALUES (2)"); !w) return Fail(w.error());
      std::unique_lock l(m);
      written = true;
      cv.notify_all();
      // Bounded only so that a query that waits for this commit fails the test, not hangs it.
      cv.wait_for(l, std::chrono::seconds(30), [&] { return read; });
      return {};
    });
    EXPECT_TRUE(r) << r.error().text;
  });
  {
    std::unique_lock l(m);
    cv.wait(l, [&] { return written; });
  }
  auto during = db->QueryInt("SELECT COUNT(*) FROM t_read");
  int64_t rows_seen = 0;
  Status each = db->Each("SELECT n FROM t_read", {}, [&](const RowView&) { ++rows_seen; });
  {
    std::lock_guard l(m);
    read = true;
  }
  cv.notify_all();
  writer.join();
  ASSERT_TRUE(during) << during.error().text;
  EXPECT_EQ(*during, 1);
  ASSERT_TRUE(each) << each.error().text;
  EXPECT_EQ(rows_seen, 1);
  EXPECT_EQ(db->QueryInt("SELECT COUNT(*) FROM t_read").value_or(-1), 2);
}

// What a read-only connection cannot answer the writing connection does: statements that write,
// the connection's own settings and TEMP tables, and errors come back as errors.
TEST_F(StoreTest, QueriesAReaderCannotRunAreAnsweredByTheMainConnection) {
  auto db = open();
  ASSERT_TRUE(db);
  exec(*db, "CREATE TABLE t_read (n INTEGER)");
  ASSERT_TRUE(
      db->ExecScript("CREATE TEMP TABLE t_scratch (n INTEGER); "
                     "INSERT INTO t_scratch (n) VALUES (7)"));
  struct Case {
    const char* sql;
    int64_t want;
  };
  const Case cases[] = {
      {"SELECT n FROM t_scratch", 7},
      {"SELECT COUNT(*) FROM temp.sqlite_master WHERE name = 't_scratch'", 1},
      {"INSERT INTO t_read (n) VALUES (5) RETURNING n", 5},
      {"WITH v(n) AS (SELECT 6) INSERT INTO t_read (n) SELECT n FROM v RETURNING n", 6},
      {"PRAGMA temp_store", 2},  // the main connection keeps scratch tables in memory
      {"SELECT COUNT(*) FROM t_read", 2},
  };
  for (int round = 0; round < 2; ++round) {  // the second time from what was learnt
    SCOPED_TRACE(round);
    for (const Case& c : cases) {
      SCOPED_TRACE(c.sql);
      auto got = db->QueryInt(c.sql);
      ASSERT_TRUE(got) << got.error().text;
      EXPECT_EQ(*got, c.want);
    }
    exec(*db, "DELETE FROM t_read");
  }
  EXPECT_FALSE(db->Query("SELEC 1"));
  EXPECT_FALSE(db->Query("SELECT n FROM t_missing"));
}

// After a restore the queries read the new file, not the one it replaced.
TEST_F(StoreTest, QueriesReadTheFileSwappedInByReopen) {
  const std::string other = (dir_ / "other.db").string();
  {
    auto o = Db::Open(other);
    ASSERT_TRUE(o) << o.error().text;
    exec(**o, "CREATE TABLE t_swap (n INTEGER)");
    exec(**o, "INSERT INTO t_swap (n) VALUES (1), (2)");
  }
  auto db = open();
  ASSERT_TRUE(db);
  ASSERT_TRUE(db->QueryInt("SELECT COUNT(*) FROM t_pos_order"));  // a reader on the old file
  Status swapped = swapIn(*db, other);
  ASSERT_TRUE(swapped) << swapped.error().text;
  auto n = db->QueryInt("SELECT COUNT(*) FROM t_swap");
  ASSERT_TRUE(n) << n.error().text;
  EXPECT_EQ(*n, 2);
}

// A file swapped in under the handle (a restore) takes the background checkpoints along: they
// copy the new file's log afterwards, not the old one's.
TEST_F(StoreTest, CheckpointsFollowTheFileAcrossReopen) {
  const std::string other = (dir_ / "other.db").string();
  {
    auto o = Db::Open(other);
    ASSERT_TRUE(o) << o.error().text;
    exec(**o, "CREATE TABLE t_swap (n INTEGER)");
  }  // closed: its log is in the file
  auto db = open();
  ASSERT_TRUE(db);
  db->StartCheckpoints();
  Status swapped = swapIn(*db, other);
  ASSERT_TRUE(swapped) << swapped.error().text;
  exec(*db, "INSERT INTO t_swap (n) VALUES (1), (2), (3)");
  Status ck = db->CheckpointNow();
  ASSERT_TRUE(ck) << ck.error().text;

  // The database file alone, without its log, holds the rows.
  const fs::path alone = dir_ / "alone.db";
  fs::copy_file(path_, alone);
  sqlite3* c = nullptr;
  ASSERT_EQ(sqlite3_open_v2(alone.string().c_str(), &c, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  sqlite3_stmt* s = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(c, "SELECT COUNT(*) FROM t_swap", -1, &s, nullptr), SQLITE_OK)
      << sqlite3_errmsg(c);
  ASSERT_EQ(sqlite3_step(s), SQLITE_ROW);
  EXPECT_EQ(sqlite3_column_int64(s, 0), 3);
  sqlite3_finalize(s);
  sqlite3_close(c);
}

TEST(ErrorTest, WrapKeepsTheDetailApart) {
  Error e = Wrap(Kind::Invalid, "参数不合法", "商品名不能为空", Cause::None);
  EXPECT_EQ(e.text, "参数不合法: 商品名不能为空");
  EXPECT_EQ(e.Detail(), "商品名不能为空");
  Error plain{Kind::Invalid, "请求体不是合法的 JSON"};
  EXPECT_EQ(plain.Detail(), "请求体不是合法的 JSON");
  EXPECT_EQ(plain.cause, Cause::None);
  Error empty = Wrap(Kind::Invalid, "参数不合法", "");
  EXPECT_EQ(empty.Detail(), "");
}

}  // namespace
}  // namespace tillhop::store

// Snapshots checked after writing, taken while sales go on, copied to a second folder, and
// restored: through the service on real files, the server's routes and the command line.
#include <gtest/gtest.h>
#include <sqlite3.h>
#ifndef _WIN32
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <atomic>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "backup/backup.h"
#include "store/db.h"
#include "store/migrations.h"
#include "support/auth_support.h"
#include "support/order_support.h"
#include "support/process.h"
#include "support/test_server.h"

namespace tillhop {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::Json;

std::string readAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string logText(std::FILE* f) {
  std::fflush(f);
  std::rewind(f);
  std::string out;
  char buf[512];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) out.append(buf, n);
  return out;
}

// One integer from a file, read on a connection of its own (read-only, no migrations); -1 when
// the file cannot answer.
int64_t intIn(const fs::path& file, const std::string& sql) {
  sqlite3* c = nullptr;
  int64_t out = -1;
  if (sqlite3_open_v2(file.string().c_str(), &c, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(c, sql.c_str(), -1, &st, nullptr) == SQLITE_OK &&
        sqlite3_step(st) == SQLITE_ROW) {
      out = sqlite3_column_int64(st, 0);
    }
    sqlite3_finalize(st);
  }
  sqlite3_close(c);
  return out;
}

std::string checkOf(const fs::path& file) {
  auto rep = store::InspectFile(file.string(), false);
  return rep ? rep->check : rep.error().text;
}

std::string lastKey() { return store::SortedMigrations().back().key; }

void scribble(const std::string& path, int64_t offset, size_t n) {
  std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
  f.seekp(offset);
  f << std::string(n, '\x5a');
}

class Snapshots : public ::testing::Test {
 protected:
  void SetUp() override {
    auto db = store::Db::Open(tmp.str("pos.db"));
    ASSERT_TRUE(db) << db.error().text;
    db_ = std::move(*db);
    ASSERT_TRUE(
        db_->ExecScript("CREATE TABLE pairs_a(seq INTEGER PRIMARY KEY);"
                        "CREATE TABLE pairs_b(seq INTEGER PRIMARY KEY);"));
  }
  void TearDown() override { std::fclose(log_file); }
  backup::Service service(int keep = 7) {
    return backup::Service(*db_, dir.string(), keep, clock.clock(), log);
  }
  // One "sale": a row in each table, in one transaction.
  void sale(store::Db& db, int64_t seq) {
    auto st = db.InTx([&](store::Tx& tx) -> Status {
      if (auto r = tx.Exec("INSERT INTO pairs_a(seq) VALUES(?)", seq); !r) return Fail(r.error());
      if (auto r = tx.Exec("INSERT INTO pairs_b(seq) VALUES(?)", seq); !r) return Fail(r.error());
      return {};
    });
    ASSERT_TRUE(st) << st.error().text;
  }
  void ballast(int rows) {
    ASSERT_TRUE(db_->Exec("CREATE TABLE IF NOT EXISTS ballast(b BLOB)"));
    ASSERT_TRUE(
        db_->Exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?) "
                  "INSERT INTO ballast SELECT randomblob(4000) FROM n",
                  rows));
  }

  testing::TempDir tmp;
  fs::path dir = tmp.path() / "backups";
  std::unique_ptr<store::Db> db_;
  FixedClock clock{LocalTime(2025, 3, 1, 9, 30, 15)};
  std::FILE* log_file = std::tmpfile();
  Logger log{nullptr, log_file};
};

TEST_F(Snapshots, RecordOfAGoodSnapshot) {
  ASSERT_TRUE(
      db_->Exec("INSERT INTO t_pos_order(shop_id, order_no, biz_date, status, "
                "total_amount, discount_amount, payable_amount, cash_amount, "
                "change_amount, created_at) VALUES(1, 'A1', '20250301', 'paid', 1, 0, 1, "
                "1, 0, 'x'), (1, 'A2', '20250301', 'paid', 1, 0, 1, 1, 0, 'x')"));
  backup::Service svc = service();
  ASSERT_TRUE(svc.RunOnce());
  auto list = svc.List();
  ASSERT_TRUE(list && list->size() == 1);
  const backup::Record& r = list->front();
  EXPECT_EQ(r.file, "pos-20250301-093015.db");
  EXPECT_EQ(r.time, "2025-03-01 09:30:15");
  EXPECT_TRUE(r.verified);
  EXPECT_FALSE(r.failed);
  EXPECT_EQ(r.check, "ok");
  EXPECT_EQ(r.mode, "integrity_check");
  EXPECT_EQ(r.schema, lastKey());
  EXPECT_EQ(r.orders, 2);
  EXPECT_EQ(r.reason, "manual");
  EXPECT_EQ(r.bytes, static_cast<int64_t>(fs::file_size(dir / r.file)));
  // The copy is self-contained: no WAL beside it is needed to read it.
  EXPECT_EQ(intIn(dir / r.file, "PRAGMA journal_mode") == -1, false);
  EXPECT_FALSE(fs::exists(dir / "pos-20250301-093015.db-wal"));
}

// A snapshot whose check fails is kept under a -failed name, logged at ERROR, listed as failed,
// and never takes the place of a good one when pruning.
TEST_F(Snapshots, FailedCheckIsKeptApartAndNeverPrunesAGoodOne) {
  ballast(200);  // pages enough to damage in the middle
  struct Case {
    const char* name;
    std::function<void(store::Db&, const std::string& path)> damage;
    std::string check_has;
  };
  const std::vector<Case> cases = {
      {"pages overwritten", [](store::Db&, const std::string& p) { scribble(p, 40960, 20000); },
       ""},
      {"schema from elsewhere",
       [](store::Db&, const std::string& p) {
         sqlite3* c = nullptr;
         sqlite3_open(p.c_str(), &c);
         sqlite3_exec(c, "INSERT INTO schema_version VALUES('V999', 'x')", nullptr, nullptr,
                      nullptr);
         sqlite3_close(c);
       },
       "数据库版本与本程序不符: V999"},
  };
  backup::Service svc = service(2);
  // Two good ones first.
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(svc.RunOnce());
    clock.Advance(1s);
  }
  std::set<std::string> good = {"pos-20250301-093015.db", "pos-20250301-093016.db"};
  std::set<std::string> failed;
  for (int round = 0; round < 2; ++round) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      svc.SetWrittenHook([&](const std::string& p) { c.damage(*db_, p); });
      auto r = svc.RunOnce();
      ASSERT_FALSE(r);
      EXPECT_TRUE(r.error().text.starts_with("快照校验失败: ")) << r.error().text;
      std::string name = backup::SnapshotName(clock.Now());
      name = name.substr(0, name.size() - 3) + "-failed.db";
      failed.insert(name);
      EXPECT_TRUE(fs::exists(dir / name));
      EXPECT_NE(logText(log_file).find("level=ERROR msg=快照校验失败 file=" + name),
                std::string::npos);
      auto list = svc.List();
      ASSERT_TRUE(list);
      EXPECT_EQ(list->front().file, name);
      EXPECT_TRUE(list->front().failed);
      EXPECT_NE(list->front().check, "ok");
      if (!c.check_has.empty()) {
        EXPECT_EQ(list->front().check, c.check_has);
      }
      clock.Advance(1s);
    }
  }
  // The failed ones are newer than both good ones; the good ones all stay. Failed ones are
  // pruned only among themselves, when a good snapshot prunes.
  svc.SetWrittenHook({});
  ASSERT_TRUE(svc.RunOnce());
  std::set<std::string> names;
  auto all = svc.List();
  ASSERT_TRUE(all);
  for (const backup::Record& r : *all) names.insert(r.file);
  EXPECT_TRUE(names.count("pos-20250301-093016.db"));
  EXPECT_TRUE(names.count(backup::SnapshotName(clock.Now())));
  EXPECT_FALSE(names.count("pos-20250301-093015.db"));  // the older good one: keep is 2
  size_t failed_left = 0;
  for (const std::string& n : names) failed_left += backup::IsFailedName(n);
  EXPECT_EQ(failed_left, 2u);
  // A record whose snapshot was pruned went with it.
  EXPECT_FALSE(fs::exists(dir / "pos-20250301-093015.db.info"));
}

// Sales go on during the copy, and the copy is the database of one moment: the moment of its
// last step, after every write made between steps (through the shared handle and through
// another connection, which makes the backup start over).
TEST_F(Snapshots, WritesDuringTheCopyAreAllInIt) {
  ballast(2000);  // about 8 MB: 500 steps of 16 pages
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(tmp.str("pos.db").c_str(), &other), SQLITE_OK);
  sqlite3_busy_timeout(other, 5000);
  int64_t seq = 0;
  int steps = 0, other_writes = 0;
  store::BackupOptions opt;
  opt.pages_per_step = 16;
  opt.between_steps = [&] {
    ++steps;
    sale(*db_, ++seq);
    // Another connection writes a few times (each makes SQLite start over), then keeps
    // writing at every step: the copy must still finish, and hold it all.
    if (steps % 100 == 0 || steps > 600) {
      std::string n = std::to_string(++seq);
      std::string sql =
          "INSERT INTO pairs_a VALUES(" + n + "); INSERT INTO pairs_b VALUES(" + n + ");";
      ASSERT_EQ(sqlite3_exec(other, ("BEGIN;" + sql + "COMMIT").c_str(), nullptr, nullptr, nullptr),
                SQLITE_OK);
      ++other_writes;
    }
  };
  std::string copy = tmp.str("copy.db");
  ASSERT_TRUE(db_->BackupTo(copy, opt));
  sqlite3_close(other);
  ASSERT_GT(other_writes, 0);
  EXPECT_EQ(checkOf(copy), "ok");
  EXPECT_EQ(intIn(copy, "SELECT COUNT(*) FROM pairs_a"), seq);
  EXPECT_EQ(intIn(copy, "SELECT COUNT(*) FROM pairs_b"), seq);
  EXPECT_EQ(intIn(copy, "SELECT COUNT(*) FROM ballast"), 2000);
}

// A writer thread selling as fast as it can while the snapshot runs: the copy passes the check
// and holds whole sales only, numbered without a gap, so it is the state of one moment.
TEST_F(Snapshots, ConcurrentSalesLeaveAConsistentCopy) {
  ballast(3000);
  std::atomic<bool> done{false};
  std::atomic<int64_t> sold{0};
  std::thread writer([&] {
    for (int64_t i = 1; !done; ++i) {
      sale(*db_, i);
      sold = i;
    }
  });
  backup::Service svc = service();
  while (sold < 5) std::this_thread::yield();
  int64_t before = sold;
  auto path = svc.RunOnce();
  int64_t after = sold;
  done = true;
  writer.join();
  ASSERT_TRUE(path) << path.error().text;
  int64_t a = intIn(*path, "SELECT COUNT(*) FROM pairs_a");
  EXPECT_EQ(intIn(*path, "SELECT COUNT(*) FROM pairs_b"), a);
  EXPECT_EQ(intIn(*path, "SELECT MAX(seq) FROM pairs_a"), a);
  EXPECT_GE(a, before);
  EXPECT_LE(a, after + 1);
  EXPECT_GT(after, before) << "no sale ran during the snapshot";
  EXPECT_EQ(svc.List()->front().check, "ok");
}

// ---- restore -------------------------------------------------------------------------------

// A file beside the test holding a database that a restore must refuse, and why.
struct Refusal {
  const char* name;
  std::function<void(const std::string& good, const std::string& path)> make;
  std::string message;
};

std::vector<Refusal> refusals() {
  return {
      {"not a database",
       [](const std::string&, const std::string& p) {
         std::ofstream(p) << "just some text, not a database at all............";
       },
       std::string(backup::kErrNotTillhop)},
      {"another program's database",
       [](const std::string&, const std::string& p) {
         sqlite3* c = nullptr;
         sqlite3_open(p.c_str(), &c);
         sqlite3_exec(c, "CREATE TABLE t(x); INSERT INTO t VALUES(1)", nullptr, nullptr, nullptr);
         sqlite3_close(c);
       },
       std::string(backup::kErrNotTillhop)},
      {"damaged",
       [](const std::string& good, const std::string& p) {
         fs::copy_file(good, p);
         scribble(p, 8192, 12000);
       },
       std::string(backup::kErrDamaged)},
      {"newer schema",
       [](const std::string& good, const std::string& p) {
         fs::copy_file(good, p);
         sqlite3* c = nullptr;
         sqlite3_open(p.c_str(), &c);
         sqlite3_exec(c, "INSERT INTO schema_version VALUES('V999', 'x')", nullptr, nullptr,
                      nullptr);
         sqlite3_close(c);
       },
       std::string(backup::kErrNewerSchema) + ": V999"},
  };
}

class RestoreRoute : public ::testing::Test {
 protected:
  RestoreRoute() : srv([](app::Config& c) { c.no_backup = false; }), till(srv) {
    tea = till.Product("奶茶", 1200);
    till.OpenShift();
  }
  fs::path dir() { return fs::path(srv.dataDir()) / "backups"; }
  std::string snapshot() {
    srv.clock().Advance(1s);
    auto r = till.Post("/pos/v1/admin/backup", Json::object());
    EXPECT_EQ(r.status, 200) << r.body;
    return r.json()["file"].get<std::string>();
  }
  std::string sell() {
    auto r = till.Order(testing::Till::Cart(tea, 1));
    EXPECT_EQ(r.status, 201) << r.body;
    return r.json()["orderNo"].get<std::string>();
  }
  testing::HttpResult restore(const std::string& file, const std::string& token = "") {
    return srv.client().Post("/pos/v1/admin/backups/" + file + "/restore", Json::object(),
                             token.empty() ? till.token() : token);
  }
  int64_t orders() { return till.Int("SELECT COUNT(*) FROM t_pos_order"); }

  testing::TestServer srv;
  testing::Till till;
  int64_t tea = 0;
};

TEST_F(RestoreRoute, Drill) {
  std::string early = sell();
  testing::CreateCashier(srv, till.token(), "c1", "1357");
  auto shopName = [&](const std::string& name) {
    EXPECT_EQ(srv.client().Put("/pos/v1/settings", Json{{"shop_name", name}}, till.token()).status,
              200);
  };
  shopName("早茶铺");
  std::string snap = snapshot();
  // A setting changed after the snapshot, and read since (the server keeps what it read).
  shopName("晚茶铺");
  ASSERT_EQ(till.Get("/pos/v1/settings").json()["shop_name"], "晚茶铺");
  // Signed in after the snapshot: that session is not in it.
  std::string cashier = testing::Login(srv, "c1", "1357");
  // An account added after the snapshot, signed in: the restore takes the account away.
  testing::CreateCashier(srv, till.token(), "c2", "2468");
  std::string gone = testing::Login(srv, "c2", "2468");
  std::string late = sell();
  ASSERT_EQ(orders(), 2);

  auto list = till.Get("/pos/v1/admin/backups");
  ASSERT_EQ(list.status, 200) << list.body;
  Json mine, all = list.json();
  for (const Json& it : all["items"]) {
    if (it["file"] == snap) mine = it;
  }
  EXPECT_EQ(mine["orders"], 1);
  EXPECT_EQ(mine["check"], "ok");
  EXPECT_EQ(mine["time"], "2026-12-20 10:00:01");

  srv.clock().Advance(1s);
  auto r = restore(snap);
  ASSERT_EQ(r.status, 200) << r.body;
  std::string before = r.json()["before"].get<std::string>();
  EXPECT_EQ(before, "pos-20261220-100002-before-restore.db");
  EXPECT_EQ(r.json()["restored"], snap);

  // The running services now see the restored data: the later sale is gone, the earlier stays.
  EXPECT_EQ(till.Get("/pos/v1/orders/" + early).status, 200);
  EXPECT_EQ(till.Get("/pos/v1/orders/" + late).status, 404);
  EXPECT_EQ(orders(), 1);
  EXPECT_EQ(till.Get("/pos/v1/settings").json()["shop_name"], "早茶铺");
  // The snapshot taken just before holds the later sale.
  EXPECT_EQ(intIn(dir() / before, "SELECT COUNT(*) FROM t_pos_order"), 2);
  // Who was signed in stays signed in (the cashier signed in after the snapshot), and the till
  // sells on with the statement cache of the new connection.
  EXPECT_EQ(srv.client().Get("/pos/v1/auth/me", cashier).status, 200);
  // c2's session does not come along, not even once its id is given to the next new account.
  EXPECT_EQ(srv.client().Get("/pos/v1/auth/me", gone).status, 401);
  testing::CreateCashier(srv, till.token(), "c3", "3579");
  EXPECT_EQ(srv.client().Get("/pos/v1/auth/me", gone).status, 401);
  sell();
  EXPECT_EQ(orders(), 2);
  EXPECT_EQ(checkOf(srv.dbPath()), "ok");
  EXPECT_FALSE(fs::exists(srv.dbPath() + ".restore"));

  // And it all holds after a restart.
  srv.Restart();
  till.Relogin();
  EXPECT_EQ(orders(), 2);
  EXPECT_EQ(checkOf(srv.dbPath()), "ok");
}

TEST_F(RestoreRoute, Refusals) {
  sell();
  std::string snap = snapshot();
  std::string good = (dir() / snap).string();
  const std::vector<Refusal> cases = refusals();
  for (size_t i = 0; i < cases.size(); ++i) {
    const Refusal& c = cases[i];
    SCOPED_TRACE(c.name);
    // Put where the route can name it, as if copied into the folder by hand.
    std::string name = "pos-bad-" + std::to_string(i) + ".db";
    fs::remove(dir() / name);
    c.make(good, (dir() / name).string());
    size_t files = std::distance(fs::directory_iterator(dir()), fs::directory_iterator());
    auto r = restore(name);
    EXPECT_EQ(r.status, 400) << r.body;
    EXPECT_TRUE(r.json()["message"].get<std::string>().starts_with(c.message)) << r.body;
    // Nothing taken, nothing changed.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir()), fs::directory_iterator()),
              static_cast<long>(files));
    EXPECT_EQ(orders(), 1);
  }
  // Names that are not a snapshot of the folder.
  for (std::string name : {"pos-none.db", "pos.db", "pos-x-failed.db", "pos-..%5Cpos.db"}) {
    SCOPED_TRACE(name);
    if (name == "pos-x-failed.db") fs::copy_file(good, dir() / name);
    EXPECT_EQ(restore(name).status, 404);
  }
  EXPECT_NE(restore("..%2F..%2Fpos.db").status, 200);
  // Managers only.
  std::string cashier = testing::CreateCashier(srv, till.token(), "c2", "2468");
  EXPECT_EQ(restore(snap, cashier).status, 403);
  EXPECT_EQ(srv.client().Get("/pos/v1/admin/backups", cashier).status, 403);
  EXPECT_EQ(orders(), 1);
}

// The second folder: every good snapshot also there (renamed into place, pruned the same), and
// the list says so when the copy fails.
TEST_F(RestoreRoute, SecondFolder) {
  testing::TempDir second;
  auto put = [&](const std::string& v) {
    ASSERT_EQ(
        srv.client().Put("/pos/v1/settings", Json{{"backup_copy_dir", v}}, till.token()).status,
        200);
  };
  put(second.str());
  for (int i = 0; i < 3; ++i) snapshot();
  std::set<std::string> copied;
  for (const auto& e : fs::directory_iterator(second.path()))
    copied.insert(e.path().filename().string());
  EXPECT_EQ(copied,
            (std::set<std::string>{"pos-20261220-100001.db", "pos-20261220-100001.db.info",
                                   "pos-20261220-100002.db", "pos-20261220-100002.db.info",
                                   "pos-20261220-100003.db", "pos-20261220-100003.db.info"}));
  EXPECT_EQ(readAll(second.path() / "pos-20261220-100003.db"),
            readAll(dir() / "pos-20261220-100003.db"));
  auto list = till.Get("/pos/v1/admin/backups").json();
  EXPECT_EQ(list["copyDir"], second.str());
  EXPECT_EQ(list["copyProblem"], "");
  EXPECT_EQ(list["items"][0]["copy"], "ok");

  // The stick is pulled out: the snapshot is still taken, the list warns.
  struct Case {
    std::string dir;
    std::string problem;
  };
  for (const Case& c : {Case{second.str("gone"), std::string(backup::kErrCopyDirMissing)},
                        Case{dir().string(), std::string(backup::kErrCopyDirSame)}}) {
    SCOPED_TRACE(c.dir);
    put(c.dir);
    std::string snap = snapshot();
    auto l = till.Get("/pos/v1/admin/backups").json();
    EXPECT_EQ(l["items"][0]["file"], snap);
    EXPECT_EQ(l["items"][0]["check"], "ok");
    EXPECT_TRUE(l["copyProblem"].get<std::string>().starts_with(c.problem)) << l["copyProblem"];
  }
  EXPECT_FALSE(fs::exists(second.path() / "gone"));
}

#ifndef _WIN32  // the child is forked
// ---- a kill -9 during a restore -----------------------------------------------------------

// The child restores with its own handle and is killed with SIGKILL at one stage; the database
// left is whole and either the old or the restored one, and the next start cleans up.
TEST(RestoreKill, AtEveryStageTheDatabaseIsWhole) {
  struct Case {
    const char* stage;
    bool restored;  // the file left is the restored one
  };
  const std::vector<Case> cases = {
      {"copied", false}, {"snapshot", false}, {"closed", false}, {"renamed", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stage);
    testing::TempDir tmp;
    std::string db_path = tmp.str("pos.db"), snap = tmp.str("snap.db");
    {
      auto db = store::Db::Open(db_path);
      ASSERT_TRUE(db);
      ASSERT_TRUE((*db)->Exec("CREATE TABLE marker(v TEXT)"));
      ASSERT_TRUE((*db)->Exec("INSERT INTO marker VALUES('restored')"));
      ASSERT_TRUE((*db)->BackupTo(snap));
      ASSERT_TRUE((*db)->Exec("UPDATE marker SET v='old'"));
      // Pages in the WAL, not yet in the file: the restore must not lose or replay them.
      ASSERT_TRUE((*db)->Exec("CREATE TABLE old_only(x)"));
    }
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      auto db = store::Db::Open(db_path);
      if (db) {
        backup::Service svc(**db, tmp.str("backups"), 7, SystemClock(), Logger::Discard());
        (void)svc.Restore(snap, [&](std::string_view stage) {
          if (stage == c.stage) ::raise(SIGKILL);
        });
      }
      ::_exit(3);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the child was not killed at " << c.stage;
    EXPECT_EQ(checkOf(db_path), "ok");
    bool has_old = intIn(db_path, "SELECT COUNT(*) FROM old_only") == 0;
    EXPECT_EQ(has_old, !c.restored);
    // The next start: the restore's leftovers go, the database opens as it is.
    backup::RemoveStaleRestore(db_path);
    EXPECT_FALSE(fs::exists(db_path + ".restore"));
    auto db = store::Db::Open(db_path);
    ASSERT_TRUE(db) << db.error().text;
    auto v = (*db)->QueryRow("SELECT v FROM marker");
    ASSERT_TRUE(v && *v);
    EXPECT_EQ((**v).Text(0), c.restored ? "restored" : "old");
  }
}

#endif

// ---- the command line ------------------------------------------------------------------------

TEST(RestoreCommand, RefusesWhileTheServerRunsThenRestores) {
  testing::TestServer srv([](app::Config& c) { c.no_backup = false; });
  testing::Till till(srv);
  int64_t tea = till.Product("奶茶", 1200);
  till.OpenShift();
  ASSERT_EQ(till.Order(testing::Till::Cart(tea, 1)).status, 201);
  srv.clock().Advance(1s);
  std::string snap =
      (fs::path(srv.dataDir()) / "backups" /
       till.Post("/pos/v1/admin/backup", Json::object()).json()["file"].get<std::string>())
          .string();
  ASSERT_EQ(till.Order(testing::Till::Cart(tea, 1)).status, 201);

  std::vector<std::string> args = {"-restore", snap, "-db", srv.dbPath()};
  {
    testing::Process p(testing::TillhopBinary(), args, srv.tmp().str());
    EXPECT_EQ(p.Wait(), 1);
    EXPECT_NE(p.Stderr().find("错误: 数据库正被运行中的 tillhop 使用，请先退出 tillhop 再恢复"),
              std::string::npos)
        << p.Stderr();
  }
  EXPECT_EQ(till.Int("SELECT COUNT(*) FROM t_pos_order"), 2);

  // A refused file changes nothing, with the server stopped too.
  std::string text = srv.tmp().str("notes.db");
  std::ofstream(text) << "not a database, just text ........................................";
  srv.Stop();
  {
    testing::Process p(testing::TillhopBinary(), {"-restore", text, "-db", srv.dbPath()},
                       srv.tmp().str());
    EXPECT_EQ(p.Wait(), 1);
    EXPECT_NE(p.Stderr().find(std::string("错误: ") + std::string(backup::kErrNotTillhop)),
              std::string::npos)
        << p.Stderr();
  }
  {
    testing::Process p(testing::TillhopBinary(), args, srv.tmp().str());
    EXPECT_EQ(p.Wait(), 0) << p.Stderr();
    EXPECT_NE(p.Stdout().find("请重新启动 tillhop"), std::string::npos) << p.Stdout();
    EXPECT_NE(p.Stdout().find("before-restore.db"), std::string::npos) << p.Stdout();
  }
  srv.Restart();
  till.Relogin();
  EXPECT_EQ(till.Int("SELECT COUNT(*) FROM t_pos_order"), 1);
}

// A new PC: no database yet, the snapshot from the second folder becomes it.
TEST(RestoreCommand, OntoAnEmptyDataFolder) {
  testing::TempDir tmp;
  std::string snap = tmp.str("stick/pos-20261220-100000.db");
  fs::create_directories(tmp.path() / "stick");
  {
    auto db = store::Db::Open(tmp.str("old.db"));
    ASSERT_TRUE(db);
    ASSERT_TRUE(
        (*db)->Exec("INSERT INTO t_pos_setting(k, v, updated_at) VALUES('shop_name', "
                    "'老街茶铺', 'x')"));
    ASSERT_TRUE((*db)->BackupTo(snap));
  }
  std::string db_path = tmp.str("new/data/pos.db");
  testing::Process p(testing::TillhopBinary(), {"-restore", snap, "-db", db_path}, tmp.str());
  ASSERT_EQ(p.Wait(), 0) << p.Stderr();
  EXPECT_EQ(checkOf(db_path), "ok");
  auto db = store::Db::Open(db_path);
  ASSERT_TRUE(db);
  EXPECT_EQ((*db)->QueryRow("SELECT v FROM t_pos_setting WHERE k='shop_name'").value()->Text(0),
            "老街茶铺");
}

}  // namespace
}  // namespace tillhop

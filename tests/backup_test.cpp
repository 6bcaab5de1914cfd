// Database snapshots: the copy itself, naming, pruning, the schedule and the route.
#include "backup/backup.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>
#include <vector>

#include "store/db.h"
#include "support/auth_support.h"
#include "support/order_support.h"
#include "support/test_server.h"

namespace tillhop {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The files of a folder, without the records kept beside snapshots (`<snapshot>.info`) unless
// asked for.
std::set<std::string> namesIn(const fs::path& dir, bool with_records = false) {
  std::set<std::string> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) {
    std::string name = e.path().filename().string();
    if (!with_records && name.ends_with(".db.info")) continue;
    out.insert(name);
  }
  return out;
}

void touch(const fs::path& p, fs::file_time_type mtime) {
  std::ofstream(p) << "x";
  fs::last_write_time(p, mtime);
}

std::string fileText(std::FILE* f) {
  std::fflush(f);
  std::rewind(f);
  std::string out;
  char buf[512];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  return out;
}

class BackupService : public ::testing::Test {
 protected:
  void SetUp() override {
    auto db = store::Db::Open(tmp.str("pos.db"));
    ASSERT_TRUE(db) << db.error().text;
    db_ = std::move(*db);
  }
  void TearDown() override { std::fclose(log_file); }
  backup::Service service(int keep, Clock c = {}) {
    return backup::Service(*db_, dir.string(), keep, c ? c : clock.clock(), log);
  }

  testing::TempDir tmp;
  fs::path dir = tmp.path() / "backups";
  std::unique_ptr<store::Db> db_;
  FixedClock clock{LocalTime(2025, 3, 1, 9, 30, 15)};
  std::FILE* log_file = std::tmpfile();
  Logger log{nullptr, log_file};
};

TEST_F(BackupService, SnapshotIsAValidCopy) {
  for (int i = 0; i < 50; ++i) {
    ASSERT_TRUE(db_->Exec("INSERT INTO t_pos_audit(action, detail, created_at) VALUES(?, ?, ?)",
                          "void", "row " + std::to_string(i), "2025-03-01 09:00:00"));
  }
  auto path = service(7).RunOnce();
  ASSERT_TRUE(path) << path.error().text;
  EXPECT_EQ(*path, (dir / "pos-20250301-093015.db").string());
  EXPECT_EQ(fs::status(dir).permissions() & fs::perms::all, fs::perms(0755));

  // The snapshot opens in place of pos.db: up to date, intact, the same rows.
  auto snap = store::Db::Open(*path);
  ASSERT_TRUE(snap) << snap.error().text;
  EXPECT_EQ((*snap)->ScriptsRun(), 0);
  auto check = (*snap)->QueryRow("PRAGMA integrity_check");
  ASSERT_TRUE(check && *check);
  EXPECT_EQ((**check).Text(0), "ok");
  const std::string rows =
      "SELECT group_concat(id || ':' || action || ':' || detail, ',') FROM "
      "(SELECT * FROM t_pos_audit ORDER BY id)";
  auto want = db_->QueryRow(rows);
  auto got = (*snap)->QueryRow(rows);
  ASSERT_TRUE(want && *want && got && *got);
  EXPECT_EQ((**got).Text(0), (**want).Text(0));
  EXPECT_FALSE((**got).Text(0).empty());
  const std::string tables =
      "SELECT group_concat(name, ',') FROM (SELECT name FROM sqlite_master "
      "WHERE type='table' ORDER BY name)";
  EXPECT_EQ((*snap)->QueryRow(tables).value()->Text(0), db_->QueryRow(tables).value()->Text(0));
}

TEST_F(BackupService, NamesAndSameSecond) {
  EXPECT_EQ(backup::SnapshotName(LocalTime(2025, 3, 1, 9, 30, 15)), "pos-20250301-093015.db");
  EXPECT_EQ(backup::SnapshotName(LocalTime(2026, 12, 31, 23, 5, 9)), "pos-20261231-230509.db");
  backup::Service svc = service(7);
  ASSERT_TRUE(svc.RunOnce());
  // A second snapshot within the same second replaces the first.
  ASSERT_TRUE(db_->Exec("INSERT INTO t_pos_audit(action, created_at) VALUES('x', 'y')"));
  ASSERT_TRUE(svc.RunOnce());
  EXPECT_EQ(namesIn(dir), (std::set<std::string>{"pos-20250301-093015.db"}));
  auto snap = store::Db::Open((dir / "pos-20250301-093015.db").string());
  ASSERT_TRUE(snap);
  EXPECT_EQ((*snap)->QueryInt("SELECT COUNT(*) FROM t_pos_audit").value_or(-1), 1);
}

TEST_F(BackupService, PruneKeepsTheNewestByModificationTime) {
  fs::create_directories(dir);
  auto base = fs::file_time_type::clock::now() - 100h;
  // Eight snapshots. The names are not the order: the modification time is.
  const std::vector<std::pair<std::string, int>> present = {
      {"pos-20250101-000000.db", 8},  // oldest name, but touched most recently
      {"pos-20250102-000000.db", 7},
      {"pos-20250103-000000.db", 6},
      {"pos-20250104-000000.db", 5},
      {"pos-20250105-000000.db", 4},
      {"pos-20250106-000000.db", 3},
      {"pos-20250107-000000.db", 1},
      {"pos-copy.db", 2},  // copied by hand: a snapshot all the same
  };
  for (const auto& [name, hours] : present) touch(dir / name, base + std::chrono::hours(hours));
  // Never snapshots: another extension, a folder with a snapshot's name, other names.
  touch(dir / "pos-notes.txt", base);
  fs::create_directory(dir / "pos-old.db");
  touch(dir / "pos-old.db" / "inside.db", base);
  touch(dir / "mine.db", base);
  touch(dir / "pos-.db.bak", base);
  fs::create_symlink(dir / "mine.db", dir / "pos-link.db");

  auto path = service(7).RunOnce();
  ASSERT_TRUE(path) << path.error().text;
  EXPECT_EQ(namesIn(dir),
            (std::set<std::string>{
                "pos-20250301-093015.db",  // the new one
                "pos-20250101-000000.db", "pos-20250102-000000.db", "pos-20250103-000000.db",
                "pos-20250104-000000.db", "pos-20250105-000000.db", "pos-20250106-000000.db",
                // left alone whatever their age
                "pos-notes.txt", "pos-old.db", "mine.db", "pos-.db.bak", "pos-link.db"}));
  EXPECT_TRUE(fs::exists(dir / "pos-old.db" / "inside.db"));
  EXPECT_EQ(fileText(log_file), "");  // pruning went through without a warning
}

TEST_F(BackupService, KeepBelowOneMeansSeven) {
  EXPECT_EQ(service(0).keep(), 7);
  EXPECT_EQ(service(-3).keep(), 7);
  EXPECT_EQ(service(2).keep(), 2);
  fs::create_directories(dir);
  auto base = fs::file_time_type::clock::now() - 100h;
  for (int i = 0; i < 5; ++i) {
    touch(dir / ("pos-2024010" + std::to_string(i) + "-000000.db"), base + std::chrono::hours(i));
  }
  ASSERT_TRUE(service(2).RunOnce());
  EXPECT_EQ(namesIn(dir),
            (std::set<std::string>{"pos-20250301-093015.db", "pos-20240104-000000.db"}));
}

TEST_F(BackupService, FailureLeavesOlderSnapshotsAlone) {
  fs::create_directories(dir);
  auto base = fs::file_time_type::clock::now() - 100h;
  for (int i = 0; i < 9; ++i) {
    touch(dir / ("pos-2024010" + std::to_string(i) + "-000000.db"), base + std::chrono::hours(i));
  }
  // The target name is taken by a folder that cannot be removed: VACUUM INTO fails.
  fs::create_directory(dir / "pos-20250301-093015.db");
  touch(dir / "pos-20250301-093015.db" / "keep", base);
  auto r = service(7).RunOnce();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().text.starts_with("快照失败: ")) << r.error().text;
  EXPECT_EQ(namesIn(dir).size(), 10u);

  // A backups path that is a file cannot be created as a folder.
  fs::path file = tmp.path() / "not-a-dir";
  touch(file, base);
  backup::Service bad(*db_, (file / "backups").string(), 7, clock.clock(), log);
  EXPECT_FALSE(bad.RunOnce());
}

// What a snapshot file holds, read without the application's own opening (which would migrate
// an empty file into a valid-looking database): the integrity check's answer and the number of
// tables.
struct FileCheck {
  std::string integrity;
  int64_t tables = -1;
};

FileCheck checkFile(const fs::path& path) {
  FileCheck out;
  sqlite3* c = nullptr;
  if (sqlite3_open_v2(path.c_str(), &c, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    auto one = [c](const char* sql, auto read) {
      sqlite3_stmt* st = nullptr;
      if (sqlite3_prepare_v2(c, sql, -1, &st, nullptr) == SQLITE_OK &&
          sqlite3_step(st) == SQLITE_ROW)
        read(st);
      sqlite3_finalize(st);
    };
    one("PRAGMA integrity_check", [&](sqlite3_stmt* st) {
      out.integrity = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    });
    one("SELECT COUNT(*) FROM sqlite_master WHERE type='table'",
        [&](sqlite3_stmt* st) { out.tables = sqlite3_column_int64(st, 0); });
  }
  sqlite3_close(c);
  return out;
}

// A snapshot process killed with SIGKILL in the middle of its copy leaves no snapshot that is
// broken or empty; the next snapshot clears what it left.
TEST_F(BackupService, SnapshotKilledMidwayLeavesNoBrokenSnapshot) {
  // Large enough that the copy takes a while: about 96 MB that do not compress.
  ASSERT_TRUE(db_->Exec("CREATE TABLE ballast(b BLOB)"));
  ASSERT_TRUE(
      db_->Exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 24000) "
                "INSERT INTO ballast SELECT randomblob(4000) FROM n"));
  int64_t tables = checkFile(tmp.path() / "pos.db").tables;
  ASSERT_GT(tables, 1);

  bool killed_midway = false;
  for (int attempt = 0; attempt < 5 && !killed_midway; ++attempt) {
    fs::remove_all(dir);
    fs::create_directories(dir);
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // The child: its own connection, one snapshot, then out without any clean-up.
      auto child_db = store::Db::Open(tmp.str("pos.db"));
      if (child_db) {
        backup::Service svc(**child_db, dir.string(), 7, clock.clock(), log);
        (void)svc.RunOnce();
      }
      ::_exit(0);
    }
    // Kill it as soon as anything shows in the folder, whatever it is named.
    auto deadline = std::chrono::steady_clock::now() + 60s;
    while (namesIn(dir).empty() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::yield();
    }
    ::kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    for (const std::string& name : namesIn(dir)) {
      if (!backup::IsSnapshotName(name)) continue;
      FileCheck got = checkFile(dir / name);
      EXPECT_EQ(got.integrity, "ok") << name;
      EXPECT_EQ(got.tables, tables) << name;
    }
    // The kill landed during the copy when the child was still writing (else it finished and
    // the attempt is repeated).
    killed_midway = WIFSIGNALED(status) && !fs::exists(dir / backup::SnapshotName(clock.Now()));
    if (killed_midway) {
      std::set<std::string> names = namesIn(dir);
      EXPECT_FALSE(names.empty());
      for (const std::string& name : names) {
        EXPECT_TRUE(backup::IsPartialName(name)) << name;
        EXPECT_FALSE(backup::IsSnapshotName(name)) << name;
      }
    }
  }
  ASSERT_TRUE(killed_midway) << "the child finished its snapshot before it could be killed";

  // The next snapshot removes the half-written file and its journal; the new one is whole.
  clock.Advance(1s);
  auto path = service(7).RunOnce();
  ASSERT_TRUE(path) << path.error().text;
  EXPECT_EQ(namesIn(dir), (std::set<std::string>{fs::path(*path).filename().string()}));
  FileCheck got = checkFile(*path);
  EXPECT_EQ(got.integrity, "ok");
  EXPECT_EQ(got.tables, tables);
}

TEST_F(BackupService, PartialNames) {
  for (const char* name : {"pos-20250301-093015.db.part", "pos-20250301-093015.db.part-journal",
                           "pos-x.db.part-wal", "pos-x.db.part-shm"}) {
    EXPECT_TRUE(backup::IsPartialName(name)) << name;
    EXPECT_FALSE(backup::IsSnapshotName(name)) << name;
  }
  for (const char* name : {"pos-20250301-093015.db", "mine.db.part", "pos-notes.part",
                           "pos-x.db.partial", "pos-x.db-journal"}) {
    EXPECT_FALSE(backup::IsPartialName(name)) << name;
  }
  // A stale partial file is removed by the next snapshot; other files stay.
  fs::create_directories(dir);
  touch(dir / "pos-20240101-000000.db.part", fs::file_time_type::clock::now());
  touch(dir / "pos-20240101-000000.db.part-journal", fs::file_time_type::clock::now());
  touch(dir / "pos-x.db.partial", fs::file_time_type::clock::now());
  ASSERT_TRUE(service(7).RunOnce());
  EXPECT_EQ(namesIn(dir), (std::set<std::string>{"pos-20250301-093015.db", "pos-x.db.partial"}));
}

TEST_F(BackupService, StartTakesOneThenRunsOnScheduleUntilStop) {
  // Each snapshot gets its own second so that the files can be counted.
  auto seconds = std::make_shared<std::atomic<int>>(0);
  Clock ticking = [seconds] {
    return LocalTime(2025, 3, 1, 9, 0, 0) + std::chrono::seconds((*seconds)++);
  };
  backup::Service svc = service(50, ticking);
  // Finished snapshots only: a copy being written is there as .part files for a moment.
  auto snapshots = [this] {
    size_t n = 0;
    for (const std::string& name : namesIn(dir)) n += backup::IsSnapshotName(name);
    return n;
  };
  StopSignal stop;
  std::thread task = svc.Start(stop, 20ms);
  // The start-up snapshot is there before Start returns.
  EXPECT_EQ(snapshots(), 1u);
  EXPECT_NE(fileText(log_file).find("msg=已生成数据库快照 dir=" + dir.string()), std::string::npos);
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (snapshots() < 4 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_GE(snapshots(), 4u);
  auto t0 = std::chrono::steady_clock::now();
  stop.Fire();
  task.join();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 30s);  // a stop never seen would hang
  // Scheduled successes are not logged.
  std::string text = fileText(log_file);
  EXPECT_EQ(text.find("已生成数据库快照", text.find("已生成数据库快照") + 1), std::string::npos);
}

TEST_F(BackupService, FailuresAreLogged) {
  fs::path file = tmp.path() / "not-a-dir";
  touch(file, fs::file_time_type::clock::now());
  backup::Service bad(*db_, (file / "backups").string(), 7, clock.clock(), log);
  StopSignal stop;
  std::thread task = bad.Start(stop, 10ms);
  std::this_thread::sleep_for(100ms);
  stop.Fire();
  task.join();
  std::string text = fileText(log_file);
  EXPECT_NE(text.find("level=WARN msg=启动备份失败 err="), std::string::npos) << text;
  EXPECT_NE(text.find("level=WARN msg=定时备份失败 err="), std::string::npos) << text;
}

// The server with backups on: the start-up snapshot and the manager's route.
TEST(BackupRoute, OnDemandSnapshot) {
  testing::TestServer srv([](app::Config& c) { c.no_backup = false; });
  fs::path dir = fs::path(srv.dataDir()) / "backups";
  EXPECT_EQ(namesIn(dir), (std::set<std::string>{"pos-20261220-100000.db"}));
  std::string admin = testing::LoginAdmin(srv);
  // Within the same second: one file.
  for (int i = 0; i < 2; ++i) {
    auto r = srv.client().Post("/pos/v1/admin/backup", testing::Json::object(), admin);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json()["file"], "pos-20261220-100000.db");
    EXPECT_EQ(r.json()["bytes"].get<int64_t>(),
              static_cast<int64_t>(fs::file_size(dir / "pos-20261220-100000.db")));
  }
  EXPECT_EQ(namesIn(dir).size(), 1u);
  srv.clock().Advance(1s);
  auto r = srv.client().Post("/pos/v1/admin/backup", testing::Json::object(), admin);
  EXPECT_EQ(r.json()["file"], "pos-20261220-100001.db");
  EXPECT_EQ(namesIn(dir).size(), 2u);

  // A snapshot that cannot be written answers 500 "备份失败".
  srv.clock().Advance(1s);
  fs::create_directory(dir / "pos-20261220-100002.db");
  touch(dir / "pos-20261220-100002.db" / "x", fs::file_time_type::clock::now());
  r = srv.client().Post("/pos/v1/admin/backup", testing::Json::object(), admin);
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.json(), (testing::Json{{"message", "备份失败"}}));
}

// Eight managers' requests at once: each answered 200 with the one file of that second, whole.
TEST(BackupRoute, SimultaneousRequestsAllGetTheFile) {
  testing::TestServer srv([](app::Config& c) { c.no_backup = false; });
  fs::path dir = fs::path(srv.dataDir()) / "backups";
  std::string admin = testing::LoginAdmin(srv);
  constexpr int kRequests = 8;
  std::vector<testing::HttpResult> results(kRequests);
  testing::Together(srv, kRequests, [&](int i, testing::Client& c) {
    results[i] = c.Post("/pos/v1/admin/backup", testing::Json::object(), admin);
  });
  for (const testing::HttpResult& r : results) {
    EXPECT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json()["file"], "pos-20261220-100000.db");
    EXPECT_GT(r.json()["bytes"].get<int64_t>(), 0);
  }
  EXPECT_EQ(namesIn(dir), (std::set<std::string>{"pos-20261220-100000.db"}));
  FileCheck got = checkFile(dir / "pos-20261220-100000.db");
  EXPECT_EQ(got.integrity, "ok");
  EXPECT_GT(got.tables, 1);
}

TEST(BackupRoute, KeepOptionAppliesToTheServer) {
  testing::TestServer srv([](app::Config& c) {
    c.no_backup = false;
    c.backup_keep = 0;  // below 1: seven
  });
  fs::path dir = fs::path(srv.dataDir()) / "backups";
  std::string admin = testing::LoginAdmin(srv);
  // Distinct modification times in the past, whatever the file system's resolution; each new
  // snapshot is the newest when it is pruned.
  auto base = fs::file_time_type::clock::now() - 10h;
  fs::last_write_time(dir / backup::SnapshotName(srv.clock().Now()), base);
  for (int i = 1; i <= 9; ++i) {
    srv.clock().Advance(1s);
    ASSERT_EQ(srv.client().Post("/pos/v1/admin/backup", testing::Json::object(), admin).status,
              200);
    fs::last_write_time(dir / backup::SnapshotName(srv.clock().Now()),
                        base + std::chrono::minutes(i));
  }
  std::set<std::string> want;
  for (int i = 3; i <= 9; ++i) {
    want.insert(backup::SnapshotName(testing::DefaultTestTime() + std::chrono::seconds(i)));
  }
  EXPECT_EQ(namesIn(dir), want);
}

TEST(BackupRoute, NoBackupMeansNoSnapshotAndNoRoute) {
  testing::TestServer srv([](app::Config& c) { c.no_backup = true; });
  EXPECT_FALSE(fs::exists(fs::path(srv.dataDir()) / "backups"));
  auto r =
      srv.client().Post("/pos/v1/admin/backup", testing::Json::object(), testing::LoginAdmin(srv));
  // The web client's catch-all answers instead.
  EXPECT_EQ(r.status, 200);
  EXPECT_TRUE(r.Header("Content-Type").starts_with("text/html")) << r.Header("Content-Type");
  EXPECT_FALSE(fs::exists(fs::path(srv.dataDir()) / "backups"));
}

TEST(BackupRoute, FailedStartUpSnapshotDoesNotStopTheServer) {
  testing::TempDir tmp;
  testing::TestServer srv([&tmp](app::Config& c) {
    c.no_backup = false;
    // The data directory's "backups" is a file: every snapshot fails.
    fs::create_directories(fs::path(c.db).parent_path());
    std::ofstream(fs::path(c.db).parent_path() / "backups") << "x";
    c.log = tmp.str("tillhop.log");
  });
  EXPECT_EQ(srv.client().Get("/pos/v1/health").status, 200);
  std::ifstream log(tmp.str("tillhop.log"));
  std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("msg=启动备份失败"), std::string::npos) << text;
}

}  // namespace
}  // namespace tillhop

// Snapshots and restore on the one connection: the stepwise online backup, swapping the file
// under the running handle, and reading snapshot files on connections of their own.
#include <sqlite3.h>

#include <thread>

#include "store/db.h"

namespace tillhop::store {

namespace {

// A connection to a file other than the live database, closed on every way out.
struct Side {
  sqlite3* c = nullptr;
  ~Side() { sqlite3_close(c); }
  std::string err() const { return c ? sqlite3_errmsg(c) : "out of memory"; }
};

// Runs one statement and hands each row to `row`; the step's result code.
template <class F>
int eachRow(sqlite3* c, const char* sql, F&& row) {
  sqlite3_stmt* st = nullptr;
  int rc = sqlite3_prepare_v2(c, sql, -1, &st, nullptr);
  if (rc != SQLITE_OK) return rc;
  while ((rc = sqlite3_step(st)) == SQLITE_ROW) row(st);
  sqlite3_finalize(st);
  return rc == SQLITE_DONE ? SQLITE_OK : rc;
}

std::string text(sqlite3_stmt* st, int i) {
  const unsigned char* p = sqlite3_column_text(st, i);
  return p ? reinterpret_cast<const char*>(p) : "";
}

constexpr int kMaxRestarts = 3;

bool retryable(int rc) {
  rc &= 0xff;
  return rc == SQLITE_BUSY || rc == SQLITE_LOCKED;
}

// Steps a backup to its end; `step` runs one step and returns its code. Busy and locked steps
// are retried for a while (another process may hold the file).
int stepAll(const std::function<int()>& step, const BackupOptions& opt) {
  int busy = 0;
  while (true) {
    int rc = step();
    if (rc == SQLITE_DONE) return rc;
    if (rc != SQLITE_OK && !(retryable(rc) && ++busy < 200)) return rc;
    if (rc == SQLITE_OK) busy = 0;
    // Let the statements that queued behind this step have the connection before the next.
    std::this_thread::sleep_for(retryable(rc) ? std::chrono::microseconds(25000) : opt.pause);
    if (opt.between_steps) opt.between_steps();
  }
}

// Leaves a finished copy in rollback-journal mode: the file alone is the database.
Status finishCopy(Side& dst) {
  if (int rc = eachRow(dst.c, "PRAGMA journal_mode=DELETE", [](sqlite3_stmt*) {});
      rc != SQLITE_OK) {
    return Fail(Kind::Other, "journal_mode: " + dst.err());
  }
  if (sqlite3_close(dst.c) != SQLITE_OK) return Fail(Kind::Other, "close: " + dst.err());
  dst.c = nullptr;
  return {};
}

}  // namespace

Status Db::BackupTo(const std::string& dest, const BackupOptions& opt) {
  Side dst;
  if (sqlite3_open_v2(dest.c_str(), &dst.c, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
      SQLITE_OK) {
    return Fail(Kind::Other, "open " + dest + ": " + dst.err());
  }
  sqlite3_busy_timeout(dst.c, 5000);
  // The copy's last step commits it while holding this handle's connection: without this, that
  // commit would flush the whole new file to the disk (hundreds of ms for a large database)
  // with every sale waiting. The caller flushes the finished file, with the connection free.
  if (sqlite3_exec(dst.c, "PRAGMA synchronous=OFF", nullptr, nullptr, nullptr) != SQLITE_OK) {
    return Fail(Kind::Other, "open " + dest + ": " + dst.err());
  }
  ++backups_running_;
  struct Done {
    std::atomic<int>& n;
    ~Done() { --n; }
  } done{backups_running_};
  sqlite3_backup* b = nullptr;
  {
    auto lock = lockForCall();
    if (!conn_) return Fail(lastError());
    b = sqlite3_backup_init(dst.c, "main", conn_, "main");
  }
  if (!b) return Fail(Kind::Other, "backup: " + dst.err());
  const int pages = opt.pages_per_step > 0 ? opt.pages_per_step : 256;
  // A write from another connection makes SQLite start the copy over at its next step. When
  // that keeps happening, the rest is copied in one step, which holds the source's read
  // transaction to the end: slower for this handle, but the copy finishes.
  int restarts = 0, last_remaining = -1;
  int rc = stepAll(
      [&] {
        auto lock = lockForCall();
        int rc = sqlite3_backup_step(b, restarts >= kMaxRestarts ? -1 : pages);
        int remaining = sqlite3_backup_remaining(b);
        if (last_remaining >= 0 && remaining > last_remaining) ++restarts;
        last_remaining = remaining;
        return rc;
      },
      opt);
  {
    // The source connection keeps a list of its running backups: finishing unhooks this one.
    auto lock = lockForCall();
    sqlite3_backup_finish(b);
  }
  if (rc != SQLITE_DONE) return Fail(Kind::Other, "backup: " + std::string(sqlite3_errstr(rc)));
  return finishCopy(dst);
}

Status Db::Reopen(const std::function<Status()>& swap, const std::function<Status(Tx&)>& after) {
  // The checkpoint connection keeps the old file and its log open, and closing it last would
  // remove the log by name, the new file's log by then: it goes first and starts again on the
  // new file.
  bool checkpoints = stopCheckpoints();
  Status st = reopen(swap, after);
  // Counted once the swap is over: a value read meanwhile was read before this count changed,
  // and a reader of the old count finds it gone.
  ++file_generation_;
  if (checkpoints) StartCheckpoints();
  return st;
}

Status Db::reopen(const std::function<Status()>& swap, const std::function<Status(Tx&)>& after) {
  auto lock = lockForCall();
  if (backups_running_.load() > 0) return Fail(Kind::Conflict, "store: 快照进行中");
  // No reader keeps the old file open (nor its log from being emptied); queries wait until the
  // new file is open, then read it.
  closeReaders();
  struct Resume {
    Db* db;
    ~Resume() { db->resumeReaders(db->conn_ != nullptr); }
  } resume{this};
  if (conn_) {
    // Every committed page into the file, and the WAL emptied, before the file goes.
    if (auto st = scriptLocked("PRAGMA wal_checkpoint(TRUNCATE)"); !st) return st;
    for (auto& [sql, stmt] : stmts_) sqlite3_finalize(stmt);
    stmts_.clear();
    if (sqlite3_close(conn_) != SQLITE_OK) return Fail(lastError());
    conn_ = nullptr;
  }
  Status swapped = swap();
  // The file as it now is, opened and migrated like at start-up, on a handle of its own whose
  // connection this one then takes over.
  auto fresh = Db::Open(path_);
  if (!fresh) return Fail(fresh.error());
  {
    std::lock_guard theirs((*fresh)->mu_);
    for (auto& [sql, stmt] : (*fresh)->stmts_) sqlite3_finalize(stmt);
    (*fresh)->stmts_.clear();
    conn_ = (*fresh)->conn_;
    (*fresh)->conn_ = nullptr;
    scripts_run_ = (*fresh)->scripts_run_;
  }
  if (!swapped) return swapped;
  if (!after) return {};
  if (auto st = scriptLocked("BEGIN IMMEDIATE"); !st) return st;
  Tx tx(*this, std::move(lock), Durability::Synced);
  if (auto st = after(tx); !st) return st;
  return tx.Commit();
}

bool Db::IsOpen() {
  auto lock = lockForCall();
  return conn_ != nullptr;
}

Result<FileReport> InspectFile(const std::string& path, bool quick) {
  Side c;
  if (sqlite3_open_v2(path.c_str(), &c.c, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    return Fail(Kind::Other, "open " + path + ": " + c.err());
  }
  sqlite3_busy_timeout(c.c, 5000);
  FileReport out;
  std::vector<std::string> problems;
  int rc = eachRow(c.c, quick ? "PRAGMA quick_check" : "PRAGMA integrity_check",
                   [&](sqlite3_stmt* st) { problems.push_back(text(st, 0)); });
  if ((rc & 0xff) == SQLITE_NOTADB) {
    out.check = c.err();  // not a database at all
    return out;
  }
  out.is_database = true;
  if (rc != SQLITE_OK) {
    // So damaged that the check itself stopped.
    out.check = c.err();
    return out;
  }
  out.check = problems.empty() ? "ok" : problems.front();
  eachRow(c.c, "SELECT name FROM sqlite_master WHERE type='table'", [&](sqlite3_stmt* st) {
    std::string name = text(st, 0);
    if (name == "schema_version") out.has_schema = true;
    if (name == "t_pos_order") out.orders = 0;
  });
  if (out.has_schema) {
    eachRow(c.c, "SELECT version FROM schema_version",
            [&](sqlite3_stmt* st) { out.versions.push_back(text(st, 0)); });
  }
  if (out.orders == 0) {
    eachRow(c.c, "SELECT COUNT(*) FROM t_pos_order",
            [&](sqlite3_stmt* st) { out.orders = sqlite3_column_int64(st, 0); });
  }
  return out;
}

Status CopyDatabaseFile(const std::string& src, const std::string& dest) {
  Side from, to;
  if (sqlite3_open_v2(src.c_str(), &from.c, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    return Fail(Kind::Other, "open " + src + ": " + from.err());
  }
  if (sqlite3_open_v2(dest.c_str(), &to.c, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
      SQLITE_OK) {
    return Fail(Kind::Other, "open " + dest + ": " + to.err());
  }
  sqlite3_busy_timeout(from.c, 5000);
  sqlite3_busy_timeout(to.c, 5000);
  sqlite3_backup* b = sqlite3_backup_init(to.c, "main", from.c, "main");
  if (!b) return Fail(Kind::Other, "backup: " + to.err());
  int rc = stepAll([&] { return sqlite3_backup_step(b, 1024); }, BackupOptions{1024, {}, {}});
  sqlite3_backup_finish(b);
  if (rc != SQLITE_DONE) return Fail(Kind::Other, "backup: " + std::string(sqlite3_errstr(rc)));
  return finishCopy(to);
}

Result<bool> OpenElsewhere(const std::string& path, std::chrono::milliseconds wait) {
  Side c;
  if (sqlite3_open_v2(path.c_str(), &c.c, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    return Fail(Kind::Other, "open " + path + ": " + c.err());
  }
  sqlite3_busy_timeout(c.c, static_cast<int>(wait.count()));
  // In WAL mode every open connection holds a shared lock on the file; an exclusive lock is
  // had only by the one connection left.
  int rc = sqlite3_exec(c.c, "PRAGMA locking_mode=EXCLUSIVE; BEGIN EXCLUSIVE; COMMIT", nullptr,
                        nullptr, nullptr);
  if (rc == SQLITE_OK) return false;
  if (retryable(rc)) return true;
  return Fail(Kind::Other, c.err());
}

}  // namespace tillhop::store

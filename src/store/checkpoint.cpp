// Copying the write-ahead log back into the database file, away from the committing requests.
//
// SQLite's own checkpoint runs inside the commit that takes the log past 1,000 pages: that one
// sale waits while the pages are copied to their scattered places in a large file and the file is
// flushed twice. Here a thread of its own does the copying on a second connection, which SQLite
// lets run beside the writer: the bulk is copied while sales go on. A log can start again from its
// beginning only once every page in it is copied, and with a till busy it never stops growing on
// its own; so when the log has grown past kRestartPages the thread takes the handle for a moment
// and copies the few pages written meanwhile, and the next transaction starts the log afresh.
#include <sqlite3.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "store/db.h"

namespace tillhop::store {

namespace {

// Log pages after a commit that wake the thread (SQLite's own threshold).
constexpr int kWakePages = 1000;
// Log size at which the thread holds the writers back briefly so the log can start again.
constexpr int kRestartPages = 4000;

}  // namespace

namespace {

// Called by SQLite after each commit on the main connection, which the committing thread holds.
int onCommit(void* arg, sqlite3*, const char*, int pages) {
  if (pages < kWakePages) return SQLITE_OK;
  auto* c = static_cast<Db::Checkpointer*>(arg);
  {
    std::lock_guard lock(c->m);
    c->wanted = true;
  }
  c->cv.notify_one();
  return SQLITE_OK;
}

// One passive checkpoint: copies what no reader still needs and waits for nobody. The pages
// in the log, or -1 when the checkpoint could not run.
int passive(sqlite3* conn) {
  int log = 0, copied = 0;
  int rc = sqlite3_wal_checkpoint_v2(conn, nullptr, SQLITE_CHECKPOINT_PASSIVE, &log, &copied);
  return rc == SQLITE_OK ? std::max(log, 0) : -1;
}

}  // namespace

Status Db::CheckpointNow() {
  if (!checkpointer_) {
    std::lock_guard lock(mu_);
    if (!conn_) return Fail(lastError());
    if (passive(conn_) < 0) return Fail(lastError());
    return {};
  }
  std::lock_guard lock(checkpointer_->conn_m);
  if (passive(checkpointer_->conn) < 0) {
    return Fail(Kind::Other, sqlite3_errmsg(checkpointer_->conn));
  }
  return {};
}

void Db::StartCheckpoints() {
  std::lock_guard lock(mu_);
  if (checkpointer_ || !conn_) return;
  auto c = std::make_unique<Checkpointer>();
  // The same file with the same busy time-out; this connection only ever checkpoints.
  if (sqlite3_open_v2(path_.c_str(), &c->conn, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX,
                      nullptr) != SQLITE_OK) {
    sqlite3_close(c->conn);
    return;  // the in-commit checkpoint stays on
  }
  sqlite3_busy_timeout(c->conn, 5000);
  // A connection finds the log only once it has read the database; until then a checkpoint on
  // it does nothing.
  if (sqlite3_exec(c->conn, "SELECT COUNT(*) FROM sqlite_master", nullptr, nullptr, nullptr) !=
      SQLITE_OK) {
    sqlite3_close(c->conn);
    return;
  }
  Checkpointer* raw = c.get();
  c->thread = std::thread([this, raw] {
    while (true) {
      {
        std::unique_lock lock(raw->m);
        raw->cv.wait(lock, [raw] { return raw->wanted || raw->stop; });
        if (raw->stop) break;
        raw->wanted = false;
      }
      int pages;
      {
        // Copying needs no lock of ours: SQLite keeps the two connections apart.
        std::lock_guard use(raw->conn_m);
        pages = passive(raw->conn);
      }
      if (pages >= kRestartPages) {
        // Nothing is written while the handle is held, so this copies the rest and lets the
        // next transaction start the log again.
        std::lock_guard writers(mu_);
        std::lock_guard use(raw->conn_m);
        (void)passive(raw->conn);
      }
    }
  });
  checkpointer_ = std::move(c);
  // Replaces SQLite's in-commit checkpoint.
  sqlite3_wal_hook(conn_, onCommit, raw);
}

void Db::StopCheckpoints() { (void)stopCheckpoints(); }

bool Db::stopCheckpoints() {
  std::unique_ptr<Checkpointer> c;
  {
    std::lock_guard lock(mu_);
    if (!checkpointer_) return false;
    c = std::move(checkpointer_);
    // Back to SQLite's own checkpoint inside the commit.
    if (conn_) sqlite3_wal_autocheckpoint(conn_, kWakePages);
  }
  {
    std::lock_guard lock(c->m);
    c->stop = true;
  }
  c->cv.notify_one();
  if (c->thread.joinable()) c->thread.join();
  sqlite3_close(c->conn);
  return true;
}

}  // namespace tillhop::store

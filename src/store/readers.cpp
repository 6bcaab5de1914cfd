// The read-only connections. In WAL mode SQLite lets readers run beside the one writer: each
// query reads the file as of the last commit before it started, while a commit is written and
// flushed. A few connections are opened as they are first needed and kept; each is used by one
// thread at a time. They are closed while the file is swapped (a restore) and when the handle
// closes, so that nothing keeps the old file open.
#include <sqlite3.h>

#include "store/db.h"

namespace tillhop::store {

namespace {

// Queries run at once: the tills' reads are short, and a long report holds only one of them.
constexpr size_t kReaders = 4;

sqlite3* openReader(const std::string& path) {
  if (path.empty() || path == ":memory:") return nullptr;  // no second connection sees it
  sqlite3* c = nullptr;
  if (sqlite3_open_v2(path.c_str(), &c, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) !=
      SQLITE_OK) {
    sqlite3_close(c);
    return nullptr;
  }
  sqlite3_extended_result_codes(c, 1);
  sqlite3_busy_timeout(c, 5000);
  // A statement that would write fails here rather than writing around the main connection.
  if (sqlite3_exec(c, "PRAGMA query_only=1", nullptr, nullptr, nullptr) != SQLITE_OK) {
    sqlite3_close(c);
    return nullptr;
  }
  return c;
}

}  // namespace

Db::Reader* Db::takeReader(std::string_view sql) {
  std::unique_lock l(readers_.m);
  if (readers_.main_only.count(sql) > 0) return nullptr;
  readers_.cv.wait(l, [this] {
    return readers_.closed ||
           (!readers_.paused && (!readers_.idle.empty() || readers_.all.size() < kReaders));
  });
  if (readers_.closed) return nullptr;
  if (!readers_.idle.empty()) {
    Reader* r = readers_.idle.back();
    readers_.idle.pop_back();
    return r;
  }
  sqlite3* c = openReader(path_);
  if (!c) {
    // Queries go to the main connection, as before there were readers.
    readers_.closed = true;
    readers_.cv.notify_all();
    return nullptr;
  }
  auto r = std::make_unique<Reader>();
  r->conn = c;
  readers_.all.push_back(std::move(r));
  return readers_.all.back().get();
}

void Db::giveBack(Reader* r) {
  {
    std::lock_guard l(readers_.m);
    readers_.idle.push_back(r);
  }
  readers_.cv.notify_all();
}

void Db::noteMainOnly(std::string_view sql) {
  std::lock_guard l(readers_.m);
  readers_.main_only.emplace(sql);
}

void Db::closeReaders() {
  std::unique_lock l(readers_.m);
  readers_.paused = true;
  readers_.cv.wait(l, [this] { return readers_.idle.size() == readers_.all.size(); });
  for (auto& r : readers_.all) {
    for (auto& [sql, stmt] : r->stmts) sqlite3_finalize(stmt);
    sqlite3_close(r->conn);
  }
  readers_.all.clear();
  readers_.idle.clear();
}

void Db::resumeReaders(bool open) {
  {
    std::lock_guard l(readers_.m);
    readers_.paused = false;
    readers_.closed = !open;
  }
  readers_.cv.notify_all();
}

}  // namespace tillhop::store

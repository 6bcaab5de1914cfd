// A preload library that writes every SQL statement a process starts to the file named by
// SQL_TRACE_FILE, one line each: the thread, then the text. It interposes sqlite3_step (a
// statement counts at its first step after a reset) and sqlite3_exec (BEGIN, COMMIT and scripts),
// so it works on any build of the server that links SQLite dynamically and no sanitizer.
//
//   SQL_TRACE_FILE=/tmp/sql.txt LD_PRELOAD=build/bench/libsql_trace.so ./build/tillhop …
#include <dlfcn.h>
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace {

std::mutex mu;
// sqlite3_exec steps its statements through sqlite3_step: those are not counted twice.
thread_local bool in_exec = false;

void note(const char* sql) {
  static std::FILE* out = [] {
    const char* path = std::getenv("SQL_TRACE_FILE");
    return path ? std::fopen(path, "a") : nullptr;
  }();
  if (!out) return;
  std::string one(sql ? sql : "");
  for (char& c : one) {
    if (c == '\n') c = ' ';
  }
  std::lock_guard lock(mu);
  std::fprintf(out, "%zu\t%s\n", std::hash<std::thread::id>{}(std::this_thread::get_id()),
               one.c_str());
  std::fflush(out);
}

template <class F>
F next(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" int sqlite3_step(sqlite3_stmt* stmt) {
  static auto real = next<int (*)(sqlite3_stmt*)>("sqlite3_step");
  if (!in_exec && !sqlite3_stmt_busy(stmt)) note(sqlite3_sql(stmt));
  return real(stmt);
}

extern "C" int sqlite3_exec(sqlite3* db, const char* sql, int (*cb)(void*, int, char**, char**),
                            void* arg, char** err) {
  static auto real =
      next<int (*)(sqlite3*, const char*, int (*)(void*, int, char**, char**), void*, char**)>(
          "sqlite3_exec");
  note(sql);
  in_exec = true;
  int rc = real(db, sql, cb, arg, err);
  in_exec = false;
  return rc;
}

#include "store/db.h"

#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <set>

#include "store/migrations.h"

namespace tillhop::store {

namespace {

// The handle on whose reader this thread runs a query: a call on the same handle from inside it
// (Each's callback) could wait on itself once every reader is taken.
thread_local const Db* t_reading = nullptr;

[[noreturn]] void nestedCall() {
  // A statement on the handle while this thread holds a transaction would wait on itself.
  std::fputs("store: statement on the database handle inside an open transaction\n", stderr);
  std::abort();
}

}  // namespace

int64_t Value::Int() const {
  if (auto* i = std::get_if<int64_t>(&v_)) return *i;
  if (auto* d = std::get_if<double>(&v_)) return static_cast<int64_t>(*d);
  if (auto* s = std::get_if<std::string>(&v_)) return std::strtoll(s->c_str(), nullptr, 10);
  return 0;
}

double Value::Real() const {
  if (auto* d = std::get_if<double>(&v_)) return *d;
  if (auto* i = std::get_if<int64_t>(&v_)) return static_cast<double>(*i);
  if (auto* s = std::get_if<std::string>(&v_)) return std::strtod(s->c_str(), nullptr);
  return 0;
}

std::string Value::Text() const {
  if (auto* s = std::get_if<std::string>(&v_)) return *s;
  if (auto* b = std::get_if<Blob>(&v_)) return b->bytes;
  if (auto* i = std::get_if<int64_t>(&v_)) return std::to_string(*i);
  if (auto* d = std::get_if<double>(&v_)) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.15g", *d);
    return buf;
  }
  return "";
}

std::optional<int64_t> Row::OptInt(size_t i) const {
  if (IsNull(i)) return std::nullopt;
  return Int(i);
}

std::optional<std::string> Row::OptText(size_t i) const {
  if (IsNull(i)) return std::nullopt;
  return Text(i);
}

// ---- Conn -------------------------------------------------------------------------------------

Result<ExecResult> Conn::Exec(std::string_view sql, const Args& args) {
  if (holds()) return db_.execLocked(sql, args);
  auto lock = db_.lockForCall();
  return db_.execLocked(sql, args);
}

Result<Rows> Conn::Query(std::string_view sql, const Args& args) {
  if (holds()) return db_.queryLocked(sql, args, false);
  Result<Rows> rows;
  if (db_.runQuery(sql,
                   [&](sqlite3* c, sqlite3_stmt* s) { rows = Db::queryStmt(c, s, args, false); })) {
    return rows;
  }
  auto lock = db_.lockForCall();
  return db_.queryLocked(sql, args, false);
}

Result<std::optional<Row>> Conn::QueryRow(std::string_view sql, const Args& args) {
  Result<Rows> rows;
  if (holds()) {
    rows = db_.queryLocked(sql, args, true);
  } else if (!db_.runQuery(sql, [&](sqlite3* c, sqlite3_stmt* s) {
               rows = Db::queryStmt(c, s, args, true);
             })) {
    auto lock = db_.lockForCall();
    rows = db_.queryLocked(sql, args, true);
  }
  if (!rows) return Fail(rows.error());
  if (rows->empty()) return std::optional<Row>();
  return std::optional<Row>(std::move(rows->front()));
}

Result<int64_t> Conn::QueryInt(std::string_view sql, const Args& args) {
  auto row = QueryRow(sql, args);
  if (!row) return Fail(row.error());
  if (!*row || (*row)->size() == 0) return int64_t{0};
  return (**row).Int(0);
}

Status Conn::Each(std::string_view sql, const Args& args,
                  const std::function<void(const RowView&)>& fn) {
  if (holds()) return db_.eachLocked(sql, args, fn);
  Status st;
  if (db_.runQuery(sql, [&](sqlite3* c, sqlite3_stmt* s) { st = Db::eachStmt(c, s, args, fn); })) {
    return st;
  }
  auto lock = db_.lockForCall();
  // A call on the handle from `fn` would wait on itself: marked like a transaction, it fails
  // loudly instead.
  db_.tx_owner_ = std::this_thread::get_id();
  st = db_.eachLocked(sql, args, fn);
  db_.tx_owner_ = std::thread::id();
  return st;
}

// ---- Tx ---------------------------------------------------------------------------------------

Tx::Tx(Db& db, std::unique_lock<std::mutex> lock, Durability d)
    : Conn(db), lock_(std::move(lock)), durability_(d) {
  db_.tx_owner_ = std::this_thread::get_id();
}

Tx::~Tx() {
  if (!done_) {
    // Rolling back cannot meaningfully fail here; a failed BEGIN left nothing to undo.
    (void)db_.controlLocked("ROLLBACK");
    end();
  }
  db_.tx_owner_ = std::thread::id();
}

// Every commit after this one is flushed again (the safety level can only change outside a
// transaction, and the connection is still held here).
void Tx::end() {
  if (durability_ == Durability::Unsynced) (void)db_.controlLocked(kSynced);
}

Status Tx::Commit() {
  if (done_) return Fail(Kind::Other, "store: 事务已结束");
  auto st = db_.controlLocked("COMMIT");
  if (!st) return st;
  done_ = true;
  end();
  return {};
}

bool Tx::Active() const { return db_.conn_ && sqlite3_get_autocommit(db_.conn_) == 0; }

// ---- Db ---------------------------------------------------------------------------------------

void Db::ConfigureLibrary() {
  // SQLite's memory statistics take one process-wide mutex on every allocation and free. With
  // the writer, the readers and the print worker in SQLite at once, the threads queued behind
  // each other on it in every statement (sleeping in the kernel on a contended lock); nothing
  // here reads those statistics.
  (void)sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
}

Result<std::unique_ptr<Db>> Db::Open(const std::string& path) {
  std::unique_ptr<Db> db(new Db(path));
  int rc =
      sqlite3_open_v2(path.c_str(), &db->conn_,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    std::string cause = db->conn_ ? sqlite3_errmsg(db->conn_) : sqlite3_errstr(rc);
    return Fail(Kind::Other, "store: 打开 " + path + " 失败: " + cause);
  }
  sqlite3_extended_result_codes(db->conn_, 1);
  // busy_timeout first so that the journal switch itself waits for another process. synchronous
  // is spelled out (it is SQLite's default in WAL mode too): every commit is flushed before it
  // returns. The page cache holds the hot pages of a large history (SQLite's default is 2 MB).
  // Scratch tables and statement journals stay in memory: on a temporary file every sale wrote
  // pages to disk that no one reads back.
  for (const char* pragma :
       {"PRAGMA busy_timeout=5000", "PRAGMA journal_mode=WAL", "PRAGMA foreign_keys=1", kSynced,
        "PRAGMA cache_size=-32768", "PRAGMA temp_store=MEMORY"}) {
    auto st = db->scriptLocked(pragma);
    if (!st) return Fail(Kind::Other, "store: 打开 " + path + " 失败: " + st.error().text);
  }
  if (auto st = db->migrate(); !st) return Fail(st.error());
  if (auto st = db->ensureIndexes(); !st) return Fail(st.error());
  return db;
}

Db::~Db() { (void)Close(); }

Status Db::Close() {
  StopCheckpoints();
  std::lock_guard lock(mu_);
  closeReaders();
  resumeReaders(false);
  if (!conn_) return {};
  for (auto& [sql, stmt] : stmts_) sqlite3_finalize(stmt);
  stmts_.clear();
  int rc = sqlite3_close(conn_);
  if (rc != SQLITE_OK) return Fail(Kind::Other, sqlite3_errmsg(conn_));
  conn_ = nullptr;
  return {};
}

std::unique_lock<std::mutex> Db::lockForCall() {
  if (tx_owner_.load() == std::this_thread::get_id() || t_reading == this) nestedCall();
  return std::unique_lock(mu_);
}

Result<std::unique_ptr<Tx>> Db::Begin(Durability d) {
  auto lock = lockForCall();
  if (d == Durability::Unsynced) {
    if (auto st = controlLocked(kUnsynced); !st) return Fail(st.error());
  }
  if (auto st = controlLocked("BEGIN IMMEDIATE"); !st) {
    if (d == Durability::Unsynced) (void)controlLocked(kSynced);
    return Fail(st.error());
  }
  return std::unique_ptr<Tx>(new Tx(*this, std::move(lock), d));
}

Status Db::inGroup(const std::function<bool(Tx&)>& body) {
  if (tx_owner_.load() == std::this_thread::get_id()) {
    std::fputs("store: transaction on the database handle inside an open transaction\n", stderr);
    std::abort();
  }
  Waiter me{&body, {}, nullptr, false};
  std::unique_lock g(group_m_);
  group_queue_.push_back(&me);
  while (!me.done) {
    if (group_leading_) {
      group_cv_.wait(g);
      continue;
    }
    // This thread leads: once it holds the connection it takes everything queued by then (its
    // own body among it) as one group, so the transactions that came while it waited join too.
    group_leading_ = true;
    g.unlock();
    auto tx = Begin();
    g.lock();
    std::vector<Waiter*> group;
    group.swap(group_queue_);
    g.unlock();
    runGroup(group, std::move(tx));
    g.lock();
    for (Waiter* w : group) w->done = true;
    group_leading_ = false;
    group_cv_.notify_all();
  }
  g.unlock();
  if (me.thrown) std::rethrow_exception(me.thrown);
  return me.result;
}

void Db::runGroup(const std::vector<Waiter*>& group, Result<std::unique_ptr<Tx>> tx) {
  if (!tx) {
    for (Waiter* w : group) w->result = Fail(tx.error());
    return;
  }
  // Alone, a body needs no savepoint: a failure rolls the whole transaction back.
  bool alone = group.size() == 1;
  std::vector<Waiter*> kept;
  for (size_t i = 0; i < group.size(); ++i) {
    Waiter* w = group[i];
    if (!alone) {
      if (auto st = controlLocked("SAVEPOINT one"); !st) {
        w->result = st;
        continue;
      }
    }
    bool ok = false;
    try {
      ok = (*w->body)(**tx);
    } catch (...) {
      w->thrown = std::current_exception();
    }
    if (!(*tx)->Active()) {
      // SQLite rolled the whole transaction back (an I/O error, a full disk): the bodies kept so
      // far are gone with it, and the rest start again in a transaction of their own.
      Error gone{Kind::Other, "store: 事务已中止"};
      for (Waiter* k : kept) k->result = Fail(gone);
      if (ok) w->result = Fail(gone);
      tx->reset();
      if (i + 1 < group.size())
        runGroup({group.begin() + static_cast<std::ptrdiff_t>(i + 1), group.end()}, Begin());
      return;
    }
    if (ok) {
      if (!alone) (void)controlLocked("RELEASE one");
      kept.push_back(w);
    } else if (!alone) {
      // Its own error (or exception) is its answer; the savepoint undoes what it wrote.
      (void)controlLocked("ROLLBACK TO one");
      (void)controlLocked("RELEASE one");
    }
  }
  // Nothing kept: the transaction is rolled back as it goes.
  if (kept.empty()) return;
  Status st = (*tx)->Commit();
  for (Waiter* k : kept) k->result = st;
}

size_t Db::GroupWaiting() {
  std::lock_guard g(group_m_);
  return group_queue_.size();
}

Status Db::controlLocked(std::string_view sql) {
  auto r = execLocked(sql, {});
  if (!r) return Fail(r.error());
  return {};
}

Status Db::ExecScript(std::string_view sql) {
  auto lock = lockForCall();
  return scriptLocked(sql);
}

namespace {

// The cause callers branch on, from SQLite's extended result code (never from its message).
Cause causeOf(int extended_code) {
  switch (extended_code) {
    case SQLITE_CONSTRAINT_UNIQUE:
    case SQLITE_CONSTRAINT_PRIMARYKEY:
      return Cause::UniqueTaken;
    default:
      return Cause::None;
  }
}

Error errorOf(sqlite3* c) {
  if (!c) return Error{Kind::Other, "store: 数据库已关闭"};
  return Error{Kind::Other, sqlite3_errmsg(c), causeOf(sqlite3_extended_errcode(c))};
}

}  // namespace

Error Db::lastError() const { return errorOf(conn_); }

Status Db::scriptLocked(std::string_view sql) {
  if (!conn_) return Fail(lastError());
  statements_.fetch_add(1, std::memory_order_relaxed);
  std::string text(sql);
  char* err = nullptr;
  int rc = sqlite3_exec(conn_, text.c_str(), nullptr, nullptr, &err);
  if (rc != SQLITE_OK) {
    std::string msg = err ? err : sqlite3_errstr(rc);
    sqlite3_free(err);
    return Fail(Kind::Other, msg, causeOf(rc));
  }
  return {};
}

namespace {

// The statement for `sql` on connection `c`, from its cache or prepared into it.
Result<sqlite3_stmt*> prepareOn(sqlite3* c, std::unordered_map<std::string, sqlite3_stmt*>& cache,
                                std::string_view sql) {
  if (!c) return Fail(errorOf(c));
  std::string key(sql);
  auto it = cache.find(key);
  if (it != cache.end()) return it->second;
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v3(c, key.data(), static_cast<int>(key.size()),
                              SQLITE_PREPARE_PERSISTENT, &stmt, nullptr);
  if (rc != SQLITE_OK) return Fail(errorOf(c));
  if (!stmt) return Fail(Kind::Other, "store: 空语句");
  cache.emplace(std::move(key), stmt);
  return stmt;
}

}  // namespace

Result<sqlite3_stmt*> Db::prepare(std::string_view sql) {
  statements_.fetch_add(1, std::memory_order_relaxed);
  return prepareOn(conn_, stmts_, sql);
}

namespace {

bool startsWith(std::string_view sql, std::string_view word) {
  if (sql.size() < word.size()) return false;
  for (size_t i = 0; i < word.size(); ++i) {
    if (std::toupper(static_cast<unsigned char>(sql[i])) != word[i]) return false;
  }
  return true;
}

// Only queries go to a reader; a PRAGMA reads or sets the connection it runs on, and the TEMP
// schema (named or not) is the main connection's own.
bool isQuery(std::string_view sql) {
  size_t i = sql.find_first_not_of(" \t\r\n(");
  if (i == std::string_view::npos) return false;
  sql.remove_prefix(i);
  if (!startsWith(sql, "SELECT") && !startsWith(sql, "WITH")) return false;
  for (size_t at = 0; at + 4 < sql.size(); ++at) {
    std::string_view rest = sql.substr(at);
    if (startsWith(rest, "TEMP.") || startsWith(rest, "SQLITE_TEMP_")) return false;
  }
  return true;
}

}  // namespace

bool Db::runQuery(std::string_view sql, const std::function<void(sqlite3*, sqlite3_stmt*)>& run) {
  if (t_reading == this || tx_owner_.load() == std::this_thread::get_id()) nestedCall();
  if (!isQuery(sql)) return false;
  // While `run` runs, a call on this handle from inside it fails loudly; the reader goes back.
  struct Reading {
    Db* db;
    Reader* r = nullptr;
    ~Reading() {
      t_reading = nullptr;
      if (r) db->giveBack(r);
    }
  };
  {
    // A free main connection answers at once from its warm cache; a reader starts cold after
    // every commit.
    std::unique_lock main(mu_, std::try_to_lock);
    if (main.owns_lock()) {
      if (auto stmt = prepare(sql)) {
        Reading reading{this};
        t_reading = this;
        run(conn_, *stmt);
        return true;
      }
    }
  }
  Reading reading{this, takeReader(sql)};
  if (!reading.r) return false;
  auto stmt = prepareOn(reading.r->conn, reading.r->stmts, sql);
  // One that writes, or names the main connection's TEMP tables, runs there (its error too).
  if (!stmt || !sqlite3_stmt_readonly(*stmt)) {
    noteMainOnly(sql);
    return false;
  }
  statements_.fetch_add(1, std::memory_order_relaxed);
  t_reading = this;
  run(reading.r->conn, *stmt);
  return true;
}

namespace {

// Resets the statement on every way out so no cursor stays open.
struct StmtGuard {
  sqlite3_stmt* s;
  ~StmtGuard() {
    sqlite3_reset(s);
    sqlite3_clear_bindings(s);
  }
};

int bindAll(sqlite3_stmt* s, const Args& args) {
  int want = sqlite3_bind_parameter_count(s);
  if (want != static_cast<int>(args.size())) return SQLITE_RANGE;
  for (int i = 0; i < want; ++i) {
    const auto& v = args[i].raw();
    int rc = SQLITE_OK;
    if (std::holds_alternative<std::nullptr_t>(v)) {
      rc = sqlite3_bind_null(s, i + 1);
    } else if (auto* n = std::get_if<int64_t>(&v)) {
      rc = sqlite3_bind_int64(s, i + 1, *n);
    } else if (auto* d = std::get_if<double>(&v)) {
      rc = sqlite3_bind_double(s, i + 1, *d);
    } else if (auto* t = std::get_if<std::string>(&v)) {
      rc = sqlite3_bind_text64(s, i + 1, t->data(), t->size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    } else if (auto* b = std::get_if<Blob>(&v)) {
      rc = sqlite3_bind_blob64(s, i + 1, b->bytes.data(), b->bytes.size(), SQLITE_TRANSIENT);
    }
    if (rc != SQLITE_OK) return rc;
  }
  return SQLITE_OK;
}

Value column(sqlite3_stmt* s, int i) {
  switch (sqlite3_column_type(s, i)) {
    case SQLITE_INTEGER:
      return Value(static_cast<long long>(sqlite3_column_int64(s, i)));
    case SQLITE_FLOAT:
      return Value(sqlite3_column_double(s, i));
    case SQLITE_TEXT: {
      const char* p = reinterpret_cast<const char*>(sqlite3_column_text(s, i));
      return Value(std::string(p ? p : "", sqlite3_column_bytes(s, i)));
    }
    case SQLITE_BLOB: {
      const char* p = static_cast<const char*>(sqlite3_column_blob(s, i));
      return Value(Blob{std::string(p ? p : "", sqlite3_column_bytes(s, i))});
    }
    default:
      return Value(nullptr);
  }
}

Error bindError(int rc) {
  return Error{Kind::Other, rc == SQLITE_RANGE ? "store: 参数个数不符" : sqlite3_errstr(rc)};
}

}  // namespace

Result<ExecResult> Db::execLocked(std::string_view sql, const Args& args) {
  auto stmt = prepare(sql);
  if (!stmt) return Fail(stmt.error());
  StmtGuard guard{*stmt};
  if (int rc = bindAll(*stmt, args); rc != SQLITE_OK) return Fail(bindError(rc));
  int rc;
  while ((rc = sqlite3_step(*stmt)) == SQLITE_ROW) {
  }
  if (rc != SQLITE_DONE) return Fail(lastError());
  return ExecResult{sqlite3_changes64(conn_), sqlite3_last_insert_rowid(conn_)};
}

Result<Rows> Db::queryStmt(sqlite3* c, sqlite3_stmt* s, const Args& args, bool first_only) {
  StmtGuard guard{s};
  if (int rc = bindAll(s, args); rc != SQLITE_OK) return Fail(bindError(rc));
  Rows rows;
  int n = sqlite3_column_count(s);
  int rc;
  while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
    std::vector<Value> cols;
    cols.reserve(n);
    for (int i = 0; i < n; ++i) cols.push_back(column(s, i));
    rows.emplace_back(std::move(cols));
    if (first_only) return rows;
  }
  if (rc != SQLITE_DONE) return Fail(errorOf(c));
  return rows;
}

Status Db::eachStmt(sqlite3* c, sqlite3_stmt* s, const Args& args,
                    const std::function<void(const RowView&)>& fn) {
  StmtGuard guard{s};
  if (int rc = bindAll(s, args); rc != SQLITE_OK) return Fail(bindError(rc));
  RowView row(s);
  int rc;
  while ((rc = sqlite3_step(s)) == SQLITE_ROW) fn(row);
  if (rc != SQLITE_DONE) return Fail(errorOf(c));
  return {};
}

Result<Rows> Db::queryLocked(std::string_view sql, const Args& args, bool first_only) {
  auto stmt = prepare(sql);
  if (!stmt) return Fail(stmt.error());
  return queryStmt(conn_, *stmt, args, first_only);
}

Status Db::eachLocked(std::string_view sql, const Args& args,
                      const std::function<void(const RowView&)>& fn) {
  auto stmt = prepare(sql);
  if (!stmt) return Fail(stmt.error());
  return eachStmt(conn_, *stmt, args, fn);
}

int64_t RowView::Int(int i) const { return sqlite3_column_int64(s_, i); }

std::string_view RowView::Text(int i) const {
  const char* p = reinterpret_cast<const char*>(sqlite3_column_text(s_, i));
  if (!p) return {};
  return std::string_view(p, static_cast<size_t>(sqlite3_column_bytes(s_, i)));
}

// ---- migrations -------------------------------------------------------------------------------

Status Db::migrate() {
  std::lock_guard lock(mu_);
  if (auto st = scriptLocked("CREATE TABLE IF NOT EXISTS schema_version ("
                             "version TEXT PRIMARY KEY, applied_at TEXT NOT NULL)");
      !st) {
    return Fail(Kind::Other, "store: 建版本表失败: " + st.error().text);
  }
  auto rows = queryLocked("SELECT version FROM schema_version", {}, false);
  if (!rows) return Fail(Kind::Other, "store: 读取版本失败: " + rows.error().text);
  std::set<std::string> applied;
  for (const Row& r : *rows) applied.insert(r.Text(0));

  for (const Migration& m : SortedMigrations()) {
    if (applied.count(m.key)) continue;
    // A script and the record of its key commit together, so an interrupted migration leaves
    // nothing behind and runs again whole at the next start.
    if (auto st = scriptLocked("BEGIN IMMEDIATE"); !st) return st;
    auto st = scriptLocked(m.sql);
    if (!st) {
      (void)scriptLocked("ROLLBACK");
      return Fail(Kind::Other, "store: 执行迁移 " + m.file + " 失败: " + st.error().text);
    }
    auto rec = execLocked(
        "INSERT INTO schema_version(version, applied_at) VALUES(?, datetime('now'))", Args{m.key});
    if (!rec) {
      (void)scriptLocked("ROLLBACK");
      return Fail(rec.error());
    }
    if (auto c = scriptLocked("COMMIT"); !c) {
      (void)scriptLocked("ROLLBACK");
      return c;
    }
    ++scripts_run_;
  }
  return {};
}

}  // namespace tillhop::store

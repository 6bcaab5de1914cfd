// The one database handle of the process. It owns the one SQLite connection that writes: every
// write and every transaction of every thread runs through it, one at a time. A query outside
// any transaction runs instead on one of a few read-only connections to the same file, so a
// query never waits for a commit being flushed, nor a commit for a long query; it sees every
// commit that had returned when it started. Statements are prepared once per connection and
// cached by their SQL text. A transaction (Tx) holds the writing connection until it commits or
// is destroyed (which rolls back); code inside a transaction must use only the Tx.
#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <unordered_map>
#include <variant>
#include <vector>

#include "util/error.h"

struct sqlite3;
struct sqlite3_stmt;

namespace tillhop::store {

// Bytes bound or read as a BLOB (a std::string binds as TEXT).
struct Blob {
  std::string bytes;
};

// A value bound to a `?` parameter or read from a column.
class Value {
 public:
  using Variant = std::variant<std::nullptr_t, int64_t, double, std::string, Blob>;
  Value() : v_(nullptr) {}
  Value(std::nullptr_t) : v_(nullptr) {}
  Value(int v) : v_(static_cast<int64_t>(v)) {}
  Value(long v) : v_(static_cast<int64_t>(v)) {}
  Value(long long v) : v_(static_cast<int64_t>(v)) {}
  Value(unsigned v) : v_(static_cast<int64_t>(v)) {}
  Value(bool v) : v_(static_cast<int64_t>(v ? 1 : 0)) {}
  Value(double v) : v_(v) {}
  Value(const char* v) : v_(std::string(v)) {}
  Value(std::string v) : v_(std::move(v)) {}
  Value(std::string_view v) : v_(std::string(v)) {}
  Value(Blob v) : v_(std::move(v)) {}
  template <class T>
  Value(const std::optional<T>& v) : Value(v ? Value(*v) : Value(nullptr)) {}

  bool IsNull() const { return std::holds_alternative<std::nullptr_t>(v_); }
  // Conversions follow SQLite's own: NULL reads as 0 / "", numbers as text, text as numbers.
  int64_t Int() const;
  double Real() const;
  std::string Text() const;
  const Variant& raw() const { return v_; }

 private:
  Variant v_;
};

using Args = std::vector<Value>;

// One result row; columns by position (the order of the SELECT list).
class Row {
 public:
  explicit Row(std::vector<Value> cols) : cols_(std::move(cols)) {}
  size_t size() const { return cols_.size(); }
  bool IsNull(size_t i) const { return cols_.at(i).IsNull(); }
  int64_t Int(size_t i) const { return cols_.at(i).Int(); }
  double Real(size_t i) const { return cols_.at(i).Real(); }
  std::string Text(size_t i) const { return cols_.at(i).Text(); }
  std::optional<int64_t> OptInt(size_t i) const;
  std::optional<std::string> OptText(size_t i) const;
  const Value& operator[](size_t i) const { return cols_.at(i); }

 private:
  std::vector<Value> cols_;
};

using Rows = std::vector<Row>;

// The current row of a statement being stepped by Conn::Each, read in place: nothing is copied,
// and texts are valid only until the callback returns.
class RowView {
 public:
  int64_t Int(int i) const;
  std::string_view Text(int i) const;  // "" for NULL

 private:
  friend class Db;
  explicit RowView(sqlite3_stmt* s) : s_(s) {}
  sqlite3_stmt* s_;
};

struct ExecResult {
  int64_t changes = 0;         // rows changed by the statement
  int64_t last_insert_id = 0;  // rowid of the last insert on the connection
};

class Db;

// The two safety levels a transaction runs under (see Durability).
inline constexpr const char* kSynced = "PRAGMA synchronous=FULL";
inline constexpr const char* kUnsynced = "PRAGMA synchronous=NORMAL";

// How Db::BackupTo copies: pages per step and the pause after each step, in which the statements
// that queued for the connection run.
struct BackupOptions {
  int pages_per_step = 256;
  std::chrono::microseconds pause{500};
  // Called after each step, without the connection (tests write to the source here).
  std::function<void()> between_steps;
};

// Operations shared by Db (each call takes the connection for itself) and Tx (already holds it).
class Conn {
 public:
  virtual ~Conn() = default;
  Result<ExecResult> Exec(std::string_view sql, const Args& args = {});
  Result<Rows> Query(std::string_view sql, const Args& args = {});
  // The first row, or nullopt when there is none.
  Result<std::optional<Row>> QueryRow(std::string_view sql, const Args& args = {});
  // A query yielding one integer (a COUNT, a SUM); NULL or no row gives 0.
  Result<int64_t> QueryInt(std::string_view sql, const Args& args = {});
  // Calls `fn` on each result row as it is stepped, without collecting the rows (for results too
  // large to hold twice). A connection is held throughout: `fn` must not use the handle.
  Status Each(std::string_view sql, const Args& args,
              const std::function<void(const RowView&)>& fn);

  template <class... A>
  requires(sizeof...(A) > 0 && !(std::is_same_v<std::decay_t<A>, Args> ||
                                 ...)) Result<ExecResult> Exec(std::string_view sql, A&&... a) {
    return Exec(sql, Args{Value(std::forward<A>(a))...});
  }
  template <class... A>
  requires(sizeof...(A) > 0 && !(std::is_same_v<std::decay_t<A>, Args> ||
                                 ...)) Result<Rows> Query(std::string_view sql, A&&... a) {
    return Query(sql, Args{Value(std::forward<A>(a))...});
  }
  template <class... A>
  requires(sizeof...(A) > 0 && !(std::is_same_v<std::decay_t<A>, Args> ||
                                 ...)) Result<std::optional<Row>> QueryRow(std::string_view sql,
                                                                           A&&... a) {
    return QueryRow(sql, Args{Value(std::forward<A>(a))...});
  }
  template <class... A>
  requires(sizeof...(A) > 0 && !(std::is_same_v<std::decay_t<A>, Args> ||
                                 ...)) Result<int64_t> QueryInt(std::string_view sql, A&&... a) {
    return QueryInt(sql, Args{Value(std::forward<A>(a))...});
  }

 protected:
  explicit Conn(Db& db) : db_(db) {}
  virtual bool holds() const = 0;
  Db& db_;
};

// How a transaction's commit reaches the disk. Synced (every sale, every change a client is told
// about): the write-ahead log is flushed before Commit returns, so a power cut cannot take it
// back. Unsynced: the commit is written but not flushed; the next synced commit, or the next
// checkpoint, flushes it with everything before it. A power cut may lose an unsynced commit
// (never one before it, never a synced one), so only bookkeeping that is safe to redo uses it.
enum class Durability { Synced, Unsynced };

// A transaction: holds the connection until Commit(); the destructor rolls back otherwise.
class Tx : public Conn {
 public:
  Tx(Tx&&) = delete;
  ~Tx() override;
  Status Commit();
  // False once SQLite has rolled the transaction back by itself (an I/O error, a full disk):
  // statements after that would run on their own, outside it, so the caller must give up.
  bool Active() const;

 private:
  friend class Db;
  explicit Tx(Db& db, std::unique_lock<std::mutex> lock, Durability d);
  bool holds() const override { return true; }
  void end();
  std::unique_lock<std::mutex> lock_;
  Durability durability_;
  bool done_ = false;
};

class Db : public Conn {
 public:
  // The checkpoint connection and its thread (checkpoint.cpp).
  struct Checkpointer {
    sqlite3* conn = nullptr;
    std::mutex conn_m;  // one use of conn at a time; may be taken while holding the handle
    std::mutex m;       // the fields below; held only briefly, never while taking another lock
    std::condition_variable cv;
    bool wanted = false;
    bool stop = false;
    std::thread thread;
    // Log pages already copied by the last checkpoint: the log grows past them between
    // checkpoints, and starts again below them.
    std::atomic<int> copied{0};
  };

  // Opens (creating) the file with the connection settings and applies pending migrations.
  static Result<std::unique_ptr<Db>> Open(const std::string& path);
  // SQLite's process-wide settings. They take only before SQLite's first use in the process, so
  // main calls this first thing (through app::TuneAllocator); a later call changes nothing.
  static void ConfigureLibrary();
  ~Db() override;
  Db(const Db&) = delete;
  Db& operator=(const Db&) = delete;

  Status Close();
  // Starts a transaction (BEGIN IMMEDIATE); waits for the connection.
  Result<std::unique_ptr<Tx>> Begin(Durability d = Durability::Synced);
  // Runs fn(Tx&) in a transaction of its own: commits when fn returns a value, rolls back when
  // it returns an error (or when the commit fails). fn returns a Result<T> or a Status.
  //
  // Synced transactions commit in groups: while one commit is being flushed, the transactions
  // that arrive meanwhile wait, then run one after another in the next transaction, each in a
  // savepoint of its own (so one that fails rolls back alone and returns its own error), and
  // share its flush. Each returns only once the commit holding it is durable. fn then runs on
  // the thread that leads the group; alone, it runs as a transaction of its own.
  template <class F>
  std::invoke_result_t<F&, Tx&> InTx(F&& fn, Durability d = Durability::Synced) {
    using R = std::invoke_result_t<F&, Tx&>;
    if (d == Durability::Synced) {
      std::optional<R> out;
      std::function<bool(Tx&)> body = [&](Tx& tx) {
        out.emplace(fn(tx));
        return out->has_value();
      };
      if (auto st = inGroup(body); !st) return std::unexpected(st.error());
      return std::move(*out);
    }
    auto tx = Begin(d);
    if (!tx) return std::unexpected(tx.error());
    auto r = fn(**tx);
    if (!r) return r;
    if (auto st = (*tx)->Commit(); !st) return std::unexpected(st.error());
    return r;
  }
  // A guarded write: an UPDATE whose WHERE holds the state the caller read (status, amounts),
  // so it changes the row only while that state still stands.
  struct Guard {
    std::string_view sql;
    Args args;
  };
  // InTx for work decided on a state read before the transaction: the guard is its first write,
  // then fn(tx) does the rest. When the guard changes no row (another request committed first),
  // or fn returns false (it found a later part of that state gone), everything written rolls
  // back as on an error and the result is false: the caller reads the state again. True once
  // the work committed; an error as for InTx.
  template <class F>
  Result<bool> InTxGuarded(const Guard& first, F&& fn, Durability d = Durability::Synced) {
    bool stale = false;
    auto done = InTx(
        [&](Tx& tx) -> Status {
          auto up = tx.Exec(first.sql, first.args);
          if (!up) return std::unexpected(up.error());
          Result<bool> rest = up->changes == 1 ? fn(tx) : Result<bool>(false);
          if (!rest) return std::unexpected(rest.error());
          if (*rest) return {};
          stale = true;
          return std::unexpected(Error{Kind::Conflict, "state changed"});
        },
        d);
    if (stale) return false;
    if (!done) return std::unexpected(done.error());
    return true;
  }
  // Runs a multi-statement script outside any transaction the caller holds.
  Status ExecScript(std::string_view sql);
  // The path as given to Open.
  const std::string& Path() const { return path_; }
  // How many migration scripts the last Open executed (0 for an up-to-date file).
  int ScriptsRun() const { return scripts_run_; }
  // Statements started on this handle since it was opened (for the benchmarks' figures).
  uint64_t StatementsRun() const { return statements_.load(std::memory_order_relaxed); }

  // Copies the write-ahead log back into the database file from a thread of its own, on a second
  // connection used for nothing else, so that no committing request pays for it (SQLite's own
  // checkpoint, which this switches off, runs inside the commit that crosses its threshold).
  // Stops with StopCheckpoints or Close; until started, SQLite's own checkpoint stays on.
  void StartCheckpoints();
  void StopCheckpoints();
  // One passive checkpoint now (on the checkpoint connection while it runs).
  Status CheckpointNow();
  // Synced transactions waiting for the group being committed (for tests).
  size_t GroupWaiting();

  // ---- snapshots and restore (db_backup.cpp) ----
  // Copies the database into `dest`, a new file, with SQLite's online backup: a few hundred
  // pages per step, taking the connection for each step only, so other statements run between
  // steps. Writes through this handle during the copy reach the copy too; a write from another
  // connection makes SQLite start the copy over. The copy is as of the last step and uses a
  // rollback journal, so the file alone is the whole database.
  Status BackupTo(const std::string& dest, const BackupOptions& opt = {});
  // Swaps the file under the running handle: waits for the statement or transaction in
  // progress, checkpoints and closes the connection (so no WAL page is left), calls swap() with
  // no connection open, then opens the file again (migrating it) with a fresh statement cache.
  // after(tx) runs in one transaction before any other statement sees the new file. When
  // swap() fails the old file is opened again and the swap's error returned.
  Status Reopen(const std::function<Status()>& swap, const std::function<Status(Tx&)>& after = {});
  // False after a Reopen that could not open the file again.
  bool IsOpen();
  // Changes each time Reopen has put a file under the handle (whether or not the swap worked):
  // what was read before belongs to another file.
  uint64_t FileGeneration() const { return file_generation_.load(); }

 private:
  friend class Conn;
  friend class Tx;
  explicit Db(std::string path) : Conn(*this), path_(std::move(path)) {}
  bool holds() const override { return false; }
  Status migrate();
  Status ensureIndexes();

  // A read-only connection for queries outside transactions, used by one thread at a time.
  struct Reader {
    sqlite3* conn = nullptr;
    std::unordered_map<std::string, sqlite3_stmt*> stmts;
  };
  struct Readers {
    std::mutex m;  // the fields below
    std::condition_variable cv;
    std::vector<std::unique_ptr<Reader>> all;
    std::vector<Reader*> idle;
    bool paused = false;  // the file is being swapped or closed: no query starts on a reader
    bool closed = false;  // no main connection: queries go to it and get its error
    // Queries a reader cannot run: they write, or name the main connection's TEMP tables.
    std::set<std::string, std::less<>> main_only;
  };
  // Runs a query outside any transaction without waiting for the main connection: on it when it
  // is free, else on a reader; run(conn, stmt) gets the statement prepared there. False when the
  // query has to wait for the main connection instead (it writes, or a reader cannot run it).
  bool runQuery(std::string_view sql, const std::function<void(sqlite3*, sqlite3_stmt*)>& run);
  Reader* takeReader(std::string_view sql);
  void giveBack(Reader* r);
  void noteMainOnly(std::string_view sql);
  // Waits until no reader is in use and closes them all; new queries wait until resumeReaders.
  void closeReaders();
  // Lets queries start again: on readers when the main connection is open, else on it.
  void resumeReaders(bool open);

  // A prepared statement run on connection `c`, which the caller holds.
  static Result<Rows> queryStmt(sqlite3* c, sqlite3_stmt* s, const Args& args, bool first_only);
  static Status eachStmt(sqlite3* c, sqlite3_stmt* s, const Args& args,
                         const std::function<void(const RowView&)>& fn);

  // Locked helpers: the caller holds mu_.
  Result<sqlite3_stmt*> prepare(std::string_view sql);
  Result<ExecResult> execLocked(std::string_view sql, const Args& args);
  Result<Rows> queryLocked(std::string_view sql, const Args& args, bool first_only);
  Status eachLocked(std::string_view sql, const Args& args,
                    const std::function<void(const RowView&)>& fn);
  Status scriptLocked(std::string_view sql);
  // One statement that steers transactions (BEGIN, COMMIT, a savepoint, the safety level),
  // prepared once: each sale runs several.
  Status controlLocked(std::string_view sql);
  Error lastError() const;
  // Locks the connection for one call; fails loudly when this thread already holds it in a Tx.
  std::unique_lock<std::mutex> lockForCall();

  // One synced transaction waiting for its group's commit.
  struct Waiter {
    const std::function<bool(Tx&)>* body;  // true when it succeeded (its result is its own)
    Status result;                         // the commit's, once done
    std::exception_ptr thrown;
    bool done = false;
  };
  // Queues body for the next group and returns once its group has committed or rolled back.
  Status inGroup(const std::function<bool(Tx&)>& body);
  // Runs the bodies of one group in `tx` (begun for it) and commits what succeeded.
  void runGroup(const std::vector<Waiter*>& group, Result<std::unique_ptr<Tx>> tx);
  // StopCheckpoints; true when they were running.
  bool stopCheckpoints();
  // Reopen without the checkpoint connection.
  Status reopen(const std::function<Status()>& swap, const std::function<Status(Tx&)>& after);

  std::string path_;
  sqlite3* conn_ = nullptr;
  std::mutex mu_;
  std::atomic<std::thread::id> tx_owner_{};
  std::unordered_map<std::string, sqlite3_stmt*> stmts_;
  int scripts_run_ = 0;
  std::atomic<uint64_t> statements_{0};
  std::unique_ptr<Checkpointer> checkpointer_;
  std::mutex group_m_;  // the fields below; never held while taking mu_
  std::condition_variable group_cv_;
  std::vector<Waiter*> group_queue_;
  bool group_leading_ = false;
  std::atomic<int> backups_running_{0};
  std::atomic<uint64_t> file_generation_{0};
  Readers readers_;
};

// What a database file holds, read on a read-only connection of its own.
struct FileReport {
  bool is_database = false;           // SQLite could read it as a database
  std::string check;                  // "ok", or the first problem the check reported
  bool has_schema = false;            // a schema_version table
  std::vector<std::string> versions;  // its migration keys
  int64_t orders = -1;                // rows in t_pos_order; -1 without the table
};
// Runs PRAGMA integrity_check (or quick_check) on `path`, and reads its schema keys and order
// count. An error only when the file cannot be opened at all.
Result<FileReport> InspectFile(const std::string& path, bool quick);
// Copies the database at `src` into the new file `dest` with the backup API (a WAL file beside
// `src` is read too) and leaves `dest` in rollback-journal mode.
Status CopyDatabaseFile(const std::string& src, const std::string& dest);
// True when another connection (another process) has the database open: an exclusive lock
// cannot be had within `wait`.
Result<bool> OpenElsewhere(const std::string& path, std::chrono::milliseconds wait);

}  // namespace tillhop::store

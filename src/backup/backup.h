// Database snapshots: a complete, consistent copy of the database in the backups folder at every
// start, once a day and on a manager's request, taken with SQLite's online backup a few hundred
// pages at a time so that sales go on during the copy. Every snapshot is checked after it is
// written (integrity, schema version) and its record kept beside it (`<name>.info`); one that
// fails is kept as `…-failed.db` and never counts among the good ones that pruning keeps. Each
// good snapshot is also copied to a second folder when the shop names one. A snapshot can be
// restored in one step: it is checked, the current database is snapshotted first, and the file
// is replaced whole (a kill at any moment leaves the old or the restored database).
#pragma once
#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "store/db.h"
#include "util/clock.h"
#include "util/error.h"
#include "util/log.h"
#include "util/stop.h"

namespace tillhop::backup {

inline constexpr std::string_view kErrBackupFailed = "备份失败";
inline constexpr std::string_view kErrNoSuchSnapshot = "备份不存在";
inline constexpr std::string_view kErrNotTillhop = "不是 tillhop 的数据库文件";
inline constexpr std::string_view kErrDamaged = "备份文件未通过完整性检查，不能恢复";
inline constexpr std::string_view kErrNewerSchema = "备份来自更新版本的 tillhop，请先升级再恢复";
inline constexpr std::string_view kErrBeforeRestore = "恢复前备份当前数据失败，数据库未改动";
inline constexpr std::string_view kErrRestoreFailed = "恢复失败";
inline constexpr std::string_view kErrCopyDirMissing = "第二备份目录不存在";
inline constexpr std::string_view kErrCopyDirSame = "第二备份目录不能与备份目录相同";
inline constexpr std::string_view kErrCopyFailed = "复制到第二备份目录失败";

inline constexpr int kDefaultKeep = 7;
inline constexpr auto kDailyInterval = std::chrono::hours(24);
// Up to this size a snapshot gets the full integrity_check, which also matches every index
// against its table; above it quick_check, which checks every page and record but not the
// indexes' content. The check runs on a connection of its own, so it never holds up a sale; the
// limit keeps the report of a very large snapshot within a minute or two on a shop's PC
// (integrity_check of a 300 MB database takes a few seconds here).
inline constexpr int64_t kQuickCheckAbove = int64_t{2} << 30;
// Why a snapshot was taken, as its record says.
inline constexpr std::string_view kReasonStartup = "startup";
inline constexpr std::string_view kReasonDaily = "daily";
inline constexpr std::string_view kReasonManual = "manual";
inline constexpr std::string_view kReasonBeforeRestore = "before-restore";

// "pos-YYYYMMDD-HHMMSS.db" in local time.
std::string SnapshotName(TimePoint t);
// A snapshot file name: begins "pos-" and ends ".db" (failed ones included).
bool IsSnapshotName(std::string_view name);
// A snapshot that failed its check: "pos-…-failed.db".
bool IsFailedName(std::string_view name);
// A snapshot is written as its name plus this suffix and renamed when complete.
inline constexpr std::string_view kPartialSuffix = ".part";
// A snapshot still being written, or left half-written by a process that died: a snapshot name
// plus kPartialSuffix, or the journal files SQLite keeps beside such a file.
bool IsPartialName(std::string_view name);
// The record kept beside a snapshot: its name plus this suffix.
inline constexpr std::string_view kInfoSuffix = ".info";

// One snapshot as the list shows it.
struct Record {
  std::string file;  // name without folder
  std::string time;  // local "YYYY-MM-DD HH:MM:SS": from the name, else the file's time
  int64_t bytes = 0;
  bool failed = false;      // failed its check (kept under a -failed name)
  bool verified = false;    // has a record of its check (a hand-copied file has none)
  std::string check;        // "ok" or the problem found
  std::string mode;         // "integrity_check" or "quick_check"
  int64_t duration_ms = 0;  // the copy
  int64_t check_ms = 0;     // the check
  std::string schema;       // highest migration key, "V40"
  int64_t orders = -1;      // orders in the snapshot
  std::string reason;       // kReason…
  std::string copy;         // second folder: "" none, "ok", or the problem
  std::filesystem::file_time_type mtime{};
};

// Called at the named moments of a restore ("copied", "snapshot", "closed", "renamed"); tests
// kill the process there.
using Probe = std::function<void(std::string_view stage)>;

// Checks that `file` may replace the database: a whole tillhop database of this build's schema
// or an older one. The refusal names the reason (kErrNotTillhop, kErrDamaged, kErrNewerSchema).
Result<store::FileReport> CheckRestorable(const std::string& file);
// Puts `file` in place of the database at `db_path`, which no process has open: checked, copied
// beside it, flushed, renamed over it, the folder flushed; no WAL or SHM of the old file stays.
Status PlaceDatabase(const std::string& file, const std::string& db_path, const Probe& probe = {});
// Removes a restore's copy left beside `db_path` by a process that died.
void RemoveStaleRestore(const std::string& db_path);

class Service {
 public:
  // `keep` below 1 means kDefaultKeep.
  Service(store::Db& db, std::string dir, int keep, Clock clock, Logger& log);

  // Where each good snapshot is also copied: read before every copy ("" = nowhere).
  void SetCopyDir(std::function<std::string()> dir) { copy_dir_ = std::move(dir); }
  // Called on the written file before it is checked (tests damage it here).
  void SetWrittenHook(std::function<void(const std::string&)> hook) { written_ = std::move(hook); }
  void SetBackupOptions(store::BackupOptions opt) { backup_opt_ = std::move(opt); }

  // Takes one snapshot, checks it, copies it to the second folder, then prunes; the snapshot's
  // full path. A snapshot that fails its check is an error (and kept as -failed); a prune or
  // copy failure is only logged. Snapshots and restores run one at a time.
  Result<std::string> RunOnce(std::string_view reason = kReasonManual);
  // The start-up snapshot (before returning), then a task taking one every `interval` until
  // `stop` fires; the caller joins the returned thread.
  std::thread Start(const StopSignal& stop, std::chrono::milliseconds interval = kDailyInterval);

  // Every snapshot in the folder, newest first.
  Result<std::vector<Record>> List() const;
  // Restores the snapshot named `name` in the folder (kErrNoSuchSnapshot when there is none).
  Result<std::string> RestoreSnapshot(const std::string& name);
  // Restores `file` under the running handle: checked, the current database snapshotted first
  // (that snapshot's path is returned), then swapped whole; sessions signed in now stay.
  Result<std::string> Restore(const std::string& file, const Probe& probe = {});

  const std::string& dir() const { return dir_; }
  std::string CopyDir() const { return copy_dir_ ? copy_dir_() : ""; }
  int keep() const { return keep_; }

 private:
  Result<Record> take(std::string_view reason);
  void copyToSecond(Record& rec, const std::string& path);
  Status prune(const std::string& dir);
  void removeStalePartials();

  store::Db& db_;
  std::string dir_;
  int keep_;
  Clock clock_;
  Logger& log_;
  std::function<std::string()> copy_dir_;
  std::function<void(const std::string&)> written_;
  store::BackupOptions backup_opt_;
  std::mutex run_mu_;
};

}  // namespace tillhop::backup

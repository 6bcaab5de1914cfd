// Database snapshots: a complete, consistent copy of the database (VACUUM INTO through the
// shared handle) in the backups folder at every start, once a day and on a manager's request.
// Only the newest `keep` snapshots stay; nothing else in the folder is ever touched. A snapshot
// is an ordinary database file that can be opened in place of pos.db.
#pragma once
#include <chrono>
#include <mutex>
#include <string>
#include <thread>

#include "store/db.h"
#include "util/clock.h"
#include "util/error.h"
#include "util/log.h"
#include "util/stop.h"

namespace tillhop::backup {

inline constexpr std::string_view kErrBackupFailed = "备份失败";
inline constexpr int kDefaultKeep = 7;
inline constexpr auto kDailyInterval = std::chrono::hours(24);

// "pos-YYYYMMDD-HHMMSS.db" in local time.
std::string SnapshotName(TimePoint t);
// A snapshot file name: begins "pos-" and ends ".db".
bool IsSnapshotName(std::string_view name);
// A snapshot is written as its name plus this suffix and renamed when complete.
inline constexpr std::string_view kPartialSuffix = ".part";
// A snapshot still being written, or left half-written by a process that died: a snapshot name
// plus kPartialSuffix, or the journal files SQLite keeps beside such a file.
bool IsPartialName(std::string_view name);

class Service {
 public:
  // `keep` below 1 means kDefaultKeep.
  Service(store::Db& db, std::string dir, int keep, Clock clock, Logger& log);

  // Takes one snapshot, then prunes; the snapshot's full path. A prune failure is only logged.
  // Snapshots run one at a time; a snapshot appears under its name only once complete, and
  // half-written ones left by an earlier process are removed first.
  Result<std::string> RunOnce();
  // The start-up snapshot (before returning), then a task taking one every `interval` until
  // `stop` fires; the caller joins the returned thread.
  std::thread Start(const StopSignal& stop, std::chrono::milliseconds interval = kDailyInterval);

  const std::string& dir() const { return dir_; }
  int keep() const { return keep_; }

 private:
  Status prune();
  void removeStalePartials();

  store::Db& db_;
  std::string dir_;
  int keep_;
  Clock clock_;
  Logger& log_;
  std::mutex run_mu_;
};

}  // namespace tillhop::backup

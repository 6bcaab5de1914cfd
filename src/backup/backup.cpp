#include "backup/backup.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <vector>

#include "util/clock.h"
#include "util/file.h"

namespace tillhop::backup {

namespace fs = std::filesystem;

std::string SnapshotName(TimePoint t) { return LocalFormat(t, "pos-%Y%m%d-%H%M%S.db"); }

bool IsSnapshotName(std::string_view name) {
  return name.starts_with("pos-") && name.ends_with(".db");
}

bool IsPartialName(std::string_view name) {
  if (!name.starts_with("pos-")) return false;
  for (std::string_view end : {".db.part", ".db.part-journal", ".db.part-wal", ".db.part-shm"}) {
    if (name.ends_with(end)) return true;
  }
  return false;
}

Service::Service(store::Db& db, std::string dir, int keep, Clock clock, Logger& log)
    : db_(db),
      dir_(std::move(dir)),
      keep_(keep < 1 ? kDefaultKeep : keep),
      clock_(std::move(clock)),
      log_(log) {}

namespace {

// Flushes a file or folder to the disk, so that a renamed snapshot survives a power cut whole.
bool syncPath(const std::string& path, bool folder) { return SyncPath(path, folder); }

void removePartial(const std::string& tmp) {
  std::error_code ec;
  for (std::string_view end : {"", "-journal", "-wal", "-shm"})
    fs::remove(FsPath(tmp + std::string(end)), ec);
}

}  // namespace

Result<std::string> Service::RunOnce() {
  // One snapshot at a time: requests within one second share the name, and each is answered
  // with the file made, never with another one's half-written copy.
  std::lock_guard lock(run_mu_);
  std::error_code ec;
  bool created = fs::create_directories(FsPath(dir_), ec);
  if (ec) return Fail(Kind::Other, "mkdir " + dir_ + ": " + ec.message());
  if (created) fs::permissions(FsPath(dir_), fs::perms(0755), fs::perm_options::replace, ec);
  removeStalePartials();
  std::string path = Utf8(FsPath(dir_) / SnapshotName(clock_()));
  // Written under a name no listing counts, then renamed into place whole: a process killed
  // midway leaves no snapshot that opens empty or broken. The rename replaces an earlier
  // snapshot of the same second.
  std::string tmp = path + std::string(kPartialSuffix);
  removePartial(tmp);
  if (auto r = db_.Exec("VACUUM INTO ?", tmp); !r) {
    removePartial(tmp);
    return Fail(Kind::Other, "快照失败: " + r.error().text);
  }
  if (!syncPath(tmp, false)) {
    std::string err = std::strerror(errno);
    removePartial(tmp);
    return Fail(Kind::Other, "快照失败: fsync " + tmp + ": " + err);
  }
  fs::rename(FsPath(tmp), FsPath(path), ec);
  if (ec) {
    removePartial(tmp);
    return Fail(Kind::Other, "快照失败: rename " + path + ": " + ec.message());
  }
  removePartial(tmp);  // a journal the copy may have left beside it
  (void)syncPath(dir_, true);
  if (auto st = prune(); !st) log_.Warn("清理旧备份失败", {{"err", st.error().text}});
  return path;
}

void Service::removeStalePartials() {
  std::error_code ec;
  for (const fs::directory_entry& e : fs::directory_iterator(FsPath(dir_), ec)) {
    std::error_code st_ec;
    if (!IsPartialName(e.path().filename().string())) continue;
    if (!fs::is_regular_file(e.symlink_status(st_ec)) || st_ec) continue;
    fs::remove(e.path(), st_ec);
  }
}

Status Service::prune() {
  struct Snapshot {
    fs::path path;
    fs::file_time_type mtime;
  };
  std::error_code ec;
  fs::directory_iterator it(FsPath(dir_), ec);
  if (ec) return Fail(Kind::Other, "读取备份目录 " + dir_ + " 失败: " + ec.message());
  std::vector<Snapshot> snaps;
  for (const fs::directory_entry& e : it) {
    std::string name = e.path().filename().string();
    if (!IsSnapshotName(name)) continue;
    // Only regular files count: a folder or a link named like a snapshot is left alone.
    std::error_code st_ec, mt_ec;
    if (!fs::is_regular_file(e.symlink_status(st_ec)) || st_ec) continue;
    fs::file_time_type mtime = e.last_write_time(mt_ec);
    if (mt_ec) continue;
    snaps.push_back({e.path(), mtime});
  }
  // Newest first; equal times fall back to the name, which carries the time too.
  std::sort(snaps.begin(), snaps.end(), [](const Snapshot& a, const Snapshot& b) {
    if (a.mtime != b.mtime) return a.mtime > b.mtime;
    return a.path.filename() > b.path.filename();
  });
  for (size_t i = static_cast<size_t>(keep_); i < snaps.size(); ++i) {
    std::error_code rm_ec;
    fs::remove(snaps[i].path, rm_ec);
  }
  return {};
}

std::thread Service::Start(const StopSignal& stop, std::chrono::milliseconds interval) {
  if (auto r = RunOnce(); !r) {
    log_.Warn("启动备份失败", {{"err", r.error().text}});
  } else {
    log_.Info("已生成数据库快照", {{"dir", dir_}});
  }
  return std::thread([this, &stop, interval] {
    while (!stop.WaitFor(interval)) {
      if (auto r = RunOnce(); !r) log_.Warn("定时备份失败", {{"err", r.error().text}});
    }
  });
}

}  // namespace tillhop::backup

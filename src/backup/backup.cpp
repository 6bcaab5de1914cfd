#include "backup/backup.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "store/migrations.h"
#include "util/clock.h"
#include "util/file.h"

namespace tillhop::backup {

namespace fs = std::filesystem;

std::string SnapshotName(TimePoint t) { return LocalFormat(t, "pos-%Y%m%d-%H%M%S.db"); }

bool IsSnapshotName(std::string_view name) {
  return name.starts_with("pos-") && name.ends_with(".db");
}

bool IsFailedName(std::string_view name) {
  return IsSnapshotName(name) && name.ends_with("-failed.db");
}

bool IsPartialName(std::string_view name) {
  if (!name.starts_with("pos-")) return false;
  for (std::string_view end : {".db.part", ".db.part-journal", ".db.part-wal", ".db.part-shm"}) {
    if (name.ends_with(end)) return true;
  }
  return false;
}

namespace {

using SteadyClock = std::chrono::steady_clock;

int64_t msSince(SteadyClock::time_point t0) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - t0).count();
}

// Flushes a file or folder to the disk, so that a renamed file survives a power cut whole.
bool syncPath(const std::string& path, bool folder) { return SyncPath(path, folder); }

std::string folderOf(const std::string& path) {
  std::string d = Utf8(FsPath(path).parent_path());
  return d.empty() ? "." : d;
}

void removeWithJournals(const std::string& path) {
  std::error_code ec;
  for (std::string_view end : {"", "-journal", "-wal", "-shm"})
    fs::remove(FsPath(path + std::string(end)), ec);
}

// The name with ".db" replaced by `suffix` ("pos-x.db" + "-failed.db" -> "pos-x-failed.db").
std::string withSuffix(const std::string& name, std::string_view suffix) {
  return name.substr(0, name.size() - 3) + std::string(suffix);
}

std::string highestKey(const std::vector<std::string>& keys) {
  std::string best;
  int64_t n = -1;
  for (const std::string& k : keys) {
    if (store::MigrationNumber(k) > n) n = store::MigrationNumber(k), best = k;
  }
  return best;
}

std::set<std::string> buildKeys() {
  std::set<std::string> out;
  for (const store::Migration& m : store::SortedMigrations()) out.insert(m.key);
  return out;
}

// A copy of a whole file, written beside `dest` and renamed into place once flushed.
Status copyInto(const std::string& src, const std::string& dest) {
  std::string tmp = dest + std::string(kPartialSuffix);
  std::error_code ec;
  fs::remove(FsPath(tmp), ec);
  fs::copy_file(FsPath(src), FsPath(tmp), fs::copy_options::overwrite_existing, ec);
  if (ec) {
    fs::remove(FsPath(tmp), ec);
    return Fail(Kind::Other, "copy " + dest + ": " + ec.message());
  }
  if (!syncPath(tmp, false)) {
    std::string err = std::strerror(errno);
    fs::remove(FsPath(tmp), ec);
    return Fail(Kind::Other, "fsync " + tmp + ": " + err);
  }
  if (auto st = MoveReplacing(tmp, dest); !st) {
    fs::remove(FsPath(tmp), ec);
    return Fail(Kind::Other, "rename " + dest + ": " + st.error().text);
  }
  (void)syncPath(folderOf(dest), true);
  return {};
}

// ---- the record beside each snapshot: key=value lines ----

std::string encode(const Record& r) {
  std::ostringstream out;
  auto line = [&out](std::string_view k, const std::string& v) {
    std::string clean = v;
    std::replace(clean.begin(), clean.end(), '\n', ' ');
    out << k << '=' << clean << '\n';
  };
  line("check", r.check);
  line("mode", r.mode);
  line("duration_ms", std::to_string(r.duration_ms));
  line("check_ms", std::to_string(r.check_ms));
  line("schema", r.schema);
  line("orders", std::to_string(r.orders));
  line("reason", r.reason);
  line("copy", r.copy);
  return out.str();
}

bool decode(const std::string& path, Record& r) {
  std::ifstream in(FsPath(path), std::ios::binary);
  if (!in) return false;
  std::map<std::string, std::string> kv;
  std::string l;
  while (std::getline(in, l)) {
    size_t eq = l.find('=');
    if (eq != std::string::npos) kv[l.substr(0, eq)] = l.substr(eq + 1);
  }
  auto num = [&kv](const char* k, int64_t def) {
    auto it = kv.find(k);
    if (it == kv.end() || it->second.empty()) return def;
    return static_cast<int64_t>(std::strtoll(it->second.c_str(), nullptr, 10));
  };
  if (!kv.count("check")) return false;
  r.verified = true;
  r.check = kv["check"];
  r.mode = kv["mode"];
  r.duration_ms = num("duration_ms", 0);
  r.check_ms = num("check_ms", 0);
  r.schema = kv["schema"];
  r.orders = num("orders", -1);
  r.reason = kv["reason"];
  r.copy = kv["copy"];
  return true;
}

Status writeRecord(const std::string& snapshot, const Record& r) {
  std::string path = snapshot + std::string(kInfoSuffix);
  std::string tmp = path + std::string(kPartialSuffix);
  {
    std::ofstream out(FsPath(tmp), std::ios::binary | std::ios::trunc);
    out << encode(r);
    if (!out.flush()) return Fail(Kind::Other, "write " + tmp);
  }
  (void)syncPath(tmp, false);
  if (auto st = MoveReplacing(tmp, path); !st) {
    return Fail(Kind::Other, "rename " + path + ": " + st.error().text);
  }
  return {};
}

// "pos-20250301-093015…" -> "2025-03-01 09:30:15"; "" when the name carries no time.
std::string timeFromName(std::string_view name) {
  if (name.size() < 19) return "";
  std::string_view d = name.substr(4, 15);
  for (size_t i = 0; i < d.size(); ++i) {
    if (i == 8 ? d[i] != '-' : !std::isdigit(static_cast<unsigned char>(d[i]))) return "";
  }
  std::string out;
  out.append(d.substr(0, 4)).append("-").append(d.substr(4, 2)).append("-");
  out.append(d.substr(6, 2)).append(" ").append(d.substr(9, 2)).append(":");
  out.append(d.substr(11, 2)).append(":").append(d.substr(13, 2));
  return out;
}

std::string mtimeText(const fs::path& p) {
  std::error_code ec;
  auto ft = fs::last_write_time(p, ec);
  if (ec) return "";
  auto sys = std::chrono::system_clock::now() +
             std::chrono::duration_cast<std::chrono::system_clock::duration>(
                 ft - fs::file_time_type::clock::now());
  return LocalTimestamp(sys);
}

// The problem with a file offered for restore, or its report.
Result<store::FileReport> restorable(const std::string& file) {
  std::error_code ec;
  if (!fs::is_regular_file(FsPath(file), ec)) {
    return Fail(Kind::NotFound, std::string(kErrNoSuchSnapshot) + ": " + file);
  }
  auto rep = store::InspectFile(file, false);
  if (!rep || !rep->is_database) return Fail(Kind::Invalid, std::string(kErrNotTillhop));
  if (rep->check != "ok") return Fail(Kind::Invalid, std::string(kErrDamaged) + ": " + rep->check);
  bool has_first =
      std::find(rep->versions.begin(), rep->versions.end(), "V1") != rep->versions.end();
  if (!rep->has_schema || !has_first || rep->orders < 0) {
    return Fail(Kind::Invalid, std::string(kErrNotTillhop));
  }
  std::set<std::string> known = buildKeys();
  for (const std::string& k : rep->versions) {
    if (!known.count(k)) return Fail(Kind::Invalid, std::string(kErrNewerSchema) + ": " + k);
  }
  return *rep;
}

// Writes the checked copy of `file` beside the database, flushed: the candidate to rename.
Result<std::string> writeCandidate(const std::string& file, const std::string& db_path) {
  std::string cand = db_path + ".restore";
  removeWithJournals(cand);
  if (auto st = store::CopyDatabaseFile(file, cand); !st) {
    removeWithJournals(cand);
    return Fail(Kind::Other, std::string(kErrRestoreFailed) + ": " + st.error().text);
  }
  auto rep = store::InspectFile(cand, false);
  if (!rep || rep->check != "ok" || !syncPath(cand, false)) {
    removeWithJournals(cand);
    return Fail(Kind::Other, std::string(kErrRestoreFailed) + ": 写入的副本未通过检查");
  }
  return cand;
}

// With no connection open: the old WAL and SHM go, then the candidate is renamed over the
// database and the folder flushed. A WAL left with pages in it is refused: renaming a new file
// under it would replay old pages onto the restored one.
Status swapIn(const std::string& cand, const std::string& db_path, const Probe& probe) {
  std::error_code ec;
  std::string wal = db_path + "-wal";
  if (fs::exists(FsPath(wal), ec) && fs::file_size(FsPath(wal), ec) > 0 && !ec) {
    return Fail(Kind::Other, std::string(kErrRestoreFailed) + ": " + wal + " 未清空");
  }
  fs::remove(FsPath(wal), ec);
  fs::remove(FsPath(db_path + "-shm"), ec);
  fs::remove(FsPath(db_path + "-journal"), ec);
  if (!syncPath(folderOf(db_path), true)) {
    return Fail(Kind::Other, std::string(kErrRestoreFailed) + ": fsync " + folderOf(db_path));
  }
  if (probe) probe("closed");
  if (auto st = MoveReplacing(cand, db_path); !st) {
    return Fail(Kind::Other, std::string(kErrRestoreFailed) + ": rename: " + st.error().text);
  }
  if (probe) probe("renamed");
  (void)syncPath(folderOf(db_path), true);
  return {};
}

}  // namespace

Result<store::FileReport> CheckRestorable(const std::string& file) { return restorable(file); }

void RemoveStaleRestore(const std::string& db_path) { removeWithJournals(db_path + ".restore"); }

Status PlaceDatabase(const std::string& file, const std::string& db_path, const Probe& probe) {
  if (auto rep = restorable(file); !rep) return Fail(rep.error());
  auto cand = writeCandidate(file, db_path);
  if (!cand) return Fail(cand.error());
  if (probe) probe("copied");
  Status st = swapIn(*cand, db_path, probe);
  if (!st) removeWithJournals(*cand);
  return st;
}

Service::Service(store::Db& db, std::string dir, int keep, Clock clock, Logger& log)
    : db_(db),
      dir_(std::move(dir)),
      keep_(keep < 1 ? kDefaultKeep : keep),
      clock_(std::move(clock)),
      log_(log) {}

Result<std::string> Service::RunOnce(std::string_view reason) {
  // One snapshot at a time: requests within one second share the name, and each is answered
  // with the file made, never with another one's half-written copy.
  std::lock_guard lock(run_mu_);
  auto rec = take(reason);
  if (!rec) return Fail(rec.error());
  return Utf8(FsPath(dir_) / FsPath(rec->file));
}

Result<Record> Service::take(std::string_view reason) {
  std::error_code ec;
  bool created = fs::create_directories(FsPath(dir_), ec);
  if (ec) return Fail(Kind::Other, "mkdir " + dir_ + ": " + ec.message());
  if (created) fs::permissions(FsPath(dir_), fs::perms(0755), fs::perm_options::replace, ec);
  removeStalePartials();
  std::string name = SnapshotName(clock_());
  if (reason == kReasonBeforeRestore) name = withSuffix(name, "-before-restore.db");
  std::string path = Utf8(FsPath(dir_) / FsPath(name));
  // Written under a name no listing counts, then renamed into place whole: a process killed
  // midway leaves no snapshot that opens empty or broken. The rename replaces an earlier
  // snapshot of the same second.
  std::string tmp = path + std::string(kPartialSuffix);
  removeWithJournals(tmp);
  auto t0 = SteadyClock::now();
  if (auto st = db_.BackupTo(tmp, backup_opt_); !st) {
    removeWithJournals(tmp);
    return Fail(Kind::Other, "快照失败: " + st.error().text);
  }
  Record rec;
  rec.duration_ms = msSince(t0);
  rec.reason = std::string(reason);
  if (!syncPath(tmp, false)) {
    std::string err = std::strerror(errno);
    removeWithJournals(tmp);
    return Fail(Kind::Other, "快照失败: fsync " + tmp + ": " + err);
  }
  if (written_) written_(tmp);

  // The check, on a read-only connection of its own: the copy must be whole and carry exactly
  // the migrations of this build.
  rec.bytes = static_cast<int64_t>(fs::file_size(FsPath(tmp), ec));
  bool quick = rec.bytes > kQuickCheckAbove;
  rec.mode = quick ? "quick_check" : "integrity_check";
  auto c0 = SteadyClock::now();
  auto rep = store::InspectFile(tmp, quick);
  rec.check_ms = msSince(c0);
  if (!rep) {
    rec.check = rep.error().text;
  } else {
    rec.check = rep->check;
    rec.schema = highestKey(rep->versions);
    rec.orders = rep->orders;
    std::set<std::string> got(rep->versions.begin(), rep->versions.end());
    if (rec.check == "ok" && !rep->has_schema) rec.check = "没有 schema_version 表";
    if (rec.check == "ok" && got != buildKeys())
      rec.check = "数据库版本与本程序不符: " + rec.schema;
  }
  rec.failed = rec.check != "ok";
  rec.verified = true;
  if (rec.failed) name = withSuffix(name, "-failed.db");
  rec.file = name;
  path = Utf8(FsPath(dir_) / FsPath(name));
  if (auto st = MoveReplacing(tmp, path); !st) {
    removeWithJournals(tmp);
    return Fail(Kind::Other, "快照失败: rename " + path + ": " + st.error().text);
  }
  removeWithJournals(tmp);  // a journal the copy may have left beside it
  (void)syncPath(dir_, true);
  rec.time = timeFromName(name);
  if (rec.failed) {
    (void)writeRecord(path, rec);
    log_.Error("快照校验失败", {{"file", name}, {"check", rec.check}});
    return Fail(Kind::Other, "快照校验失败: " + rec.check);
  }
  copyToSecond(rec, path);
  if (auto st = writeRecord(path, rec); !st)
    log_.Warn("写入快照记录失败", {{"err", st.error().text}});
  if (auto st = prune(dir_); !st) log_.Warn("清理旧备份失败", {{"err", st.error().text}});
  return rec;
}

void Service::copyToSecond(Record& rec, const std::string& path) {
  std::string dir = CopyDir();
  if (dir.empty()) return;
  std::error_code ec;
  auto fail = [&](std::string why) {
    rec.copy = why;
    log_.Warn(kErrCopyFailed, {{"dir", dir}, {"err", why}});
  };
  if (!fs::is_directory(FsPath(dir), ec)) return fail(std::string(kErrCopyDirMissing) + ": " + dir);
  if (fs::equivalent(FsPath(dir), FsPath(dir_), ec)) return fail(std::string(kErrCopyDirSame));
  std::string dest = Utf8(FsPath(dir) / FsPath(rec.file));
  if (auto st = copyInto(path, dest); !st) return fail(st.error().text);
  rec.copy = "ok";
  if (auto st = writeRecord(dest, rec); !st) return fail(st.error().text);
  if (auto st = prune(dir); !st)
    log_.Warn("清理旧备份失败", {{"dir", dir}, {"err", st.error().text}});
}

void Service::removeStalePartials() {
  std::error_code ec;
  for (const fs::directory_entry& e : fs::directory_iterator(FsPath(dir_), ec)) {
    std::error_code st_ec;
    if (!IsPartialName(Utf8(e.path().filename()))) continue;
    if (!fs::is_regular_file(e.symlink_status(st_ec)) || st_ec) continue;
    fs::remove(e.path(), st_ec);
  }
}

Status Service::prune(const std::string& dir) {
  struct Snapshot {
    fs::path path;
    fs::file_time_type mtime;
  };
  std::error_code ec;
  fs::directory_iterator it(FsPath(dir), ec);
  if (ec) return Fail(Kind::Other, "读取备份目录 " + dir + " 失败: " + ec.message());
  // Good and failed snapshots are kept apart: a failed one never takes a good one's place.
  std::vector<Snapshot> good, failed;
  std::vector<fs::path> records;
  for (const fs::directory_entry& e : it) {
    std::string name = Utf8(e.path().filename());
    std::error_code st_ec, mt_ec;
    if (name.ends_with(kInfoSuffix) && IsSnapshotName(name.substr(0, name.size() - 5))) {
      records.push_back(e.path());
      continue;
    }
    if (!IsSnapshotName(name)) continue;
    // Only regular files count: a folder or a link named like a snapshot is left alone.
    if (!fs::is_regular_file(e.symlink_status(st_ec)) || st_ec) continue;
    fs::file_time_type mtime = e.last_write_time(mt_ec);
    if (mt_ec) continue;
    (IsFailedName(name) ? failed : good).push_back({e.path(), mtime});
  }
  for (std::vector<Snapshot>* list : {&good, &failed}) {
    // Newest first; equal times fall back to the name, which carries the time too.
    std::sort(list->begin(), list->end(), [](const Snapshot& a, const Snapshot& b) {
      if (a.mtime != b.mtime) return a.mtime > b.mtime;
      return a.path.filename() > b.path.filename();
    });
    for (size_t i = static_cast<size_t>(keep_); i < list->size(); ++i) {
      std::error_code rm_ec;
      fs::remove((*list)[i].path, rm_ec);
    }
  }
  // A record whose snapshot is gone goes too.
  for (const fs::path& r : records) {
    std::string rec = Utf8(r);
    std::string snap = rec.substr(0, rec.size() - kInfoSuffix.size());
    std::error_code ex_ec;
    if (!fs::exists(FsPath(snap), ex_ec) && !ex_ec) fs::remove(r, ex_ec);
  }
  return {};
}

Result<std::vector<Record>> Service::List() const {
  std::vector<Record> out;
  std::error_code ec;
  fs::directory_iterator it(FsPath(dir_), ec);
  if (ec) {
    if (!fs::exists(FsPath(dir_))) return out;
    return Fail(Kind::Other, "读取备份目录 " + dir_ + " 失败: " + ec.message());
  }
  for (const fs::directory_entry& e : it) {
    std::string name = Utf8(e.path().filename());
    std::error_code st_ec;
    if (!IsSnapshotName(name) || !fs::is_regular_file(e.symlink_status(st_ec)) || st_ec) continue;
    Record r;
    r.file = name;
    r.bytes = static_cast<int64_t>(e.file_size(st_ec));
    r.time = timeFromName(name);
    if (r.time.empty()) r.time = mtimeText(e.path());
    r.mtime = e.last_write_time(st_ec);
    (void)decode(Utf8(e.path()) + std::string(kInfoSuffix), r);
    r.failed = IsFailedName(name) || (r.verified && r.check != "ok");
    out.push_back(std::move(r));
  }
  // Newest first; within one second the file written last (a snapshot before a restore comes
  // after the one restored).
  std::sort(out.begin(), out.end(), [](const Record& a, const Record& b) {
    if (a.time != b.time) return a.time > b.time;
    if (a.mtime != b.mtime) return a.mtime > b.mtime;
    return a.file > b.file;
  });
  return out;
}

std::thread Service::Start(const StopSignal& stop, std::chrono::milliseconds interval) {
  if (auto r = RunOnce(kReasonStartup); !r) {
    log_.Warn("启动备份失败", {{"err", r.error().text}});
  } else {
    log_.Info("已生成数据库快照", {{"dir", dir_}});
  }
  return std::thread([this, &stop, interval] {
    while (!stop.WaitFor(interval)) {
      if (auto r = RunOnce(kReasonDaily); !r) log_.Warn("定时备份失败", {{"err", r.error().text}});
    }
  });
}

Result<std::string> Service::RestoreSnapshot(const std::string& name) {
  // Only a snapshot of this folder, by its plain name: nothing else on the disk can be named.
  if (!IsSnapshotName(name) || IsFailedName(name) || name.find('/') != std::string::npos ||
      name.find('\\') != std::string::npos || name.find("..") != std::string::npos) {
    return Fail(Kind::NotFound, std::string(kErrNoSuchSnapshot));
  }
  std::string path = Utf8(FsPath(dir_) / FsPath(name));
  std::error_code ec;
  if (!fs::is_regular_file(fs::symlink_status(FsPath(path), ec)) || ec) {
    return Fail(Kind::NotFound, std::string(kErrNoSuchSnapshot));
  }
  return Restore(path);
}

Result<std::string> Service::Restore(const std::string& file, const Probe& probe) {
  std::lock_guard lock(run_mu_);
  auto rep = restorable(file);
  if (!rep) return Fail(rep.error());
  const std::string db_path = db_.Path();
  auto cand = writeCandidate(file, db_path);
  if (!cand) return Fail(cand.error());
  if (probe) probe("copied");
  auto before = take(kReasonBeforeRestore);
  if (!before) {
    removeWithJournals(*cand);
    log_.Warn("恢复前备份失败", {{"err", before.error().text}});
    return Fail(Kind::Other, std::string(kErrBeforeRestore));
  }
  std::string before_path = Utf8(FsPath(dir_) / FsPath(before->file));
  if (probe) probe("snapshot");
  // Who is signed in now stays signed in: sessions are not the shop's data, and the snapshot's
  // would bring back sign-ins that have since ended. A session is carried only to the same
  // account (id and user name) still active in the restored data: an account added after the
  // snapshot is gone, and its id may later go to someone else.
  auto sessions = db_.Query(
      "SELECT s.token, s.staff_id, s.expires_at, s.created_at, st.username FROM t_pos_session s "
      "JOIN t_pos_staff st ON st.id = s.staff_id");
  if (!sessions) {
    removeWithJournals(*cand);
    return Fail(Kind::Other, std::string(kErrRestoreFailed) + ": " + sessions.error().text);
  }
  auto carry = [&sessions](store::Tx& tx) -> Status {
    if (auto r = tx.Exec("DELETE FROM t_pos_session"); !r) return Fail(r.error());
    for (const store::Row& s : *sessions) {
      if (auto r = tx.Exec("INSERT INTO t_pos_session(token, staff_id, expires_at, created_at) "
                           "SELECT ?, id, ?, ? FROM t_pos_staff "
                           "WHERE id = ? AND username = ? AND active = 1",
                           s.Text(0), s.Int(2), s.Text(3), s.Int(1), s.Text(4));
          !r) {
        return Fail(r.error());
      }
    }
    return {};
  };
  Status st = db_.Reopen([&] { return swapIn(*cand, db_path, probe); }, carry);
  if (!st) {
    removeWithJournals(*cand);
    log_.Warn("恢复数据库失败", {{"file", file}, {"err", st.error().text}});
    // The restored file could not be opened: the snapshot just taken goes back in its place.
    if (!db_.IsOpen()) {
      auto back = writeCandidate(before_path, db_path);
      if (back) (void)db_.Reopen([&] { return swapIn(*back, db_path, {}); });
    }
    return Fail(Kind::Other, std::string(kErrRestoreFailed) + ": " + st.error().text);
  }
  log_.Info("已恢复数据库", {{"file", file}, {"before", before_path}});
  return before_path;
}

}  // namespace tillhop::backup

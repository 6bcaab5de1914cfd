#include "support/power_cut.h"

#include <sqlite3.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace tillhop::testing {
namespace {

namespace fs = std::filesystem;

constexpr int64_t kSector = 512;

// A write not yet synced: where, how long, what it replaced and how long the file was before.
struct Pending {
  int64_t offset = 0;
  std::string before;  // the bytes it overwrote (shorter when it wrote past the end)
  std::string after;   // the bytes it wrote
  int64_t size_before = 0;
};

struct State {
  std::mutex mu;
  sqlite3_vfs* real = nullptr;
  std::map<std::string, std::vector<Pending>> unsynced;  // by full path
  int armed_at = 0;                                      // 0: not armed
  std::atomic<int> syncs = 0;
  std::atomic<int64_t> written = 0;  // bytes, all files, since Install
  bool fired = false;
  // false: syncs are only counted. Set once before any file opens; then the calls take no lock,
  // so that the count does not queue the threads of the process it measures behind each other.
  bool record = true;
  PowerCut::Mode mode = PowerCut::Mode::Clean;
  std::string image_dir;
};

State& state() {
  static State* s = new State;  // lives past static destruction: SQLite may close files late
  return *s;
}

struct File {
  sqlite3_file base;
  const char* path;  // owned by SQLite for the life of the file
  sqlite3_file* real() { return reinterpret_cast<sqlite3_file*>(this + 1); }
};

File* self(sqlite3_file* f) { return reinterpret_cast<File*>(f); }

std::string readWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Undoes a file's unsynced writes, newest first, over its content as it stands now.
std::string asAfterTheCut(std::string bytes, const std::vector<Pending>& pending, bool torn) {
  for (auto it = pending.rbegin(); it != pending.rend(); ++it) {
    auto off = static_cast<size_t>(it->offset);
    if (bytes.size() < off + it->before.size()) bytes.resize(off + it->before.size());
    bytes.replace(off, it->before.size(), it->before);
    bytes.resize(static_cast<size_t>(it->size_before));
  }
  if (torn && !pending.empty()) {
    // The newest write reached the disk over half of its first sector.
    const Pending& last = pending.back();
    int64_t end = std::min<int64_t>((last.offset / kSector + 1) * kSector,
                                    last.offset + static_cast<int64_t>(last.after.size()));
    int64_t half = std::max<int64_t>(1, (end - last.offset) / 2);
    auto off = static_cast<size_t>(last.offset);
    if (bytes.size() < off + static_cast<size_t>(half)) bytes.resize(off + half);
    bytes.replace(off, static_cast<size_t>(half), last.after.substr(0, half));
  }
  return bytes;
}

// Writes the image of every file the shim has seen; `torn` picks the files whose newest
// write is torn.
template <class Torn>
void takeImage(State& s, Torn torn) {
  fs::create_directories(s.image_dir);
  for (const auto& [path, pending] : s.unsynced) {
    if (!fs::exists(path)) continue;
    std::ofstream out(fs::path(s.image_dir) / fs::path(path).filename(), std::ios::binary);
    std::string img = asAfterTheCut(readWhole(path), pending, torn(path));
    out.write(img.data(), static_cast<std::streamsize>(img.size()));
  }
}

// True once the power is gone: the caller then fails without touching the disk.
bool dead(State& s) { return s.fired; }

int xClose(sqlite3_file* f) {
  sqlite3_file* r = self(f)->real();
  int rc = r->pMethods ? r->pMethods->xClose(r) : SQLITE_OK;
  return rc;
}

int xRead(sqlite3_file* f, void* buf, int n, sqlite3_int64 off) {
  sqlite3_file* r = self(f)->real();
  return r->pMethods->xRead(r, buf, n, off);
}

// Records what a change of [from, from + len) is about to replace, then makes the change; the
// record is kept once the change succeeded.
template <class Change>
int recorded(sqlite3_file* f, int dead_rc, sqlite3_int64 from, sqlite3_int64 len, std::string after,
             Change change) {
  State& s = state();
  sqlite3_file* r = self(f)->real();
  if (!s.record) return change(r);  // counting syncs only: nothing to keep, nothing can cut
  std::lock_guard lock(s.mu);
  if (dead(s)) return dead_rc;
  sqlite3_int64 size = 0;
  if (int rc = r->pMethods->xFileSize(r, &size); rc != SQLITE_OK) return rc;
  Pending p{from, "", std::move(after), size};
  if (from < size) {
    p.before.resize(static_cast<size_t>(std::min(len, size - from)));
    int rc = r->pMethods->xRead(r, p.before.data(), static_cast<int>(p.before.size()), from);
    if (rc != SQLITE_OK && rc != SQLITE_IOERR_SHORT_READ) return rc;
  }
  int rc = change(r);
  if (rc == SQLITE_OK) s.unsynced[self(f)->path].push_back(std::move(p));
  return rc;
}

int xWrite(sqlite3_file* f, const void* buf, int n, sqlite3_int64 off) {
  state().written += n;
  if (!state().record) {
    sqlite3_file* r = self(f)->real();
    return r->pMethods->xWrite(r, buf, n, off);
  }
  return recorded(f, SQLITE_IOERR_WRITE, off, n,
                  std::string(static_cast<const char*>(buf), static_cast<size_t>(n)),
                  [&](sqlite3_file* r) { return r->pMethods->xWrite(r, buf, n, off); });
}

int xTruncate(sqlite3_file* f, sqlite3_int64 size) {
  return recorded(f, SQLITE_IOERR_TRUNCATE, size, INT64_MAX / 2, "",
                  [&](sqlite3_file* r) { return r->pMethods->xTruncate(r, size); });
}

int xSync(sqlite3_file* f, int flags) {
  State& s = state();
  if (!s.record) {
    ++s.syncs;
    sqlite3_file* r = self(f)->real();
    return r->pMethods->xSync(r, flags);
  }
  std::lock_guard lock(s.mu);
  if (dead(s)) return SQLITE_IOERR_FSYNC;
  ++s.syncs;
  if (s.armed_at > 0 && s.syncs == s.armed_at) {
    std::string syncing = self(f)->path;
    takeImage(s, [&](const std::string& path) {
      return s.mode == PowerCut::Mode::Torn && path == syncing;
    });
    s.fired = true;
    return SQLITE_IOERR_FSYNC;
  }
  sqlite3_file* r = self(f)->real();
  int rc = r->pMethods->xSync(r, flags);
  if (rc == SQLITE_OK) s.unsynced[self(f)->path].clear();
  return rc;
}

int xFileSize(sqlite3_file* f, sqlite3_int64* size) {
  sqlite3_file* r = self(f)->real();
  return r->pMethods->xFileSize(r, size);
}
int xLock(sqlite3_file* f, int level) {
  sqlite3_file* r = self(f)->real();
  return r->pMethods->xLock(r, level);
}
int xUnlock(sqlite3_file* f, int level) {
  sqlite3_file* r = self(f)->real();
  return r->pMethods->xUnlock(r, level);
}
int xCheckReservedLock(sqlite3_file* f, int* out) {
  sqlite3_file* r = self(f)->real();
  return r->pMethods->xCheckReservedLock(r, out);
}
int xFileControl(sqlite3_file* f, int op, void* arg) {
  sqlite3_file* r = self(f)->real();
  return r->pMethods->xFileControl(r, op, arg);
}
int xSectorSize(sqlite3_file* f) {
  sqlite3_file* r = self(f)->real();
  return r->pMethods->xSectorSize(r);
}
int xDeviceCharacteristics(sqlite3_file* f) {
  sqlite3_file* r = self(f)->real();
  // Nothing promised beyond what a plain disk gives: no atomic or sequential writes.
  return r->pMethods->xDeviceCharacteristics(r) &
         ~(SQLITE_IOCAP_ATOMIC | SQLITE_IOCAP_ATOMIC512 | SQLITE_IOCAP_ATOMIC1K |
           SQLITE_IOCAP_ATOMIC2K | SQLITE_IOCAP_ATOMIC4K | SQLITE_IOCAP_ATOMIC8K |
           SQLITE_IOCAP_ATOMIC16K | SQLITE_IOCAP_ATOMIC32K | SQLITE_IOCAP_ATOMIC64K |
           SQLITE_IOCAP_SEQUENTIAL | SQLITE_IOCAP_POWERSAFE_OVERWRITE | SQLITE_IOCAP_BATCH_ATOMIC);
}
// The shared-memory index is not on the disk a power cut leaves: it passes straight through.
int xShmMap(sqlite3_file* f, int pg, int pgsz, int extend, void volatile** p) {
  sqlite3_file* r = self(f)->real();
  return r->pMethods->xShmMap(r, pg, pgsz, extend, p);
}
int xShmLock(sqlite3_file* f, int off, int n, int flags) {
  sqlite3_file* r = self(f)->real();
  return r->pMethods->xShmLock(r, off, n, flags);
}
void xShmBarrier(sqlite3_file* f) {
  sqlite3_file* r = self(f)->real();
  r->pMethods->xShmBarrier(r);
}
int xShmUnmap(sqlite3_file* f, int del) {
  sqlite3_file* r = self(f)->real();
  return r->pMethods->xShmUnmap(r, del);
}
int xFetch(sqlite3_file* f, sqlite3_int64 off, int n, void** p) {
  sqlite3_file* r = self(f)->real();
  return r->pMethods->xFetch(r, off, n, p);
}
int xUnfetch(sqlite3_file* f, sqlite3_int64 off, void* p) {
  sqlite3_file* r = self(f)->real();
  return r->pMethods->xUnfetch(r, off, p);
}

const sqlite3_io_methods kMethods = {3,
                                     xClose,
                                     xRead,
                                     xWrite,
                                     xTruncate,
                                     xSync,
                                     xFileSize,
                                     xLock,
                                     xUnlock,
                                     xCheckReservedLock,
                                     xFileControl,
                                     xSectorSize,
                                     xDeviceCharacteristics,
                                     xShmMap,
                                     xShmLock,
                                     xShmBarrier,
                                     xShmUnmap,
                                     xFetch,
                                     xUnfetch};

int vOpen(sqlite3_vfs* vfs, sqlite3_filename name, sqlite3_file* f, int flags, int* out_flags) {
  State& s = state();
  File* file = self(f);
  file->path = name ? name : "";
  file->base.pMethods = nullptr;
  int rc = s.real->xOpen(s.real, name, file->real(), flags, out_flags);
  // Without methods on the real file SQLite calls no method of ours, xClose included.
  if (file->real()->pMethods) file->base.pMethods = &kMethods;
  return rc;
}

int vDelete(sqlite3_vfs*, const char* name, int sync_dir) {
  State& s = state();
  {
    std::lock_guard lock(s.mu);
    if (dead(s)) return SQLITE_IOERR_DELETE;
    s.unsynced.erase(name);
  }
  return s.real->xDelete(s.real, name, sync_dir);
}
int vAccess(sqlite3_vfs*, const char* name, int flags, int* out) {
  return state().real->xAccess(state().real, name, flags, out);
}
int vFullPathname(sqlite3_vfs*, const char* name, int n, char* out) {
  return state().real->xFullPathname(state().real, name, n, out);
}
void* vDlOpen(sqlite3_vfs*, const char* name) { return state().real->xDlOpen(state().real, name); }
void vDlError(sqlite3_vfs*, int n, char* msg) { state().real->xDlError(state().real, n, msg); }
void (*vDlSym(sqlite3_vfs*, void* h, const char* sym))(void) {
  return state().real->xDlSym(state().real, h, sym);
}
void vDlClose(sqlite3_vfs*, void* h) { state().real->xDlClose(state().real, h); }
int vRandomness(sqlite3_vfs*, int n, char* out) {
  return state().real->xRandomness(state().real, n, out);
}
int vSleep(sqlite3_vfs*, int us) { return state().real->xSleep(state().real, us); }
int vCurrentTime(sqlite3_vfs*, double* t) { return state().real->xCurrentTime(state().real, t); }
int vGetLastError(sqlite3_vfs*, int n, char* out) {
  return state().real->xGetLastError(state().real, n, out);
}
int vCurrentTimeInt64(sqlite3_vfs*, sqlite3_int64* t) {
  return state().real->xCurrentTimeInt64(state().real, t);
}

}  // namespace

void PowerCut::Install(Track track) {
  static std::once_flag once;
  std::call_once(once, [track] {
    State& s = state();
    s.record = track == Track::Writes;
    s.real = sqlite3_vfs_find(nullptr);
    static sqlite3_vfs vfs{};
    vfs.iVersion = 2;
    vfs.szOsFile = static_cast<int>(sizeof(File)) + s.real->szOsFile;
    vfs.mxPathname = s.real->mxPathname;
    vfs.zName = "tillhop-power-cut";
    vfs.xOpen = vOpen;
    vfs.xDelete = vDelete;
    vfs.xAccess = vAccess;
    vfs.xFullPathname = vFullPathname;
    vfs.xDlOpen = vDlOpen;
    vfs.xDlError = vDlError;
    vfs.xDlSym = vDlSym;
    vfs.xDlClose = vDlClose;
    vfs.xRandomness = vRandomness;
    vfs.xSleep = vSleep;
    vfs.xCurrentTime = vCurrentTime;
    vfs.xGetLastError = vGetLastError;
    vfs.xCurrentTimeInt64 = vCurrentTimeInt64;
    sqlite3_vfs_register(&vfs, 1);
  });
}

void PowerCut::Arm(int nth_sync, Mode mode, const std::string& image_dir) {
  State& s = state();
  std::lock_guard lock(s.mu);
  s.armed_at = nth_sync;
  s.syncs = 0;
  s.fired = false;
  s.mode = mode;
  s.image_dir = image_dir;
}

void PowerCut::CutNow(Mode mode, const std::string& image_dir) {
  State& s = state();
  std::lock_guard lock(s.mu);
  s.mode = mode;
  s.image_dir = image_dir;
  // No sync in progress: in the torn mode the newest write of every file is torn.
  takeImage(s, [&](const std::string&) { return mode == Mode::Torn; });
  s.fired = true;
}

void PowerCut::Disarm() {
  State& s = state();
  std::lock_guard lock(s.mu);
  s.armed_at = 0;
  s.fired = false;
  s.unsynced.clear();
}

bool PowerCut::Fired() {
  State& s = state();
  std::lock_guard lock(s.mu);
  return s.fired;
}

int PowerCut::Syncs() { return state().syncs.load(); }

int64_t PowerCut::Written() { return state().written.load(); }

}  // namespace tillhop::testing

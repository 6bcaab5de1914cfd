#include "support/power_cut.h"

#include <sqlite3.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <variant>
#include <vector>

namespace tillhop::testing {

namespace {

// What the disk holds for one file, and what it has been told since the last sync.
struct Image {
  std::string durable;
  struct Write {
    int64_t offset;
    std::string bytes;
  };
  struct Truncate {
    int64_t size;
  };
  std::vector<std::variant<Write, Truncate>> pending;

  void apply() {
    for (const auto& op : pending) {
      if (auto* w = std::get_if<Write>(&op)) {
        size_t end = static_cast<size_t>(w->offset) + w->bytes.size();
        if (durable.size() < end) durable.resize(end, '\0');
        std::memcpy(durable.data() + w->offset, w->bytes.data(), w->bytes.size());
      } else {
        durable.resize(static_cast<size_t>(std::get<Truncate>(op).size));
      }
    }
    pending.clear();
  }
};

std::mutex mu;
std::map<std::string, Image>& images() {
  static std::map<std::string, Image> m;
  return m;
}
std::atomic<uint64_t> syncs{0};
bool keep = true;
sqlite3_vfs* base = nullptr;

struct File {
  sqlite3_file f;  // must come first: SQLite sees this
  sqlite3_file* real;
  const std::string* path;  // tracked file, or nullptr (shared memory, temp files)
};

sqlite3_file* realOf(sqlite3_file* f) { return reinterpret_cast<File*>(f)->real; }

int xClose(sqlite3_file* f) {
  int rc = realOf(f)->pMethods->xClose(realOf(f));
  sqlite3_free(realOf(f));
  return rc;
}
int xRead(sqlite3_file* f, void* p, int n, sqlite3_int64 off) {
  return realOf(f)->pMethods->xRead(realOf(f), p, n, off);
}
int xWrite(sqlite3_file* f, const void* p, int n, sqlite3_int64 off) {
  File* file = reinterpret_cast<File*>(f);
  if (file->path && keep) {
    std::lock_guard lock(mu);
    images()[*file->path].pending.push_back(
        Image::Write{off, std::string(static_cast<const char*>(p), static_cast<size_t>(n))});
  }
  return file->real->pMethods->xWrite(file->real, p, n, off);
}
int xTruncate(sqlite3_file* f, sqlite3_int64 size) {
  File* file = reinterpret_cast<File*>(f);
  if (file->path && keep) {
    std::lock_guard lock(mu);
    images()[*file->path].pending.push_back(Image::Truncate{size});
  }
  return file->real->pMethods->xTruncate(file->real, size);
}
int xSync(sqlite3_file* f, int flags) {
  File* file = reinterpret_cast<File*>(f);
  int rc = file->real->pMethods->xSync(file->real, flags);
  if (file->path && rc == SQLITE_OK) {
    ++syncs;
    if (!keep) return rc;
    // A sync makes durable everything written to the file before it, by any handle.
    std::lock_guard lock(mu);
    images()[*file->path].apply();
  }
  return rc;
}
int xFileSize(sqlite3_file* f, sqlite3_int64* size) {
  return realOf(f)->pMethods->xFileSize(realOf(f), size);
}
int xLock(sqlite3_file* f, int l) { return realOf(f)->pMethods->xLock(realOf(f), l); }
int xUnlock(sqlite3_file* f, int l) { return realOf(f)->pMethods->xUnlock(realOf(f), l); }
int xCheckReservedLock(sqlite3_file* f, int* out) {
  return realOf(f)->pMethods->xCheckReservedLock(realOf(f), out);
}
int xFileControl(sqlite3_file* f, int op, void* arg) {
  return realOf(f)->pMethods->xFileControl(realOf(f), op, arg);
}
int xSectorSize(sqlite3_file* f) { return realOf(f)->pMethods->xSectorSize(realOf(f)); }
int xDeviceCharacteristics(sqlite3_file* f) {
  // Only counting, the file is what it is below; keeping images, not claiming powersafe
  // overwrite or atomic writes keeps SQLite at its most careful.
  if (!keep) return realOf(f)->pMethods->xDeviceCharacteristics(realOf(f));
  return realOf(f)->pMethods->xDeviceCharacteristics(realOf(f)) &
         ~(SQLITE_IOCAP_POWERSAFE_OVERWRITE | SQLITE_IOCAP_ATOMIC | SQLITE_IOCAP_SEQUENTIAL);
}
int xShmMap(sqlite3_file* f, int pg, int sz, int extend, void volatile** p) {
  return realOf(f)->pMethods->xShmMap(realOf(f), pg, sz, extend, p);
}
int xShmLock(sqlite3_file* f, int off, int n, int flags) {
  return realOf(f)->pMethods->xShmLock(realOf(f), off, n, flags);
}
void xShmBarrier(sqlite3_file* f) { realOf(f)->pMethods->xShmBarrier(realOf(f)); }
int xShmUnmap(sqlite3_file* f, int del) { return realOf(f)->pMethods->xShmUnmap(realOf(f), del); }
int xFetch(sqlite3_file* f, sqlite3_int64 off, int n, void** p) {
  return realOf(f)->pMethods->xFetch(realOf(f), off, n, p);
}
int xUnfetch(sqlite3_file* f, sqlite3_int64 off, void* p) {
  return realOf(f)->pMethods->xUnfetch(realOf(f), off, p);
}

const sqlite3_io_methods kMethods = {
    3,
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
    xUnfetch,
};

std::string readWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

int xOpen(sqlite3_vfs* vfs, sqlite3_filename name, sqlite3_file* f, int flags, int* out_flags) {
  File* file = reinterpret_cast<File*>(f);
  file->real = static_cast<sqlite3_file*>(sqlite3_malloc(base->szOsFile));
  file->path = nullptr;
  if (!file->real) return SQLITE_NOMEM;
  std::memset(file->real, 0, static_cast<size_t>(base->szOsFile));
  int rc = base->xOpen(base, name, file->real, flags, out_flags);
  if (rc != SQLITE_OK) {
    sqlite3_free(file->real);
    file->real = nullptr;
    f->pMethods = nullptr;
    return rc;
  }
  f->pMethods = &kMethods;
  if (name && (flags & (SQLITE_OPEN_MAIN_DB | SQLITE_OPEN_WAL))) {
    static const std::string untracked;
    if (!keep) {
      file->path = &untracked;
      return SQLITE_OK;
    }
    std::string path = std::filesystem::absolute(name).lexically_normal().string();
    std::lock_guard lock(mu);
    auto [it, fresh] = images().try_emplace(path);
    // What was on the disk before this process touched it counts as durable.
    if (fresh) it->second.durable = readWhole(path);
    file->path = &it->first;
  }
  (void)vfs;
  return SQLITE_OK;
}

int xDelete(sqlite3_vfs*, const char* name, int sync_dir) {
  {
    std::lock_guard lock(mu);
    auto it = images().find(std::filesystem::absolute(name).lexically_normal().string());
    // A deleted log is gone from the disk too (its directory entry is what SQLite syncs).
    if (it != images().end()) {
      it->second.pending.clear();
      it->second.durable.clear();
    }
  }
  return base->xDelete(base, name, sync_dir);
}
int xAccess(sqlite3_vfs*, const char* name, int flags, int* out) {
  return base->xAccess(base, name, flags, out);
}
int xFullPathname(sqlite3_vfs*, const char* name, int n, char* out) {
  return base->xFullPathname(base, name, n, out);
}
void* xDlOpen(sqlite3_vfs*, const char* name) { return base->xDlOpen(base, name); }
void xDlError(sqlite3_vfs*, int n, char* msg) { base->xDlError(base, n, msg); }
void (*xDlSym(sqlite3_vfs*, void* h, const char* sym))(void) { return base->xDlSym(base, h, sym); }
void xDlClose(sqlite3_vfs*, void* h) { base->xDlClose(base, h); }
int xRandomness(sqlite3_vfs*, int n, char* out) { return base->xRandomness(base, n, out); }
int xSleep(sqlite3_vfs*, int us) { return base->xSleep(base, us); }
int xCurrentTime(sqlite3_vfs*, double* t) { return base->xCurrentTime(base, t); }
int xGetLastError(sqlite3_vfs*, int n, char* out) { return base->xGetLastError(base, n, out); }
int xCurrentTimeInt64(sqlite3_vfs*, sqlite3_int64* t) { return base->xCurrentTimeInt64(base, t); }

}  // namespace

PowerCut& PowerCut::Install(bool keep_images) {
  static PowerCut* instance = [keep_images] {
    keep = keep_images;
    sqlite3_initialize();
    base = sqlite3_vfs_find(nullptr);
    static sqlite3_vfs vfs{};
    vfs.iVersion = 2;
    vfs.szOsFile = static_cast<int>(sizeof(File));
    vfs.mxPathname = base->mxPathname;
    vfs.zName = "power_cut";
    vfs.xOpen = xOpen;
    vfs.xDelete = xDelete;
    vfs.xAccess = xAccess;
    vfs.xFullPathname = xFullPathname;
    vfs.xDlOpen = xDlOpen;
    vfs.xDlError = xDlError;
    vfs.xDlSym = xDlSym;
    vfs.xDlClose = xDlClose;
    vfs.xRandomness = xRandomness;
    vfs.xSleep = xSleep;
    vfs.xCurrentTime = xCurrentTime;
    vfs.xGetLastError = xGetLastError;
    vfs.xCurrentTimeInt64 = xCurrentTimeInt64;
    sqlite3_vfs_register(&vfs, 1);
    return new PowerCut();
  }();
  return *instance;
}

uint64_t PowerCut::Syncs() const { return syncs.load(); }

void PowerCut::CutInto(const std::string& from, const std::string& to) const {
  namespace fs = std::filesystem;
  fs::create_directories(to);
  fs::path dir = fs::absolute(from).lexically_normal();
  std::lock_guard lock(mu);
  for (const auto& [path, image] : images()) {
    if (fs::path(path).parent_path() != dir) continue;
    std::ofstream out(fs::path(to) / fs::path(path).filename(), std::ios::binary | std::ios::trunc);
    out.write(image.durable.data(), static_cast<std::streamsize>(image.durable.size()));
  }
}

}  // namespace tillhop::testing

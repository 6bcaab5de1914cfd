// A file layer under SQLite that knows what a power cut would leave: it wraps the default VFS,
// passes every call through, and keeps for each database and log file the bytes as of its last
// sync (writes and truncations since then are what the disk cache would lose). It also counts
// syncs. Installed as the default VFS, it sees every connection opened after it, the server's
// included.
#pragma once
#include <cstdint>
#include <string>

namespace tillhop::testing {

class PowerCut {
 public:
  // The one instance, registered as the default VFS on first use. Without images it only
  // counts syncs (for the benchmarks, whose files are too large to keep twice).
  static PowerCut& Install(bool keep_images = true);

  // Syncs of database and log files since the process started.
  uint64_t Syncs() const;
  // Writes into `to` the files of directory `from` as a power cut now would leave them: each
  // database and log file opened since Install, with only what was synced (the shared-memory
  // index is left out: SQLite rebuilds it at the next open, as after a real cut).
  void CutInto(const std::string& from, const std::string& to) const;
};

}  // namespace tillhop::testing

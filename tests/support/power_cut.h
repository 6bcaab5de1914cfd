// A SQLite VFS for tests that simulates a power cut. It sits over the machine's default VFS,
// passes every call through and remembers, per file, the writes not yet synced (with the bytes
// they replaced). Armed at the n-th sync from now, that sync does not happen: the files are
// copied to an image directory as the disk would hold them after the power went (every unsynced
// write undone, or in the torn mode the last one half-written over its first sector), and from
// then on every write and sync fails, as a machine without power writes nothing more.
//
// Install() registers it as the default VFS; call it before the database opens. Only one cut
// is armed at a time in a process. Installed to count syncs only, it cannot cut.
#pragma once
#include <cstdint>
#include <string>

namespace tillhop::testing {

class PowerCut {
 public:
  enum class Mode {
    Clean,  // every write since the file's last sync is lost
    Torn,   // the same, but the last write of the file being synced reached half a sector
  };

  // What the shim keeps: every unsynced write (for a cut), or only the count of syncs (for the
  // benchmarks, whose writes are too many to keep).
  enum class Track { Writes, SyncsOnly };

  // Registers the shim as the default VFS (once per process; later calls do nothing).
  static void Install(Track track = Track::Writes);
  // Cuts at the n-th sync (1-based) from now and writes the image into image_dir.
  static void Arm(int nth_sync, Mode mode, const std::string& image_dir);
  // Cuts the power now, between syncs (after the last answer of a run, say).
  static void CutNow(Mode mode, const std::string& image_dir);
  // Back to passing everything through (the cut, if any, stays in its image).
  static void Disarm();
  // Whether the armed cut happened.
  static bool Fired();
  // Syncs seen since the last Arm.
  static int Syncs();
  // Bytes written to any file since Install.
  static int64_t Written();
};

}  // namespace tillhop::testing

// Time-zone rules read from compiled zone files (the TZif form of the tz database). The Windows
// build carries the zones the shop can choose from (Debian's tzdata, the same files the Linux C
// library reads) and computes local time with this reader, since the Windows C runtime knows no
// zone names; the Linux build keeps the C library and uses this only in tests.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tillhop::zone {

struct Offset {
  int32_t seconds = 0;  // east of UTC
  bool dst = false;
};

class Zone {
 public:
  // nullopt when the bytes are not a TZif file this reader understands.
  static std::optional<Zone> Parse(std::string_view tzif);
  // A zone at a fixed offset (UTC and the Windows zones that have no embedded rules).
  static Zone Fixed(int32_t seconds);

  // The offset in force at the Unix second `utc`.
  Offset At(int64_t utc) const;
  // The Unix second showing wall-clock `local` (seconds since 1970-01-01 00:00 local). In a gap
  // (clocks put forward) the offset before it is used; in an overlap, the earlier instant.
  int64_t FromLocal(int64_t local) const;

 private:
  struct Rule {  // one change of a POSIX TZ footer: month, week (5 = last), weekday, time
    int month = 0, week = 0, weekday = 0;
    int32_t time = 7200;
  };
  struct Footer {
    bool present = false;
    Offset std_off, dst_off;
    bool has_dst = false;
    Rule start, end;
  };
  static bool parseFooter(std::string_view text, Footer& out);
  Offset footerAt(int64_t utc) const;

  std::vector<int64_t> transitions_;
  std::vector<uint8_t> index_;
  std::vector<Offset> types_;
  Footer footer_;
};

#ifdef _WIN32
// The machine's zone: TZ when it names a carried zone, else the Windows zone setting mapped to
// its tz name, else the Windows zone's current offset.
const Zone& MachineZone();
#endif

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d);
void CivilFromDays(int64_t days, int64_t& y, unsigned& m, unsigned& d);

}  // namespace tillhop::zone

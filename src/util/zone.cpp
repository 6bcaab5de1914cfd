/*
 * Converts between Unix seconds and local time using compiled zone data (TZif). Zone::Parse loads
 * the transitions, their offset types and the POSIX TZ footer; At finds the offset for an instant,
 * from the transitions before the last one and from the footer's rules after it. FromLocal goes
 * the other way by trying offsets and checking them with At. On Windows MachineZone picks the zone
 * by TZ or the system setting and keeps it for later calls.
 */
#include "util/zone.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstdlib>
#include <map>
#include <mutex>

#include "util/embedded.h"
#endif

namespace tillhop::zone {

// Counts days from 1970-01-01 in years that start in March, so that the leap day comes last in its
// year and needs no special case. An era is 400 years, or 146097 days. For 1970-01-01, y becomes
// 1969, era 4, yoe 369, doy 306 and doe 135080; 4 * 146097 + 135080 - 719468 is 0.
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// The inverse of DaysFromCivil. Day 0 gives era 4, doe 135080, yoe 369, doy 306 and mp 10, which
// is January 1; the year then goes from 1969 to 1970, as January and February end the March year
// before.
void CivilFromDays(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y += m <= 2;
}

namespace {

// Rounds down, where / rounds toward zero: second -1 must fall on day -1, not on day 0.
int64_t floorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

int64_t readBE(const uint8_t* p, int bytes) {
  uint64_t v = 0;
  for (int i = 0; i < bytes; ++i) v = v << 8 | p[i];
  // Going through int32_t extends the sign: FF FF FF FF must read as -1, not 4294967295.
  if (bytes == 4) return static_cast<int32_t>(static_cast<uint32_t>(v));
  return static_cast<int64_t>(v);
}

// POSIX TZ text reading: names (letters, or <...>), offsets and times [+-]hh[:mm[:ss]].
struct Cursor {
  std::string_view s;
  size_t i = 0;
  bool end() const { return i >= s.size(); }
  char peek() const { return end() ? '\0' : s[i]; }
  bool name() {
    if (peek() == '<') {
      size_t close = s.find('>', i);
      if (close == std::string_view::npos) return false;
      i = close + 1;
      return true;
    }
    size_t start = i;
    while (!end() && std::isalpha(static_cast<unsigned char>(s[i]))) ++i;
    return i - start >= 3;
  }
  bool number(int& out) {
    size_t start = i;
    out = 0;
    while (!end() && std::isdigit(static_cast<unsigned char>(s[i])))
      out = out * 10 + (s[i++] - '0');
    return i > start;
  }
  bool hms(int32_t& out) {
    int sign = 1;
    if (peek() == '+' || peek() == '-') sign = s[i++] == '-' ? -1 : 1;
    int h = 0, m = 0, sec = 0;
    if (!number(h)) return false;
    if (peek() == ':') {
      ++i;
      if (!number(m)) return false;
      if (peek() == ':') {
        ++i;
        if (!number(sec)) return false;
      }
    }
    out = sign * (h * 3600 + m * 60 + sec);
    return true;
  }
};

// The Unix second of a rule's change in year y, the rule's time read as local time in `off`.
int64_t ruleInstant(int64_t y, int month, int week, int weekday, int32_t time, int32_t off) {
  int64_t first = DaysFromCivil(y, month, 1);
  int wd_first = static_cast<int>((first % 7 + 11) % 7);  // 1970-01-01 was a Thursday (4)
  // Week 5 means the last such weekday. For the last Sunday of October 2024, the 1st is a Tuesday,
  // so day is 1 + 5 + 28 = 34, which the loop brings back to 27.
  int day = 1 + (weekday - wd_first + 7) % 7 + (week - 1) * 7;
  int64_t next = month == 12 ? DaysFromCivil(y + 1, 1, 1) : DaysFromCivil(y, month + 1, 1);
  int days_in_month = static_cast<int>(next - first);
  while (day > days_in_month) day -= 7;
  return (first + day - 1) * 86400 + time - off;
}

}  // namespace

bool Zone::parseFooter(std::string_view text, Footer& f) {
  Cursor c{text};
  int32_t std_west = 0;
  if (!c.name() || !c.hms(std_west)) return false;
  // POSIX counts offsets west of Greenwich as positive, hence the change of sign: "CST-8" gives
  // std_west -28800 and std_off 28800.
  f.std_off = {-std_west, false};
  f.present = true;
  if (c.end()) return true;
  if (!c.name()) return false;
  f.has_dst = true;
  f.dst_off = {f.std_off.seconds + 3600, true};
  if (c.peek() != ',' && !c.end()) {
    int32_t dst_west = 0;
    if (!c.hms(dst_west)) return false;
    f.dst_off.seconds = -dst_west;
  }
  auto rule = [&](Rule& r) {
    if (c.peek() != ',') return false;
    ++c.i;
    if (c.peek() != 'M') return false;  // only the month-week-day form occurs in current data
    ++c.i;
    if (!c.number(r.month) || c.peek() != '.') return false;
    ++c.i;
    if (!c.number(r.week) || c.peek() != '.') return false;
    ++c.i;
    if (!c.number(r.weekday)) return false;
    if (c.peek() == '/') {
      ++c.i;
      if (!c.hms(r.time)) return false;
    }
    return r.month >= 1 && r.month <= 12 && r.week >= 1 && r.week <= 5 && r.weekday <= 6;
  };
  if (c.end()) {  // a zone with DST but no rules: the US rules, as POSIX says
    f.start = {3, 2, 0, 7200};
    f.end = {11, 1, 0, 7200};
    return true;
  }
  return rule(f.start) && rule(f.end) && c.end();
}

std::optional<Zone> Zone::Parse(std::string_view data) {
  const auto* p = reinterpret_cast<const uint8_t*>(data.data());
  auto header = [&](size_t at, int64_t counts[6]) {
    if (data.size() < at + 44 || std::memcmp(p + at, "TZif", 4) != 0) return false;
    for (size_t k = 0; k < 6; ++k) counts[k] = readBE(p + at + 20 + 4 * k, 4);
    return true;
  };
  // Counts: isutcnt, isstdcnt, leapcnt, timecnt, typecnt, charcnt.
  int64_t n[6];
  if (!header(0, n)) return std::nullopt;
  char version = static_cast<char>(p[4]);
  auto blockSize = [](const int64_t c[6], int tbytes) {
    return c[3] * tbytes + c[3] + c[4] * 6 + c[5] + c[2] * (tbytes + 4) + c[1] + c[0];
  };
  size_t at = 44;
  int tbytes = 4;
  if (version >= '2') {
    // From version 2 on, the file repeats its data with 64-bit times; the 32-bit block is stepped
    // over and the counts are read anew from the second header.
    at += static_cast<size_t>(blockSize(n, 4));
    if (!header(at, n)) return std::nullopt;
    at += 44;
    tbytes = 8;
  }
  for (int64_t v : n) {
    if (v < 0 || v > 100000) return std::nullopt;
  }
  // At least one type must exist, since At falls back on types_.front(); the size check comes
  // before the reads of the block below.
  if (n[4] < 1 || data.size() < at + static_cast<size_t>(blockSize(n, tbytes))) return std::nullopt;
  Zone z;
  for (int64_t k = 0; k < n[3]; ++k) z.transitions_.push_back(readBE(p + at + k * tbytes, tbytes));
  at += n[3] * tbytes;
  for (int64_t k = 0; k < n[3]; ++k) {
    // At uses these values to index types_ without a check, so each must be below the type count.
    if (p[at + k] >= n[4]) return std::nullopt;
    z.index_.push_back(p[at + k]);
  }
  at += n[3];
  for (int64_t k = 0; k < n[4]; ++k) {
    const uint8_t* t = p + at + k * 6;
    z.types_.push_back({static_cast<int32_t>(readBE(t, 4)), t[4] != 0});
  }
  // Steps over the abbreviations, leap seconds and standard/UT indicators, none of which is used,
  // to reach the footer.
  at += n[4] * 6 + n[5] + n[2] * (tbytes + 4) + n[1] + n[0];
  if (version >= '2' && at < data.size() && p[at] == '\n') {
    size_t close = data.find('\n', at + 1);
    if (close != std::string_view::npos && close > at + 1) {
      if (!parseFooter(data.substr(at + 1, close - at - 1), z.footer_)) return std::nullopt;
    }
  }
  return z;
}

Zone Zone::Fixed(int32_t seconds) {
  Zone z;
  z.types_.push_back({seconds, false});
  return z;
}

Offset Zone::footerAt(int64_t utc) const {
  if (!footer_.has_dst) return footer_.std_off;
  int64_t y = 0;
  unsigned m = 0, d = 0;
  CivilFromDays(floorDiv(utc + footer_.std_off.seconds, 86400), y, m, d);
  // The start's time is read in standard time, the end's in daylight time.
  int64_t start = ruleInstant(y, footer_.start.month, footer_.start.week, footer_.start.weekday,
                              footer_.start.time, footer_.std_off.seconds);
  int64_t end = ruleInstant(y, footer_.end.month, footer_.end.week, footer_.end.weekday,
                            footer_.end.time, footer_.dst_off.seconds);
  // Where start comes after end, as in Sydney (October to April), daylight time spans New Year, so
  // it is off only from end up to start.
  bool in_dst = start < end ? (utc >= start && utc < end) : !(utc >= end && utc < start);
  return in_dst ? footer_.dst_off : footer_.std_off;
}

Offset Zone::At(int64_t utc) const {
  // An instant equal to the last transition already goes by the footer; without a footer, the last
  // transition's type stays in force.
  if (transitions_.empty() || utc >= transitions_.back()) {
    if (footer_.present && (transitions_.empty() || utc >= transitions_.back())) {
      return footerAt(utc);
    }
    if (transitions_.empty()) return types_.front();
    return types_[index_.back()];
  }
  auto it = std::upper_bound(transitions_.begin(), transitions_.end(), utc);
  if (it == transitions_.begin()) {
    // Before the first change: the first standard-time type, as the file format says.
    for (const Offset& t : types_) {
      if (!t.dst) return t;
    }
    return types_.front();
  }
  // upper_bound found the first change after utc, so the one before it is in force, also when utc
  // equals it.
  return types_[index_[static_cast<size_t>(it - transitions_.begin() - 1)]];
}

// Tries an offset by subtracting it and asking At whether it holds at the result. In New York,
// 01:30 on 2024-11-03 happens twice, at 05:30 and 06:30 UTC, and the first is returned. 02:30 on
// 2024-03-10 never happens: neither offset checks out, so the earlier one, -18000, gives 07:30
// UTC, which reads 03:30 on the clock.
int64_t Zone::FromLocal(int64_t local) const {
  // The offsets in force a day either side bound every candidate.
  int32_t before = At(local - 86400).seconds;
  int32_t after = At(local + 86400).seconds;
  for (int32_t off : {before, after}) {
    int64_t t = local - off;
    if (At(t).seconds == off) {
      // Of two valid readings (an overlap), the earlier instant.
      int32_t other = off == before ? after : before;
      int64_t t2 = local - other;
      if (other != off && At(t2).seconds == other) return std::min(t, t2);
      return t;
    }
  }
  return local - before;  // a gap: read with the offset before it
}

#ifdef _WIN32
namespace {

// The Windows zone names of the zones the shop can choose from.
constexpr std::pair<std::wstring_view, std::string_view> kWindowsNames[] = {
    {L"China Standard Time", "Asia/Shanghai"},
    {L"Taipei Standard Time", "Asia/Taipei"},
    {L"Singapore Standard Time", "Asia/Singapore"},
    {L"SE Asia Standard Time", "Asia/Bangkok"},
    {L"Tokyo Standard Time", "Asia/Tokyo"},
    {L"Korea Standard Time", "Asia/Seoul"},
    {L"Arabian Standard Time", "Asia/Dubai"},
    {L"GMT Standard Time", "Europe/London"},
    {L"Romance Standard Time", "Europe/Paris"},
    {L"W. Europe Standard Time", "Europe/Berlin"},
    {L"Eastern Standard Time", "America/New_York"},
    {L"Central Standard Time", "America/Chicago"},
    {L"Pacific Standard Time", "America/Los_Angeles"},
    {L"AUS Eastern Standard Time", "Australia/Sydney"},
    {L"UTC", "UTC"},
};

std::optional<Zone> carried(std::string_view name) {
  if (name.starts_with(':')) name.remove_prefix(1);
  auto file = embedded::Find(embedded::ZoneFiles(), name);
  if (!file) return std::nullopt;
  return Zone::Parse(*file);
}

Zone windowsZone() {
  DYNAMIC_TIME_ZONE_INFORMATION info{};
  DWORD kind = GetDynamicTimeZoneInformation(&info);
  std::wstring_view key(info.TimeZoneKeyName);
  for (const auto& [win, tz] : kWindowsNames) {
    if (key == win) {
      if (auto z = carried(tz)) return *z;
    }
  }
  // The Windows bias is UTC minus local time in minutes, so -480 gives 28800 seconds. The result
  // is the offset in force now and knows no later changes.
  LONG bias = info.Bias;
  if (kind == TIME_ZONE_ID_DAYLIGHT)
    bias += info.DaylightBias;
  else if (kind == TIME_ZONE_ID_STANDARD)
    bias += info.StandardBias;
  return Zone::Fixed(-bias * 60);
}

}  // namespace

const Zone& MachineZone() {
  // Read again when TZ changes (the C library re-reads it too); zones once read are kept.
  static std::mutex mu;
  static std::map<std::string, Zone> zones;
  const char* tz = std::getenv("TZ");
  std::string key = tz ? tz : "";
  std::lock_guard lock(mu);
  auto it = zones.find(key);
  if (it == zones.end()) {
    std::optional<Zone> z = key.empty() ? std::nullopt : carried(key);
    // A TZ name that is not carried gets the Windows zone, kept under that name. References into a
    // std::map stay valid as entries are added, and none is erased here, so the caller may hold
    // the result after the lock is released.
    it = zones.emplace(key, z ? *z : windowsZone()).first;
  }
  return it->second;
}
#endif

}  // namespace tillhop::zone

#include "util/clock.h"

#include <cstdio>
#include <ctime>
#include <memory>
#include <mutex>

#include "util/zone.h"

#ifdef _WIN32
#include <sqlite3.h>
#endif

namespace tillhop {

Clock SystemClock() {
  return [] { return std::chrono::system_clock::now(); };
}

struct FixedClock::State {
  std::mutex mu;
  TimePoint t;
};

FixedClock::FixedClock(TimePoint t) : state_(std::make_shared<State>()) { state_->t = t; }

Clock FixedClock::clock() const {
  auto s = state_;
  return [s] {
    std::lock_guard lock(s->mu);
    return s->t;
  };
}

void FixedClock::Set(TimePoint t) {
  std::lock_guard lock(state_->mu);
  state_->t = t;
}

void FixedClock::Advance(std::chrono::milliseconds d) {
  std::lock_guard lock(state_->mu);
  state_->t += d;
}

TimePoint FixedClock::Now() const {
  std::lock_guard lock(state_->mu);
  return state_->t;
}

namespace {

// The broken-down local time of an instant and its offset east of UTC, in seconds.
struct LocalParts {
  std::tm tm{};
  long offset = 0;
};

#ifdef _WIN32
// The Windows C runtime knows no zone names, so local time comes from the carried zone rules.
std::tm civilTm(int64_t local) {
  int64_t days = local / 86400 - (local % 86400 < 0);
  int64_t secs = local - days * 86400;
  int64_t y = 0;
  unsigned m = 0, d = 0;
  zone::CivilFromDays(days, y, m, d);
  std::tm tm{};
  tm.tm_year = static_cast<int>(y - 1900);
  tm.tm_mon = static_cast<int>(m) - 1;
  tm.tm_mday = static_cast<int>(d);
  tm.tm_hour = static_cast<int>(secs / 3600);
  tm.tm_min = static_cast<int>(secs / 60 % 60);
  tm.tm_sec = static_cast<int>(secs % 60);
  tm.tm_wday = static_cast<int>((days % 7 + 11) % 7);
  tm.tm_yday = static_cast<int>(days - zone::DaysFromCivil(y, 1, 1));
  return tm;
}

LocalParts localParts(std::time_t tt) {
  zone::Offset off = zone::MachineZone().At(tt);
  LocalParts p;
  p.tm = civilTm(static_cast<int64_t>(tt) + off.seconds);
  p.tm.tm_isdst = off.dst ? 1 : 0;
  p.offset = off.seconds;
  return p;
}

std::time_t fromLocal(const std::tm& tm) {
  int64_t days = zone::DaysFromCivil(tm.tm_year + 1900LL, tm.tm_mon + 1, 1) + tm.tm_mday - 1;
  int64_t local = days * 86400 + tm.tm_hour * 3600LL + tm.tm_min * 60LL + tm.tm_sec;
  return static_cast<std::time_t>(zone::MachineZone().FromLocal(local));
}

// SQLite's 'localtime' modifier asks the C runtime too; it is given the same rules.
int sqliteLocaltime(const void* t, void* out) {
  *static_cast<std::tm*>(out) = localParts(*static_cast<const std::time_t*>(t)).tm;
  return 0;
}
const bool sqlite_localtime_installed =
    sqlite3_test_control(SQLITE_TESTCTRL_LOCALTIME_FAULT, 2, sqliteLocaltime) == SQLITE_OK;
#else
LocalParts localParts(std::time_t tt) {
  LocalParts p;
  localtime_r(&tt, &p.tm);
  p.offset = p.tm.tm_gmtoff;
  return p;
}

std::time_t fromLocal(std::tm tm) {
  tm.tm_isdst = -1;
  return std::mktime(&tm);
}
#endif

std::tm localTm(TimePoint t) { return localParts(std::chrono::system_clock::to_time_t(t)).tm; }

std::string format(TimePoint t, const char* fmt) {
  std::tm tm = localTm(t);
  char buf[64];
  size_t n = std::strftime(buf, sizeof buf, fmt, &tm);
  return std::string(buf, n);
}

}  // namespace

TimePoint LocalTime(int year, int month, int day, int hour, int minute, int second) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  return std::chrono::system_clock::from_time_t(fromLocal(tm));
}

std::string LocalFormat(TimePoint t, const char* fmt) { return format(t, fmt); }
std::string LocalTimestamp(TimePoint t) { return format(t, "%Y-%m-%d %H:%M:%S"); }
std::string LocalDate(TimePoint t) { return format(t, "%Y-%m-%d"); }
std::string LocalHourMinute(TimePoint t) { return format(t, "%H:%M"); }

std::string Rfc3339Millis(TimePoint t) {
  LocalParts parts = localParts(std::chrono::system_clock::to_time_t(t));
  const std::tm& tm = parts.tm;
  char date[32];
  std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &tm);
  auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count() % 1000;
  if (ms < 0) ms += 1000;
  long off = parts.offset / 60;
  char zone[32];
  if (off == 0) {
    std::snprintf(zone, sizeof zone, "Z");
  } else {
    char sign = off < 0 ? '-' : '+';
    if (off < 0) off = -off;
    std::snprintf(zone, sizeof zone, "%c%02ld:%02ld", sign, off / 60, off % 60);
  }
  char out[96];
  std::snprintf(out, sizeof out, "%s.%03d%s", date, static_cast<int>(ms), zone);
  return out;
}

int64_t UnixMillis(TimePoint t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

std::string BizDate(TimePoint t) {
  std::tm tm = localTm(t);
  int64_t y = tm.tm_year + 1900;
  unsigned m = static_cast<unsigned>(tm.tm_mon + 1), d = static_cast<unsigned>(tm.tm_mday);
  // Before 04:00 the business day is still the previous calendar day.
  if (tm.tm_hour < 4) zone::CivilFromDays(zone::DaysFromCivil(y, m, d) - 1, y, m, d);
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d%02u%02u", static_cast<int>(y), m, d);
  return buf;
}

}  // namespace tillhop

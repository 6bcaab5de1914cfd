/*
 * Supplies the system clock, a settable clock behind the same callable type, and the conversions
 * from a time point to text. The text functions, except for the zone suffix, go through localTm
 * and strftime, so they follow the process's local time zone. BizDate differs from LocalDate in
 * starting its day at 04:00.
 */
#include "util/clock.h"

#include <ctime>
#include <memory>
#include <mutex>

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
  // The callable shares ownership of the state: it sees later Set and Advance calls and stays
  // usable after the FixedClock is gone.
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

std::tm localTm(TimePoint t) {
  std::time_t tt = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  localtime_r(&tt, &tm);
  return tm;
}

std::string format(TimePoint t, const char* fmt) {
  std::tm tm = localTm(t);
  char buf[64];
  // strftime returns 0 when the text does not fit, which gives an empty string here.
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
  // A negative value lets mktime work out whether daylight saving applies on that date.
  tm.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(std::mktime(&tm));
}

std::string LocalTimestamp(TimePoint t) { return format(t, "%Y-%m-%d %H:%M:%S"); }
std::string LocalDate(TimePoint t) { return format(t, "%Y-%m-%d"); }
std::string LocalHourMinute(TimePoint t) { return format(t, "%H:%M"); }

std::string Rfc3339Millis(TimePoint t) {
  std::tm tm = localTm(t);
  char date[32];
  std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &tm);
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count() %
            1000;
  // The remainder keeps the sign of the count: -250 becomes 750, so three digits always suffice.
  if (ms < 0) ms += 1000;
  // Seconds to minutes: 28800 gives 480 and prints "+08:00"; -12600 gives -210 and prints
  // "-03:30".
  long off = tm.tm_gmtoff / 60;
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
  // 03:59 on 1 March still counts as the last day of February; 04:00 is already 1 March.
  if (tm.tm_hour < 4) {
    // Step back to the previous calendar day; mktime normalises day 0.
    tm.tm_mday -= 1;
    // Noon keeps clear of daylight saving shifts around midnight, which could otherwise move the
    // result to another date.
    tm.tm_hour = 12;
    tm.tm_isdst = -1;
    std::mktime(&tm);
  }
  char buf[16];
  std::strftime(buf, sizeof buf, "%Y%m%d", &tm);
  return buf;
}

}  // namespace tillhop

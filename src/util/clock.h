// Time helpers. Services take a Clock so tests can stand at any instant (03:59:59 included).
// Local time is the machine's zone.
#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace tillhop {

using TimePoint = std::chrono::system_clock::time_point;
using Clock = std::function<TimePoint()>;

Clock SystemClock();
// A clock standing still at `t` until moved; tests share it by copying the returned Clock.
struct FixedClock {
  explicit FixedClock(TimePoint t);
  Clock clock() const;
  void Set(TimePoint t);
  void Advance(std::chrono::milliseconds d);
  TimePoint Now() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// Local wall-clock instant (machine zone) for Y-M-D h:m:s.
TimePoint LocalTime(int year, int month, int day, int hour = 0, int minute = 0, int second = 0);
// "YYYY-MM-DD HH:MM:SS" in local time.
std::string LocalTimestamp(TimePoint t);
// "YYYY-MM-DD" in local time.
std::string LocalDate(TimePoint t);
// "HH:MM" in local time.
std::string LocalHourMinute(TimePoint t);
// RFC 3339 local time with milliseconds and zone offset, e.g. 2026-12-20T03:10:00.123+08:00.
std::string Rfc3339Millis(TimePoint t);
int64_t UnixMillis(TimePoint t);
// Business date YYYYMMDD: the local date, one day earlier before 04:00.
std::string BizDate(TimePoint t);

}  // namespace tillhop

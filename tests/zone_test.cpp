// Local time on both builds: the zone reader against the C library, and the clock helpers (and
// SQLite's 'localtime') across daylight-saving changes and the 04:00 business-date boundary.
#include "util/zone.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "store/db.h"
#include "support/test_server.h"
#include "util/clock.h"

namespace tillhop {
namespace {

const std::vector<std::string> kZones = {
    "Asia/Shanghai",       "Asia/Hong_Kong",   "Asia/Macau",
    "Asia/Taipei",         "Asia/Singapore",   "Asia/Kuala_Lumpur",
    "Asia/Bangkok",        "Asia/Tokyo",       "Asia/Seoul",
    "Asia/Dubai",          "Europe/London",    "Europe/Paris",
    "Europe/Berlin",       "America/New_York", "America/Chicago",
    "America/Los_Angeles", "Australia/Sydney", "UTC"};

void setTZ(const std::string& tz) {
#ifdef _WIN32
  _putenv_s("TZ", tz.c_str());
#else
  setenv("TZ", tz.c_str(), 1);
#endif
  tzset();
}

// Restores the zone the test runner set (Asia/Shanghai) after each test.
class ZoneTest : public ::testing::Test {
 protected:
  void TearDown() override { setTZ(saved_); }
  std::string saved_ = std::getenv("TZ") ? std::getenv("TZ") : "Asia/Shanghai";
};

TimePoint utc(int y, unsigned m, unsigned d, int h, int mi, int s) {
  int64_t days = zone::DaysFromCivil(y, m, d);
  return TimePoint(std::chrono::seconds(days * 86400 + h * 3600 + mi * 60 + s));
}

#ifndef _WIN32
// The reader gives the C library's offsets for every offered zone, every few hours from 1970 to
// 2060 and one second either side of each change the C library shows.
TEST_F(ZoneTest, ReaderAgreesWithTheCLibrary) {
  for (const std::string& name : kZones) {
    std::ifstream in("/usr/share/zoneinfo/" + name, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    auto z = zone::Zone::Parse(ss.str());
    ASSERT_TRUE(z) << name;
    setTZ(name);
    int mismatches = 0;
    long prev = 0;
    for (int64_t t = 0; t < 2840140800 && mismatches < 3; t += 4 * 3600 + 37) {
      std::time_t tt = t;
      std::tm tm{};
      localtime_r(&tt, &tm);
      if (tm.tm_gmtoff != prev) {
        // A change lies within the last step: find it and check both sides of it.
        int64_t lo = t - 4 * 3600 - 37, hi = t;
        while (hi - lo > 1) {
          int64_t mid = (lo + hi) / 2;
          std::time_t m = mid;
          std::tm mt{};
          localtime_r(&m, &mt);
          (mt.tm_gmtoff == prev ? lo : hi) = mid;
        }
        for (int64_t u : {lo, hi}) {
          std::time_t ut = u;
          std::tm ut_tm{};
          localtime_r(&ut, &ut_tm);
          if (z->At(u).seconds != ut_tm.tm_gmtoff) {
            ADD_FAILURE() << name << " at " << u << ": " << z->At(u).seconds << " vs "
                          << ut_tm.tm_gmtoff;
            ++mismatches;
          }
        }
        prev = tm.tm_gmtoff;
      }
      if (z->At(t).seconds != tm.tm_gmtoff || z->At(t).dst != (tm.tm_isdst > 0)) {
        ADD_FAILURE() << name << " at " << t << ": " << z->At(t).seconds << " vs " << tm.tm_gmtoff;
        ++mismatches;
      }
    }
  }
}

TEST(ZoneReader, RefusesWhatIsNoZoneFile) {
  for (std::string bad : {std::string(), std::string("TZif"), std::string(60, 'x'),
                          std::string("TZif2") + std::string(50, '\0')}) {
    EXPECT_FALSE(zone::Zone::Parse(bad)) << bad.size();
  }
}
#endif

struct Case {
  const char* zone;
  TimePoint at;
  const char* local;    // LocalTimestamp
  const char* biz;      // BizDate
  const char* rfc3339;  // Rfc3339Millis
};

// The same answers on both builds: Linux through the C library, Windows through the carried
// zone files.
TEST_F(ZoneTest, LocalTimesAcrossChangesAndTheBusinessDateBoundary) {
  const Case cases[] = {
      {"Asia/Shanghai", utc(2026, 12, 19, 19, 59, 59), "2026-12-20 03:59:59", "20261219",
       "2026-12-20T03:59:59.000+08:00"},
      {"Asia/Shanghai", utc(2026, 12, 19, 20, 0, 0), "2026-12-20 04:00:00", "20261220",
       "2026-12-20T04:00:00.000+08:00"},
      // New year's night: the business day is still the old year until 04:00.
      {"Asia/Shanghai", utc(2026, 12, 31, 17, 30, 0), "2027-01-01 01:30:00", "20261231",
       "2027-01-01T01:30:00.000+08:00"},
      // New York springs forward at 02:00 on 8 March 2026.
      {"America/New_York", utc(2026, 3, 8, 6, 59, 59), "2026-03-08 01:59:59", "20260307",
       "2026-03-08T01:59:59.000-05:00"},
      {"America/New_York", utc(2026, 3, 8, 7, 0, 0), "2026-03-08 03:00:00", "20260307",
       "2026-03-08T03:00:00.000-04:00"},
      {"America/New_York", utc(2026, 3, 8, 7, 59, 59), "2026-03-08 03:59:59", "20260307",
       "2026-03-08T03:59:59.000-04:00"},
      {"America/New_York", utc(2026, 3, 8, 8, 0, 0), "2026-03-08 04:00:00", "20260308",
       "2026-03-08T04:00:00.000-04:00"},
      // ... and falls back at 02:00 on 1 November: 01:30 happens twice.
      {"America/New_York", utc(2026, 11, 1, 5, 30, 0), "2026-11-01 01:30:00", "20261031",
       "2026-11-01T01:30:00.000-04:00"},
      {"America/New_York", utc(2026, 11, 1, 6, 30, 0), "2026-11-01 01:30:00", "20261031",
       "2026-11-01T01:30:00.000-05:00"},
      {"America/New_York", utc(2026, 11, 1, 9, 0, 0), "2026-11-01 04:00:00", "20261101",
       "2026-11-01T04:00:00.000-05:00"},
      // Sydney (southern summer time) and London, far beyond the files' listed changes.
      {"Australia/Sydney", utc(2045, 1, 15, 17, 0, 0), "2045-01-16 04:00:00", "20450116",
       "2045-01-16T04:00:00.000+11:00"},
      {"Europe/London", utc(2045, 7, 1, 2, 59, 59), "2045-07-01 03:59:59", "20450630",
       "2045-07-01T03:59:59.000+01:00"},
      {"UTC", utc(2026, 6, 1, 3, 59, 59), "2026-06-01 03:59:59", "20260531",
       "2026-06-01T03:59:59.000Z"},
  };
  testing::TempDir dir;
  auto db = store::Db::Open(dir.str("pos.db"));
  ASSERT_TRUE(db) << db.error().text;
  for (const Case& c : cases) {
    setTZ(c.zone);
    SCOPED_TRACE(std::string(c.zone) + " " + c.local);
    EXPECT_EQ(LocalTimestamp(c.at), c.local);
    EXPECT_EQ(BizDate(c.at), c.biz);
    EXPECT_EQ(Rfc3339Millis(c.at), c.rfc3339);
    // SQLite's 'localtime' gives the same wall clock as the program's own helpers.
    auto row = (*db)->QueryRow("SELECT datetime(?, 'unixepoch', 'localtime')",
                               {static_cast<int64_t>(UnixMillis(c.at) / 1000)});
    ASSERT_TRUE(row && *row);
    EXPECT_EQ((**row).Text(0), c.local);
  }
}

TEST_F(ZoneTest, LocalTimeReadsWallClocksBack) {
  struct Back {
    const char* zone;
    int y, m, d, h, mi, s;
    TimePoint want;
  };
  const Back cases[] = {
      {"Asia/Shanghai", 2026, 12, 20, 4, 0, 0, utc(2026, 12, 19, 20, 0, 0)},
      {"America/New_York", 2026, 3, 8, 1, 59, 59, utc(2026, 3, 8, 6, 59, 59)},
      {"America/New_York", 2026, 3, 8, 3, 0, 0, utc(2026, 3, 8, 7, 0, 0)},
      {"America/New_York", 2026, 7, 4, 12, 0, 0, utc(2026, 7, 4, 16, 0, 0)},
      {"Australia/Sydney", 2026, 1, 1, 0, 0, 0, utc(2025, 12, 31, 13, 0, 0)},
  };
  for (const Back& c : cases) {
    setTZ(c.zone);
    EXPECT_EQ(UnixMillis(LocalTime(c.y, c.m, c.d, c.h, c.mi, c.s)), UnixMillis(c.want))
        << c.zone << " " << c.y << "-" << c.m << "-" << c.d << " " << c.h << ":" << c.mi;
  }
}

}  // namespace
}  // namespace tillhop

// The one conversion between yuan and fen, the printed amount and the percentage discount: the
// edges where a hand-written version goes wrong (negative amounts, halves, amounts near 2^63).
#include "util/money.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>

namespace tillhop {
namespace {

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

TEST(FenOf, RoundsTheProductHalfAwayFromZero) {
  const struct {
    double yuan;
    std::optional<int64_t> want;
  } cases[] = {
      {12.345, 1235},  // 1234.5 exactly as a double
      {0.005, 1},
      {1.005, 100},  // the product is 100.49999999999999
      {100, 10000},
      {0.004, 0},
      {0, 0},
      // Negative amounts mirror positive ones (adding 0.5 and truncating would give -99 and 0).
      {-1, -100},
      {-0.005, -1},
      {-12.345, -1235},
      {-0.004, 0},
      // The largest products that still fit, and the first that do not.
      {9.2e16, 9200000000000000000},
      {-9.2e16, -9200000000000000000},
      {0x1p63 / 100, std::nullopt},
      {-0x1p63 / 100, std::nullopt},
      {1e300, std::nullopt},
      {std::numeric_limits<double>::infinity(), std::nullopt},
      {-std::numeric_limits<double>::infinity(), std::nullopt},
      {std::nan(""), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(FenOf(c.yuan), c.want) << c.yuan;
}

TEST(FenText, IsExactForEveryAmount) {
  const struct {
    int64_t fen;
    const char* want;
  } cases[] = {
      {0, "0.00"},
      {5, "0.05"},
      {-5, "-0.05"},
      {1234, "12.34"},
      {-100, "-1.00"},
      {123450, "1234.50"},
      // Past 2^53 a detour through a double prints the wrong cent.
      {9007199254740993, "90071992547409.93"},
      {kMax, "92233720368547758.07"},
      {kMin, "-92233720368547758.08"},
  };
  for (const auto& c : cases) EXPECT_EQ(FenText(c.fen), c.want) << c.fen;
}

TEST(PercentOff, TruncatesWithoutOverflow) {
  const struct {
    int64_t fen;
    int64_t percent;
    int64_t want;
  } cases[] = {
      {1000, 10, 100},
      {999, 10, 99},  // 99.9 truncated
      {1, 99, 0},
      {-999, 10, -99},  // toward zero, as for positive amounts
      // Only 1..99 is a discount.
      {1000, 0, 0},
      {1000, 100, 0},
      {1000, 150, 0},
      {1000, -5, 0},
      // fen × percent overflows 64 bits; the quotient does not.
      {kMax, 99, 9131138316486228048},
      {kMin, 50, kMin / 2},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PercentOff(c.fen, c.percent), c.want) << c.fen << " × " << c.percent << "%";
  }
}

}  // namespace
}  // namespace tillhop

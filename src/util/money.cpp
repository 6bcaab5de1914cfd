#include "util/money.h"

#include <cmath>

namespace tillhop {

std::optional<int64_t> FenOf(double yuan) {
  double fen = std::round(yuan * 100);
  // 2^63 itself does not fit; NaN fails the comparison too.
  if (!(std::fabs(fen) < 0x1p63)) return std::nullopt;
  return static_cast<int64_t>(fen);
}

double YuanOf(int64_t fen) { return static_cast<double>(fen) / 100.0; }

std::string FenText(int64_t fen) {
  // The magnitude as unsigned, so INT64_MIN has one too.
  uint64_t mag = fen < 0 ? 0 - static_cast<uint64_t>(fen) : static_cast<uint64_t>(fen);
  std::string cents = std::to_string(mag % 100);
  if (cents.size() < 2) cents.insert(0, 1, '0');
  return (fen < 0 ? "-" : "") + std::to_string(mag / 100) + "." + cents;
}

int64_t PercentOff(int64_t fen, int64_t percent) {
  if (percent < 1 || percent > 99) return 0;
  // Below 100 % of a 64-bit amount, so the quotient fits again.
  return static_cast<int64_t>(static_cast<__int128>(fen) * percent / 100);
}

}  // namespace tillhop

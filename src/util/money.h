// Money is a signed 64-bit count of fen everywhere; yuan appear only at the JSON and CSV edges and
// on paper. These are the only crossings between the two, so every caller rounds, prints and
// discounts alike.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

namespace tillhop {

// Fen of a yuan amount: the binary product yuan × 100, rounded to the nearest fen with halves
// away from zero (12.345 → 1235, -0.005 → -1; 1.005 → 100, as the product is 100.4999…).
// nullopt when the amount is not finite or its fen do not fit 64 bits.
std::optional<int64_t> FenOf(double yuan);
// Yuan as a JSON number: fen ÷ 100 in floating point.
double YuanOf(int64_t fen);
// Fen as printed: exactly two decimals, worked out on the integer (1234 → "12.34",
// -5 → "-0.05"), so no amount is ever a cent off however large.
std::string FenText(int64_t fen);
// A percentage off an amount: fen × percent ÷ 100, truncated toward zero, without overflow;
// 0 unless percent lies in 1..99 (0 and 100 or more mean no discount).
int64_t PercentOff(int64_t fen, int64_t percent);

}  // namespace tillhop

// Text helpers shared by every module.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tillhop {

// Trims ASCII and Unicode white space from both ends.
std::string TrimSpace(std::string_view s);
// Number of Unicode code points in UTF-8 text (invalid bytes count one each).
size_t CodePoints(std::string_view s);
// First n code points of s.
std::string TruncateCodePoints(std::string_view s, size_t n);
std::string ToLower(std::string_view s);
bool StartsWith(std::string_view s, std::string_view prefix);
std::vector<std::string> Split(std::string_view s, char sep);
// Whole decimal integer with optional sign and nothing else ("12", "-3"); nullopt otherwise.
std::optional<int64_t> ParseInt(std::string_view s);
// Shortest decimal text that reads back as the same double (13, 12.5, 0.01).
std::string FormatShortest(double v);
// Lower-case hex of bytes.
std::string HexEncode(std::string_view bytes);

}  // namespace tillhop

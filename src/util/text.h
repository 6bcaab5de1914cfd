// Text helpers shared by every module.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tillhop {

// Decodes the UTF-8 sequence at s[i] (i < s.size()) into cp and returns its length. A byte that
// does not start a well-formed sequence (overlong, surrogate, beyond U+10FFFF, cut short) is
// one U+FFFD of length 1, so every byte of any text belongs to exactly one code point.
size_t DecodeRune(std::string_view s, size_t i, char32_t& cp);
// Trims ASCII and Unicode white space from both ends.
std::string TrimSpace(std::string_view s);
// Number of Unicode code points in UTF-8 text (as DecodeRune reads it: invalid bytes count one
// each).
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
// Host and port of "host:port" or "[v6host]:port", the way the standard host-port syntax reads
// them (brackets only around a whole host, one colon outside them); either part may be empty.
// nullopt when the text is not of that form.
std::optional<std::pair<std::string, std::string>> SplitHostPort(std::string_view s);
// Lower-case hex of bytes.
std::string HexEncode(std::string_view bytes);

}  // namespace tillhop

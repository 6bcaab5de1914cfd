/*
 * Cuts, measures, parses and formats text without using the locale. DecodeRune is the base of
 * TrimSpace, CodePoints and TruncateCodePoints: they step by the length it returns, which is at
 * least 1, so their loops end on malformed bytes too. ParseInt and SplitHostPort return nullopt
 * unless the whole input fits their form.
 */
#include "util/text.h"

#include <charconv>
#include <cstdio>

namespace tillhop {

namespace {

bool isSpace(char32_t cp) {
  switch (cp) {
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case ' ':
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return cp >= 0x2000 && cp <= 0x200A;
  }
}

}  // namespace

size_t DecodeRune(std::string_view s, size_t i, char32_t& cp) {
  auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = byte(i);
  cp = U'\uFFFD';
  if (c < 0x80) {
    cp = c;
    return 1;
  }
  // C0 and C1 could only start overlong forms, and F5 upward would pass U+10FFFF, so neither is
  // accepted as a first byte.
  size_t len = c >= 0xC2 && c <= 0xDF   ? 2
               : c >= 0xE0 && c <= 0xEF ? 3
               : c >= 0xF0 && c <= 0xF4 ? 4
                                        : 0;
  if (len == 0 || i + len > s.size()) return 1;
  // The mask keeps the payload bits of the first byte: for E4 B8 AD, 0xE4 & 0x0F gives 4, and the
  // loop then builds 0x138 and 0x4E2D.
  char32_t v = c & (0xFF >> (len + 1));
  for (size_t k = 1; k < len; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 1;
    v = (v << 6) | (byte(i + k) & 0x3F);
  }
  bool overlong = (len == 3 && v < 0x800) || (len == 4 && v < 0x10000);
  if (overlong || (v >= 0xD800 && v <= 0xDFFF) || v > 0x10FFFF) {
    cp = U'\uFFFD';
    return 1;
  }
  cp = v;
  return len;
}

std::string TrimSpace(std::string_view s) {
  size_t begin = 0;
  while (begin < s.size()) {
    char32_t cp;
    size_t n = DecodeRune(s, begin, cp);
    if (!isSpace(cp)) break;
    begin += n;
  }
  size_t end = s.size();
  while (end > begin) {
    // Walk back to the start of the last code point.
    size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(s[start]) >> 6) == 2) --start;
    char32_t cp;
    size_t n = DecodeRune(s, start, cp);
    // When the length does not reach end, the last bytes are malformed; they count as U+FFFD, not
    // as space, so trimming stops.
    if (start + n != end || !isSpace(cp)) break;
    end = start;
  }
  return std::string(s.substr(begin, end - begin));
}

size_t CodePoints(std::string_view s) {
  size_t n = 0;
  for (size_t i = 0; i < s.size();) {
    char32_t cp;
    i += DecodeRune(s, i, cp);
    ++n;
  }
  return n;
}

std::string TruncateCodePoints(std::string_view s, size_t n) {
  size_t i = 0;
  // i rests on a code point boundary after each step, so the cut never splits a well-formed
  // sequence.
  for (size_t k = 0; k < n && i < s.size(); ++k) {
    char32_t cp;
    i += DecodeRune(s, i, cp);
  }
  return std::string(s.substr(0, i));
}

// Only A to Z change; the bytes of multi-byte sequences are all 0x80 or above and pass through
// untouched.
std::string ToLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool StartsWith(std::string_view s, std::string_view prefix) { return s.starts_with(prefix); }

std::vector<std::string> Split(std::string_view s, char sep) {
  std::vector<std::string> out;
  size_t start = 0;
  while (true) {
    size_t pos = s.find(sep, start);
    if (pos == std::string_view::npos) {
      // The rest after the last separator is added even when empty: "a," split at the comma gives
      // "a" and "".
      out.emplace_back(s.substr(start));
      return out;
    }
    out.emplace_back(s.substr(start, pos - start));
    start = pos + 1;
  }
}

std::optional<int64_t> ParseInt(std::string_view s) {
  if (s.empty()) return std::nullopt;
  size_t i = 0;
  bool neg = false;
  if (s[0] == '+' || s[0] == '-') {
    neg = s[0] == '-';
    i = 1;
  }
  if (i == s.size()) return std::nullopt;
  uint64_t v = 0;
  // from_chars takes no minus sign for an unsigned type, so "+-5" fails here.
  auto [p, ec] = std::from_chars(s.data() + i, s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  if (neg) {
    // The negative side reaches one further: for -9223372036854775808 v is 2^63, and 0 - v
    // converts to INT64_MIN.
    if (v > static_cast<uint64_t>(INT64_MAX) + 1) return std::nullopt;
    return static_cast<int64_t>(0 - v);
  }
  if (v > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
  return static_cast<int64_t>(v);
}

std::string FormatShortest(double v) {
  char buf[64];
  auto [p, ec] = std::to_chars(buf, buf + sizeof buf, v);
  if (ec != std::errc()) return "0";
  return std::string(buf, p);
}

std::optional<std::pair<std::string, std::string>> SplitHostPort(std::string_view s) {
  size_t colon = s.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view host;
  if (!s.empty() && s.front() == '[') {
    size_t close = s.find(']');
    // In "[::1]:80" the bracket closes at 4 and the last colon is at 5, so the host is "::1".
    if (close == std::string_view::npos || close + 1 != colon) return std::nullopt;
    host = s.substr(1, close - 1);
  } else {
    host = s.substr(0, colon);
    if (host.find(':') != std::string_view::npos) return std::nullopt;  // bare IPv6 needs brackets
  }
  std::string_view port = s.substr(colon + 1);
  if (host.find_first_of("[]") != std::string_view::npos ||
      port.find_first_of("[]") != std::string_view::npos) {
    return std::nullopt;
  }
  return std::pair{std::string(host), std::string(port)};
}

std::string HexEncode(std::string_view bytes) {
  static const char* kDigits = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) {
    // High half first: 0x4F gives "4f".
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

}  // namespace tillhop

/*
 * Turns a stored sale time and a payment method code into the wording of a receipt. receiptTime
 * hands the text to readTime only for English languages; that tries the two space-separated
 * layouts and then RFC 3339. The parsing helpers answer nullopt for anything malformed or out of
 * range, which lets receiptTime fall back to the text it was given. payMethodName is a separate
 * table lookup with the same kind of fallback, and nothing here keeps state between calls.
 */
#include "print/receipt.h"

#include <array>
#include <cstdio>
#include <optional>

#include "util/text.h"

namespace tillhop::print {

namespace {

struct WallTime {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0;
};

// The digits s[at, at+n) as a number; nullopt when any is not a digit.
std::optional<int> digits(std::string_view s, size_t at, size_t n) {
  // Lets callers probe past the end: seconds relies on this when the text stops after the colon.
  if (at + n > s.size()) return std::nullopt;
  int v = 0;
  for (size_t i = at; i < at + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return std::nullopt;
    v = v * 10 + (s[i] - '0');
  }
  return v;
}

bool leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int daysIn(int y, int m) {
  static constexpr std::array<int, 12> kDays{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // m must be 1 to 12, as it indexes the table.
  return m == 2 && leap(y) ? 29 : kDays[m - 1];
}

// "YYYY-MM-DD" then sep then "HH:MM" at the start of s, every field in range.
std::optional<WallTime> dateAndMinute(std::string_view s, char sep) {
  // The length test comes first because the fixed positions after it need 16 characters. Anything
  // beyond those is ignored here and left to the caller to check.
  if (s.size() < 16 || s[4] != '-' || s[7] != '-' || s[10] != sep || s[13] != ':') {
    return std::nullopt;
  }
  auto y = digits(s, 0, 4), mo = digits(s, 5, 2), d = digits(s, 8, 2);
  auto h = digits(s, 11, 2), mi = digits(s, 14, 2);
  if (!y || !mo || !d || !h || !mi) return std::nullopt;
  // The month is tested before daysIn uses it as an index. 2024-02-29 passes, 2023-02-29 does not.
  if (*mo < 1 || *mo > 12 || *d < 1 || *d > daysIn(*y, *mo) || *h > 23 || *mi > 59) {
    return std::nullopt;
  }
  return WallTime{*y, *mo, *d, *h, *mi};
}

bool seconds(std::string_view s, size_t at) {
  if (at >= s.size() || s[at] != ':') return false;
  auto sec = digits(s, at + 1, 2);
  return sec && *sec <= 59;
}

// RFC 3339: date "T" time, optional fraction, then "Z" or "±HH:MM".
std::optional<WallTime> rfc3339(std::string_view s) {
  auto t = dateAndMinute(s, 'T');
  if (!t || !seconds(s, 16)) return std::nullopt;
  // Just past "YYYY-MM-DDTHH:MM:SS"; seconds has already proved that these 19 characters exist.
  size_t i = 19;
  if (i < s.size() && s[i] == '.') {
    size_t start = ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    if (i == start) return std::nullopt;
  }
  if (i < s.size() && s[i] == 'Z') return i + 1 == s.size() ? t : std::nullopt;
  // The offset must be exactly the last six characters, which also keeps s[i + 3] in range: with
  // "+08:00" after whole seconds, i is 19 and the size 25.
  if (i + 6 != s.size() || (s[i] != '+' && s[i] != '-') || s[i + 3] != ':') return std::nullopt;
  auto oh = digits(s, i + 1, 2), om = digits(s, i + 4, 2);
  if (!oh || !om || *oh > 23 || *om > 59) return std::nullopt;
  // The offset is validated but not applied, so 14:30 at +08:00 stays 14:30.
  return t;
}

std::optional<WallTime> readTime(std::string_view s) {
  if (s.size() == 19 && seconds(s, 16)) {
    if (auto t = dateAndMinute(s, ' ')) return t;
  }
  if (s.size() == 16) {
    if (auto t = dateAndMinute(s, ' ')) return t;
  }
  // A text with "T" but no zone ends up here and fails, so it prints unchanged.
  return rfc3339(s);
}

}  // namespace

std::string receiptTime(std::string_view time, std::string_view lang) {
  if (!ToLower(lang).starts_with("en")) return std::string(time);
  auto t = readTime(time);
  if (!t) return std::string(time);
  static constexpr std::array<const char*, 12> kMonths{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  char buf[32];
  // The ranges checked while parsing keep this at 17 characters, well within buf, and the month
  // index valid.
  std::snprintf(buf, sizeof buf, "%02d %s %04d %02d:%02d", t->day, kMonths[t->month - 1], t->year,
                t->hour, t->minute);
  return buf;
}

std::string payMethodName(std::string_view code, std::string_view lang) {
  struct Name {
    std::string_view code, zh, other;
  };
  // An empty Chinese name keeps the code.
  static constexpr std::array<Name, 7> kNames{{
      {"cash", "现金", "Cash"},
      {"wechat", "微信", "WeChat Pay"},
      {"alipay", "支付宝", "Alipay"},
      {"member", "会员余额", "Store credit"},
      {"points", "积分抵扣", "Points"},
      {"card", "", "Card"},
      {"split", "", "Split"},
  }};
  bool zh = ToLower(lang).starts_with("zh");
  for (const Name& n : kNames) {
    // Codes match exactly, case included: "Cash" is not found and prints as given.
    if (n.code != code) continue;
    std::string_view name = zh ? n.zh : n.other;
    return std::string(name.empty() ? code : name);
  }
  return std::string(code);
}

}  // namespace tillhop::print

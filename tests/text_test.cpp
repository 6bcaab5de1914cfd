#include "util/text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tillhop {
namespace {

TEST(SplitHostPort, Table) {
  struct Case {
    std::string in;
    bool ok;
    std::string host, port;
  };
  const std::vector<Case> cases = {
      {"127.0.0.1:8080", true, "127.0.0.1", "8080"},
      {":8080", true, "", "8080"},
      {"localhost:", true, "localhost", ""},
      {"[::1]:8080", true, "::1", "8080"},
      {"[fe80::1%eth0]:9100", true, "fe80::1%eth0", "9100"},
      {"[]:80", true, "", "80"},
      {"8080", false, "", ""},
      {"::1:8080", false, "", ""},  // a bare IPv6 address needs brackets
      {"[::1]", false, "", ""},
      {"[a]b:80", false, "", ""},
      {"a]b:80", false, "", ""},
      {"[a:80", false, "", ""},
      {"host:80]", false, "", ""},
      {"host:80:1", false, "", ""},
  };
  for (const Case& c : cases) {
    auto got = SplitHostPort(c.in);
    ASSERT_EQ(got.has_value(), c.ok) << c.in;
    if (!got) continue;
    EXPECT_EQ(got->first, c.host) << c.in;
    EXPECT_EQ(got->second, c.port) << c.in;
  }
}

// One validity rule for every reader of UTF-8: a byte that does not start a well-formed sequence
// is one replacement character on its own.
TEST(DecodeRune, MalformedBytesAreOneCharacterEach) {
  struct Case {
    std::string s;
    size_t code_points;
  };
  const std::vector<Case> cases = {
      {"", 0},
      {"abc", 3},
      {"合计", 2},
      {"😀", 1},
      {"\xff", 1},
      {"\xC0\x80", 2},          // overlong NUL
      {"\xE0\x80\x80", 3},      // overlong three-byte form
      {"\xED\xA0\x80", 3},      // a UTF-16 surrogate
      {"\xF4\x90\x80\x80", 4},  // beyond U+10FFFF
      {"\xF8\x88\x80\x80", 4},  // no five-byte forms
      {"\xE5\x90", 2},          // cut short
      {"a\xE5\x90"
       "b",
       4},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CodePoints(c.s), c.code_points) << HexEncode(c.s);
    size_t bytes = 0;
    for (size_t i = 0; i < c.s.size();) {
      char32_t cp;
      size_t n = DecodeRune(c.s, i, cp);
      ASSERT_GE(n, 1u);
      i += n;
      bytes += n;
    }
    EXPECT_EQ(bytes, c.s.size()) << HexEncode(c.s);
  }
  char32_t cp = 0;
  EXPECT_EQ(DecodeRune("\xC0\x80", 0, cp), 1u);
  EXPECT_EQ(cp, U'\uFFFD');
  EXPECT_EQ(DecodeRune("\xE5\x90\x88", 0, cp), 3u);
  EXPECT_EQ(cp, U'合');
}

TEST(TruncateCodePoints, NeverSplitsAWellFormedCharacter) {
  struct Case {
    std::string s;
    size_t n;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"合计金额", 2, "合计"},
      {"ab", 5, "ab"},
      {"a\xC0\x80z", 2, "a\xC0"},  // malformed bytes are cut one by one
      {"\xED\xA0\x80合", 3, "\xED\xA0\x80"},
      {"\xED\xA0\x80合", 4, "\xED\xA0\x80合"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TruncateCodePoints(c.s, c.n), c.want) << HexEncode(c.s) << " " << c.n;
  }
}

TEST(TrimSpace, UnicodeSpaceAndMalformedEnds) {
  struct Case {
    std::string s, want;
  };
  const std::vector<Case> cases = {
      {"  a b  ", "a b"},         {"\xE3\x80\x80名\xE3\x80\x80", "名"},  // ideographic space
      {"\xC2\xA0x\xC2\xA0", "x"}, {" \xC0\xA0 ", "\xC0\xA0"},  // an overlong space is no space
      {" \xff ", "\xff"},
  };
  for (const Case& c : cases) EXPECT_EQ(TrimSpace(c.s), c.want) << HexEncode(c.s);
}

}  // namespace
}  // namespace tillhop

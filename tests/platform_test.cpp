// What the two systems do differently behind one interface: replacing files, UTF-8 paths, the
// spooler's refusals, command lines. Runs in both builds (the Windows one under Wine).
#include "platform/platform.h"

#include <gtest/gtest.h>
#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>
#endif

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "support/test_server.h"
#include "util/file.h"

namespace tillhop {
namespace {

std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Folder names a shop may give: Chinese, an apostrophe, a blank.
const char* const kNames[] = {"收银/数据", "O'Brien's shop", "data dir"};

TEST(Files, MoveReplacingPutsTheNewFileOverTheOldOne) {
  testing::TempDir tmp;
  for (const char* name : kNames) {
    SCOPED_TRACE(name);
    std::filesystem::path dir = FsPath(tmp.str()) / FsPath(name);
    std::filesystem::create_directories(dir);
    std::string target = Utf8(dir / "logo.png"), fresh = Utf8(dir / "logo.png.tmp");
    std::ofstream(FsPath(target), std::ios::binary) << "old";
    // Bytes a text-mode file would change on Windows.
    std::ofstream(FsPath(fresh), std::ios::binary) << std::string("new\r\n\n\x1a", 7);
    ASSERT_TRUE(MoveReplacing(fresh, target));
    EXPECT_EQ(slurp(FsPath(target)), std::string("new\r\n\n\x1a", 7));
    EXPECT_FALSE(std::filesystem::exists(FsPath(fresh)));
    EXPECT_TRUE(SyncPath(target, false));
  }
}

TEST(Files, MoveReplacingReportsAMissingSource) {
  testing::TempDir tmp;
  auto st = MoveReplacing(tmp.str("absent"), tmp.str("target"));
  ASSERT_FALSE(st);
  EXPECT_FALSE(st.error().text.empty());
}

TEST(Files, PathsStayUtf8BothWays) {
  testing::TempDir tmp;
  for (const char* name : kNames) {
    std::filesystem::path p = FsPath(tmp.str()) / FsPath(name);
    std::filesystem::create_directories(p);
    std::string last = name;
    last = last.substr(last.rfind('/') + 1);
    EXPECT_EQ(Utf8(p.filename()), last) << name;
    // What the folder listing gives back names the folder that was made.
    bool found = false;
    for (const auto& e : std::filesystem::directory_iterator(p.parent_path())) {
      found = found || Utf8(e.path().filename()) == last;
    }
    EXPECT_TRUE(found) << name;
  }
}

TEST(Spooler, BadQueuesAreRefused) {
  auto nul = platform::SpoolRaw(std::string("a\0b", 3), "x");
  ASSERT_FALSE(nul);
  EXPECT_EQ(nul.error().text, "打印机名不合法: 名称中含有 NUL 字符");
  auto missing = platform::SpoolRaw("tillhop-test-no-such-queue", "\x1b@");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().text.starts_with("打开打印机失败: ")) << missing.error().text;
}

// What a started program's C runtime splits back out of the command line.
TEST(CommandLine, EveryArgumentComesBackAsItWas) {
  struct Case {
    std::vector<std::string> args;
    std::string line;
  };
  const std::vector<Case> cases = {
      {{"netsh", "advfirewall"}, "netsh advfirewall"},
      {{"C:\\Program Files\\Tillhop\\tillhop.exe"}, "\"C:\\Program Files\\Tillhop\\tillhop.exe\""},
      {{""}, "\"\""},
      {{"a\"b"}, "\"a\\\"b\""},
      {{"C:\\dir with space\\"}, "\"C:\\dir with space\\\\\""},
      {{"x\\\"y z"}, "\"x\\\\\\\"y z\""},
      {{"program=\"C:\\O'Brien\\t.exe\""}, "\"program=\\\"C:\\O'Brien\\t.exe\\\"\""},
      {{"收银 台"}, "\"收银 台\""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(platform::CommandLine(c.args), c.line) << c.args[0];
#ifdef _WIN32
    // The system's own splitting gives the arguments back (the first word is the program's).
    int n = 0;
    wchar_t** argv = CommandLineToArgvW(Wide("prog " + c.line).c_str(), &n);
    ASSERT_TRUE(argv);
    std::vector<std::string> back;
    for (int i = 1; i < n; ++i) back.push_back(FromWide(argv[i]));
    LocalFree(argv);
    EXPECT_EQ(back, c.args) << c.line;
#endif
  }
}

}  // namespace
}  // namespace tillhop

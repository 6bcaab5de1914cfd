// The shop PC's desktop under Wine: the default browser's lookup, the cashier window and its
// end, the firewall rule against stand-ins for netsh and PowerShell, and the tray icon. Run by
// tests/windows/desktop_test.py, which puts the stand-ins in the prefix's system folder, gives
// the prefix a desktop with a notification area (Xvfb) and names the stand-ins' folder in
// TILLHOP_FAKES.
#include <gtest/gtest.h>
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <shellapi.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "support/test_server.h"
#include "util/file.h"

namespace tillhop {
namespace {

namespace fs = std::filesystem;

const wchar_t kUserChoice[] =
    L"Software\\Microsoft\\Windows\\Shell\\Associations\\UrlAssociations\\http\\UserChoice";

// A file that does not exist yet reads as an empty string, so callers can poll a log before its
// writer has created it.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void setEnv(const wchar_t* name, const fs::path& value) {
  SetEnvironmentVariableW(name, value.wstring().c_str());
}

// Polls `cond` until it holds or a minute passes (Wine starts programs slowly on a busy host).
template <class F>
bool waitFor(F cond) {
  // The steady clock keeps the limit a true minute even if the system time is set meanwhile.
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < end) {
    if (cond()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // One last look after the deadline, so a condition that came true during the final sleep still
  // counts.
  return cond();
}

fs::path fakes() {
  wchar_t buf[MAX_PATH];
  DWORD n = GetEnvironmentVariableW(L"TILLHOP_FAKES", buf, MAX_PATH);
  // An unset variable gives n = 0 and so an empty path. The length returned on success leaves out
  // the terminating null, which is why it fits the string constructor.
  return fs::path(std::wstring(buf, n));
}

// The program folders, the user's local data and the default browser, all the test's own.
class Desktop : public ::testing::Test {
 protected:
  // Both program folders and the local data folder must exist and be named in the environment
  // before a test calls the platform layer, or a lookup would reach the programs and profile of
  // the machine itself.
  void SetUp() override {
    for (const char* d : {"x64", "x86", "local"}) fs::create_directories(tmp.path() / d);
    setEnv(L"ProgramFiles", tmp.path() / "x64");
    setEnv(L"ProgramFiles(x86)", tmp.path() / "x86");
    setEnv(L"LOCALAPPDATA", tmp.path() / "local");
  }
  // The platform layer remembers the opened window beyond a single call, so it is closed here even
  // when a test stopped early at a failed assertion. The registry key lies outside the temporary
  // folder and has to be removed by hand.
  void TearDown() override {
    platform::closeAppWindow();
    RegDeleteTreeW(HKEY_CURRENT_USER, kUserChoice);
  }

  static void setProgId(const wchar_t* prog_id) {
    // Deleting first makes nullptr mean that the key is absent, and keeps one case's choice from
    // reaching the next.
    RegDeleteTreeW(HKEY_CURRENT_USER, kUserChoice);
    if (!prog_id) return;
    // The registry wants the size in bytes with the terminating null: "ChromeHTML" has 10
    // characters, so (10 + 1) × 2 = 22 bytes. A failed assertion here returns from this helper
    // only, not from the test.
    ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, kUserChoice, L"ProgId", REG_SZ, prog_id,
                              static_cast<DWORD>((wcslen(prog_id) + 1) * sizeof(wchar_t))),
              ERROR_SUCCESS);
  }
  // Installs the recording browser stand-in at `rel` under a program folder.
  fs::path install(const std::string& root, const std::string& rel) {
    fs::path to = tmp.path() / root / FsPath(rel);
    fs::create_directories(to.parent_path());
    fs::copy_file(fakes() / "fake_browser.exe", to, fs::copy_options::overwrite_existing);
    return to;
  }

  testing::TempDir tmp;
};

const std::string kEdge = "Microsoft/Edge/Application/msedge.exe";
const std::string kChrome = "Google/Chrome/Application/chrome.exe";

TEST_F(Desktop, DefaultBrowserByTheProgIdOfTheUsersChoice) {
  struct Case {
    std::string name;
    const wchar_t* prog_id;                                    // nullptr: no UserChoice key
    std::vector<std::pair<std::string, std::string>> present;  // (program folder, path)
    std::string expected;                                      // "" = not found
  };
  // The cases fix the order of the search as well as its result: Edge is looked for in the 32-bit
  // folder first, Chrome in the 64-bit one. A chosen browser that is missing is not replaced by
  // another one that is present, and the ProgId has to match as a whole.
  const std::vector<Case> cases = {
      {"no choice made", nullptr, {{"x64", kChrome}}, ""},
      {"Edge in both folders: the 32-bit one first",
       L"MSEdgeHTM",
       {{"x86", kEdge}, {"x64", kEdge}},
       "x86/" + kEdge},
      {"Edge in the 64-bit folder only", L"MSEdgeHTM", {{"x64", kEdge}}, "x64/" + kEdge},
      {"Chrome in both folders: the 64-bit one first",
       L"ChromeHTML",
       {{"x86", kChrome}, {"x64", kChrome}},
       "x64/" + kChrome},
      {"Chrome in the 32-bit folder only", L"ChromeHTML", {{"x86", kChrome}}, "x86/" + kChrome},
      {"Chrome chosen but not installed", L"ChromeHTML", {{"x64", kEdge}}, ""},
      {"Firefox",
       L"FirefoxURL-308046B0AF4A39CB",
       {{"x64", kChrome}, {"x64", "Mozilla Firefox/firefox.exe"}},
       ""},
      {"a ProgId that only begins like Chrome's", L"ChromeHTML2", {{"x64", kChrome}}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both folders are emptied for each case, since a browser left from the case before could be
    // found in place of the expected one.
    fs::remove_all(tmp.path() / "x64");
    fs::remove_all(tmp.path() / "x86");
    for (const auto& [root, rel] : c.present) install(root, rel);
    setProgId(c.prog_id);
    std::optional<std::string> got = platform::defaultBrowserExe();
    if (c.expected.empty()) {
      // The message is evaluated only when the expectation fails, and then the optional holds a
      // value to print.
      EXPECT_FALSE(got) << *got;
      // Without a recognised browser, opening the window has to fail with this message. The
      // assertion on the next line comes first because error() may be read only from a failed
      // result.
      auto st = platform::openAppWindow("http://127.0.0.1:8080/");
      ASSERT_FALSE(st);
      EXPECT_EQ(st.error().text, "未识别默认浏览器");
    } else {
      ASSERT_TRUE(got);
      // The files are compared, not the strings, because the same file can be spelled with other
      // separators or letter case.
      EXPECT_EQ(fs::equivalent(FsPath(*got), tmp.path() / FsPath(c.expected)), true) << *got;
    }
  }
}

// What the browser stand-in wrote: its arguments and the ids of itself and its child.
struct BrowserLog {
  std::vector<std::string> args;
  DWORD pid = 0, child = 0;
};
BrowserLog readBrowserLog(const fs::path& p) {
  BrowserLog out;
  std::istringstream in(slurp(p));
  for (std::string line; std::getline(in, line);) {
    // The number given to substr is the length of the prefix with its blank: "arg " and "pid " are
    // 4 long, "child " is 6, so "child 52" yields 52.
    if (line.starts_with("arg ")) out.args.push_back(line.substr(4));
    if (line.starts_with("pid ")) out.pid = std::stoul(line.substr(4));
    if (line.starts_with("child ")) out.child = std::stoul(line.substr(6));
  }
  return out;
}

bool running(DWORD pid) {
  HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, pid);
  if (!h) return false;
  // Opening the process is not proof enough, as its object outlives it while someone holds a
  // handle. A process handle becomes signalled at exit, so a wait of 0 ms that times out means it
  // still runs.
  bool alive = WaitForSingleObject(h, 0) == WAIT_TIMEOUT;
  CloseHandle(h);
  return alive;
}

TEST_F(Desktop, TheCashierWindowOpensInAppModeAndClosesWithItsChildren) {
  install("x86", kChrome);
  setProgId(L"ChromeHTML");
  fs::path log = tmp.path() / "browser.log";
  setEnv(L"TILLHOP_FAKE_LOG", log);
  ASSERT_TRUE(platform::openAppWindow("http://127.0.0.1:8080/"));
  BrowserLog seen;
  // Each poll reads the whole log anew into `seen`, and the values of the last poll are used by
  // the checks that follow.
  ASSERT_TRUE(waitFor([&] { return (seen = readBrowserLog(log)).pid && seen.child; }))
      << slurp(log);
  fs::path profile = tmp.path() / "local" / "Tillhop" / "browser";
  EXPECT_EQ(seen.args, (std::vector<std::string>{"--app=http://127.0.0.1:8080/",
                                                 "--user-data-dir=" + Utf8(profile),
                                                 "--no-first-run", "--no-default-browser-check"}));
  EXPECT_TRUE(fs::is_directory(profile));
  // Both processes must be seen alive first. Otherwise the waits for their end further down would
  // pass for processes that had died by themselves.
  ASSERT_TRUE(running(seen.pid));
  ASSERT_TRUE(running(seen.child));

  platform::closeAppWindow();
  EXPECT_TRUE(waitFor([&] { return !running(seen.pid); }));
  // Checked apart from the browser because Windows does not end a child process when its parent
  // ends.
  EXPECT_TRUE(waitFor([&] { return !running(seen.child); })) << "the browser's child is left";
  platform::closeAppWindow();  // nothing remembered any more: nothing happens
}

// --- the firewall ------------------------------------------------------------------------------

// The strings of a PowerShell script's single-quoted literals, in order, unescaped the way
// PowerShell reads them: any of the four single-quote characters ends one, and two in a row are
// one of them.
std::vector<std::string> powerShellLiterals(const std::string& script) {
  // Returns the length in bytes of the quote at `i`, or 0 if there is none. The typographic quotes
  // take three bytes in UTF-8, so the callers must advance by this length and not by one.
  auto quoteAt = [&](size_t i) -> size_t {
    if (script[i] == '\'') return 1;
    for (const char* q : {"\u2018", "\u2019", "\u201A", "\u201B"}) {
      if (script.compare(i, 3, q) == 0) return 3;
    }
    return 0;
  };
  std::vector<std::string> out;
  size_t i = 0;
  while (i < script.size()) {
    size_t q = quoteAt(i);
    if (!q) {
      ++i;
      continue;
    }
    i += q;
    std::string lit;
    for (;;) {
      if (i >= script.size()) return out;  // unterminated: the caller's check fails
      size_t q1 = quoteAt(i);
      if (!q1) {
        lit += script[i++];
        continue;
      }
      // A quote right behind the first one makes a pair and stands for one character; a lone quote
      // closes the literal. For 'O''Brien' the pair adds one quote and moves on by 1 + 1 bytes,
      // giving O'Brien. The bounds check covers a literal that closes at the very end of the
      // script.
      size_t q2 = i + q1 < script.size() ? quoteAt(i + q1) : 0;
      if (!q2) {
        i += q1;
        break;
      }
      lit.append(script, i, q1);
      i += q1 + q2;
    }
    out.push_back(lit);
  }
  return out;
}

std::vector<std::string> splitCommandLine(const std::string& line) {
  int n = 0;
  // A Windows program receives one command line and not a list, so the logged line is split by the
  // shell's own rules for quotes and backslashes.
  wchar_t** argv = CommandLineToArgvW(Wide(line).c_str(), &n);
  std::vector<std::string> out;
  for (int i = 0; i < n; ++i) out.push_back(FromWide(argv[i]));
  // The argument strings live in the one block that argv points to, so a single LocalFree after
  // copying them releases all of it.
  LocalFree(argv);
  return out;
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  // A final line break adds no empty entry: "a\nb\n" gives two lines and an empty text none. The
  // tests rely on this when they take the size as the number of calls.
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

std::string systemFolder() {
  wchar_t dir[MAX_PATH];
  return FromWide(std::wstring(dir, GetSystemDirectoryW(dir, MAX_PATH)));
}

TEST_F(Desktop, TheFirewallRuleIsAddedOnceAndEveryOutcomeIsTold) {
  struct Case {
    std::string name;
    bool rule_there;
    std::string mode;  // what the PowerShell stand-in does
    bool ok;
    std::string message;
  };
  // The last three cases differ in where it goes wrong. A refusal passes on the error text of
  // PowerShell, a silent failure falls back to the exit status, and "not effective" is a
  // PowerShell run that ends well although the second lookup still finds no rule.
  const std::vector<Case> cases = {
      {"rule already there", true, "allow", true, "防火墙规则已存在"},
      {"added", false, "allow", true, "已放行 tillhop"},
      {"confirmation refused", false, "refuse", false,
       "添加失败（可能取消了管理员确认）：Start-Process : This command cannot be run due to the "
       "error: The operation was canceled by the user."},
      {"failed without a word", false, "silent", false,
       "添加失败（可能取消了管理员确认）：exit status 1"},
      {"not effective", false, "ineffective", false, "规则未生效，请手动放行"},
  };
  const std::string netsh = systemFolder() + "\\netsh.exe";
  const std::string program = "C:\\Program Files\\Tillhop\\tillhop.exe";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A folder of its own for each case, so that the call logs start empty and can be counted.
    testing::TempDir dir;
    setEnv(L"TILLHOP_FAKE_DIR", dir.path());
    if (c.rule_there) std::ofstream(dir.path() / "rule") << "Tillhop";
    std::ofstream(dir.path() / "powershell.mode") << c.mode;
    platform::FirewallResult r = platform::ensureFirewallRule(program);
    EXPECT_EQ(r.ok, c.ok);
    EXPECT_EQ(r.message, c.message);
    auto shows = lines(slurp(dir.path() / "netsh.calls"));
    ASSERT_FALSE(shows.empty());
    EXPECT_EQ(splitCommandLine(shows[0]),
              (std::vector<std::string>{netsh, "advfirewall", "firewall", "show", "rule",
                                        "name=Tillhop"}));
    // With the rule present there is one lookup and no question. "added" and "not effective" ask
    // and look twice; "refused" and "silent" ask but look once.
    bool asked = fs::exists(dir.path() / "powershell.calls");
    EXPECT_EQ(asked, !c.rule_there) << "PowerShell (and the confirmation) only without the rule";
    // After PowerShell ended well the rule is looked for again.
    EXPECT_EQ(shows.size(), c.mode == "allow" || c.mode == "ineffective" ? (asked ? 2u : 1u) : 1u);
  }
}

TEST_F(Desktop, TheProgramPathReachesNetshIntactWhateverItHoldsInTheScript) {
  // Each path tries something that could break the script's quoting: plain and typographic single
  // quotes, then $( ) and a backtick, which PowerShell would interpret within double quotes. The
  // two quotes in the last path must stand as four in the script to come out as two.
  const std::vector<std::string> programs = {
      "C:\\Program Files\\Tillhop\\tillhop.exe",
      "C:\\Users\\O'Brien\\Tillhop's till\\tillhop.exe",
      "C:\\Users\\Ann\u2019s PC\\Tillhop \u2018new\u2019\\tillhop.exe",
      "C:\\收银\\$(Remove-Item C:\\x) `n ''\\tillhop.exe",
  };
  const std::string netsh = systemFolder() + "\\netsh.exe";
  const std::string ps = systemFolder() + "\\WindowsPowerShell\\v1.0\\powershell.exe";
  for (const std::string& program : programs) {
    SCOPED_TRACE(program);
    testing::TempDir dir;
    setEnv(L"TILLHOP_FAKE_DIR", dir.path());
    std::ofstream(dir.path() / "powershell.mode") << "allow";
    EXPECT_TRUE(platform::ensureFirewallRule(program).ok);
    auto calls = lines(slurp(dir.path() / "powershell.calls"));
    ASSERT_EQ(calls.size(), 1u);
    std::vector<std::string> argv = splitCommandLine(calls[0]);
    // Six arguments mean that the whole script arrived as one, after the program's path and four
    // words of options.
    ASSERT_EQ(argv.size(), 6u) << calls[0];
    EXPECT_EQ(
        std::vector<std::string>(argv.begin(), argv.begin() + 5),
        (std::vector<std::string>{ps, "-NoProfile", "-ExecutionPolicy", "Bypass", "-Command"}));
    const std::string& script = argv[5];
    EXPECT_EQ(script.find('\n'), std::string::npos) << "one line";
    EXPECT_NE(script.find("-Verb RunAs"), std::string::npos) << script;
    // The elevated netsh is a separate process. -PassThru hands over its object, -Wait lets it
    // finish, and the exit passes its code on as PowerShell's own.
    EXPECT_NE(script.find("-PassThru -Wait; exit $p.ExitCode"), std::string::npos) << script;
    // The double quotes inside the program= literal are meant for netsh: they keep a path with
    // blanks together as one argument.
    EXPECT_EQ(
        powerShellLiterals(script),
        (std::vector<std::string>{
            "Stop", netsh, "advfirewall", "firewall", "add", "rule", "name=Tillhop", "dir=in",
            "action=allow", "program=\"" + program + "\"", "enable=yes", "profile=private,domain"}))
        << script;
  }
}

// --- the tray icon -----------------------------------------------------------------------------

NOTIFYICONDATAW iconOf(HWND w) {
  NOTIFYICONDATAW nid{};
  nid.cbSize = sizeof nid;
  nid.hWnd = w;
  // Window and id together name an icon to the shell, so this must be the id that the tray
  // registered.
  nid.uID = 1;
  // Only the tip text is marked as valid, so a probe leaves the icon's picture and callback
  // message as they were.
  nid.uFlags = NIF_TIP;
  wcscpy(nid.szTip, L"probe");
  return nid;
}
// The shell changes only an icon it shows.
bool iconShown(HWND w) {
  NOTIFYICONDATAW nid = iconOf(w);
  return Shell_NotifyIconW(NIM_MODIFY, &nid);
}

TEST(Tray, TheIconAnswersItsMessagesAndComesBackWithTheTaskbar) {
  // Atomic because the callbacks run on the tray's thread: this thread never pumps messages, so
  // another one must be serving the window.
  std::atomic<int> opened{0}, quit{0};
  ASSERT_TRUE(platform::startTray(
      "Tillhop 单机收银", [&] { ++opened; }, [&] { ++quit; }))
      << "the tray needs a desktop with a notification area";
  HWND w = FindWindowW(L"TillhopTrayWnd", L"TillhopTrayWnd");
  ASSERT_TRUE(w);
  EXPECT_TRUE(iconShown(w));

  // This imitates the shell's notification: the icon's callback message, with the icon id in
  // wParam and the mouse event in lParam.
  PostMessageW(w, WM_APP + 1, 1, WM_LBUTTONDBLCLK);
  EXPECT_TRUE(waitFor([&] { return opened == 1; })) << "a double click opens the till";
  PostMessageW(w, WM_APP + 1, 1, WM_LBUTTONUP);
  PostMessageW(w, WM_APP + 1, 1, WM_MOUSEMOVE);
  // Posted messages are handled in order. Once this double click has been counted, the two events
  // before it have been handled too, and a count of 3 would show that one of them had opened the
  // till.
  PostMessageW(w, WM_APP + 1, 1, WM_LBUTTONDBLCLK);
  EXPECT_TRUE(waitFor([&] { return opened == 2; }));
  EXPECT_EQ(opened, 2) << "other notifications do nothing";
  EXPECT_EQ(quit, 0);

  // Explorer restarting forgets every icon and then tells every window "TaskbarCreated".
  NOTIFYICONDATAW nid = iconOf(w);
  ASSERT_TRUE(Shell_NotifyIconW(NIM_DELETE, &nid));
  ASSERT_FALSE(iconShown(w));
  // SendMessage returns only after the window has handled the message, so the icon can be checked
  // at once without polling. The same registered name gives the same message number in every
  // program.
  SendMessageW(w, RegisterWindowMessageW(L"TaskbarCreated"), 0, 0);
  EXPECT_TRUE(iconShown(w)) << "the icon is added again";

  // WM_CLOSE ends the tray (the icon goes) but not the program.
  PostMessageW(w, WM_CLOSE, 0, 0);
  EXPECT_TRUE(waitFor([&] { return !IsWindow(w); }));
  EXPECT_TRUE(waitFor([&] { return !iconShown(w); }));
  EXPECT_EQ(quit, 0);
}

TEST(Tray, AThreadThatDoesNotReportInTimeIsATimeOut) {
  // No thread adds an icon within no time at all.
  auto st = platform::startTray(
      "Tillhop", [] {}, [] {}, std::chrono::milliseconds(0));
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text, "托盘初始化超时");
  // The late icon still comes and goes as usual.
  HWND w = nullptr;
  // A time-out does not stop the thread, so its window still appears. Closing it here keeps the
  // icon from outliving the test.
  ASSERT_TRUE(waitFor([&] { return (w = FindWindowW(L"TillhopTrayWnd", nullptr)) != nullptr; }));
  PostMessageW(w, WM_CLOSE, 0, 0);
  EXPECT_TRUE(waitFor([&] { return !IsWindow(w); }));
}

}  // namespace
}  // namespace tillhop

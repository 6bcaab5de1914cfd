// Start-up, command line, logging and stop, mostly through the real executable.
#include "app/app.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <regex>

#include "app/options.h"
#include "support/process.h"
#include "support/test_server.h"
#include "util/log.h"

namespace tillhop {
namespace {

namespace fs = std::filesystem;
using testing::Process;
using testing::TempDir;

// Each row is parsed into a fresh Config, so a value set by one row cannot help the next. Rows for
// Help and Bad look at the outcome only.
TEST(Options, ParseForms) {
  struct Case {
    std::vector<std::string> args;
    app::ParseOutcome outcome;
    std::function<void(const app::Config&)> check;
  };
  const std::vector<Case> cases = {
      {{},
       app::ParseOutcome::Run,
       [](const app::Config& c) {
         EXPECT_EQ(c.addr, "127.0.0.1:8080");
         EXPECT_EQ(c.db, "data/pos.db");
         EXPECT_EQ(c.backup_keep, 7);
         EXPECT_FALSE(c.lan);
       }},
      {{"-addr", "0.0.0.0:9000", "--db=x/y.db", "-lan", "-backup-keep=3", "--no-backup=true"},
       app::ParseOutcome::Run,
       [](const app::Config& c) {
         // The row mixes one and two dashes, and values given after "=" or as the next word; each
         // form must reach its field.
         EXPECT_EQ(c.addr, "0.0.0.0:9000");
         EXPECT_EQ(c.db, "x/y.db");
         EXPECT_TRUE(c.lan);
         EXPECT_EQ(c.backup_keep, 3);
         EXPECT_TRUE(c.no_backup);
       }},
      // A bare boolean does not take the next word as its value.
      {{"-lan", "false"}, app::ParseOutcome::Run, [](const app::Config& c) { EXPECT_TRUE(c.lan); }},
      {{"-lan=false"}, app::ParseOutcome::Run, [](const app::Config& c) { EXPECT_FALSE(c.lan); }},
      {{"-h"}, app::ParseOutcome::Help, nullptr},
      {{"--help"}, app::ParseOutcome::Help, nullptr},
      {{"-bogus"}, app::ParseOutcome::Bad, nullptr},
      {{"-addr"}, app::ParseOutcome::Bad, nullptr},
      {{"-backup-keep", "many"}, app::ParseOutcome::Bad, nullptr},
      {{"-lan=maybe"}, app::ParseOutcome::Bad, nullptr},
      // Names the till is reached by, one option each; a port or a URL is no name.
      {{"-allow-host", "till.local", "--allow-host=192.168.8.2", "-allow-host", "::1"},
       app::ParseOutcome::Run,
       [](const app::Config& c) {
         // Repeated options add up in the order given instead of the last one winning. "::1" is
         // taken in spite of its colons, while "till.local:8080" in the next row is refused for
         // its port.
         EXPECT_EQ(c.allow_hosts, (std::vector<std::string>{"till.local", "192.168.8.2", "::1"}));
       }},
      {{"-allow-host", "till.local:8080"}, app::ParseOutcome::Bad, nullptr},
      {{"-allow-host", "http://till.local"}, app::ParseOutcome::Bad, nullptr},
      {{"-allow-host="}, app::ParseOutcome::Bad, nullptr},
  };
  for (const Case& c : cases) {
    app::Config cfg;
    app::ParseResult r = app::ParseArgs(c.args, cfg);
    EXPECT_EQ(r.outcome, c.outcome) << ::testing::PrintToString(c.args);
    // A nullptr check is an empty std::function, and calling one throws std::bad_function_call.
    if (c.check) c.check(cfg);
  }
}

// An entry must match to the byte, with its tab and default, but each is searched for on its own,
// so the order of the entries is free.
TEST(Options, UsageListsEveryOption) {
  std::string usage = app::Usage();
  EXPECT_TRUE(usage.starts_with("Usage of tillhop:\n"));
  for (const char* line :
       {"  -addr string\n    \t监听地址 (default \"127.0.0.1:8080\")\n",
        "  -allow-host string\n    \t另外允许的访问地址（主机名或 "
        "IP，可重复；本机地址总是允许，-lan "
        "时还有本机的局域网地址）\n",
        "  -backup-keep int\n    \t保留最近几份数据库快照 (default 7)\n",
        "  -db string\n    \tSQLite 路径 (default \"data/pos.db\")\n",
        "  -lan\n    \t监听 0.0.0.0，允许同一 Wi-Fi 下的手机访问（默认仅本机）\n",
        "  -locale string\n    \t界面语言（zh-CN / en-US），国际版安装包用 en-US\n",
        "  -log string\n    \t日志文件（桌面版默认 data/tillhop.log）\n",
        "  -no-backup\n    \t关闭自动备份\n",
        "  -no-open\n    \t启动后不自动打开浏览器（桌面版）\n",
        "  -no-tray\n    \t不创建系统托盘图标（桌面版）\n",
        "  -printer string\n    \t打印机名称（留空则写入 data/print.bin，便于无纸调试）\n",
        "  -version\n    \t打印版本\n"}) {
    EXPECT_NE(usage.find(line), std::string::npos) << line;
  }
}

TEST(Options, LanRewriteAndLocalURL) {
  struct Case {
    std::string addr;
    bool lan;
    std::string want;
  };
  for (const Case& c : std::vector<Case>{{"127.0.0.1:8080", true, "0.0.0.0:8080"},
                                         {"", true, "0.0.0.0:8080"},
                                         {"192.168.1.5:9000", true, "192.168.1.5:9000"},
                                         {"127.0.0.1:8080", false, "127.0.0.1:8080"}}) {
    app::Config cfg;
    cfg.addr = c.addr;
    cfg.lan = c.lan;
    EXPECT_EQ(app::ListenAddress(cfg), c.want) << c.addr;
  }
  EXPECT_EQ(app::LocalURL("0.0.0.0:8080"), "http://127.0.0.1:8080/");
  EXPECT_EQ(app::LocalURL("127.0.0.1:9000"), "http://127.0.0.1:9000/");
}

// The clock is fixed, so 9:05:07 plus 42 ms must print as 09:05:07.042 with its zeros. Format
// returns the line, so no output stream is needed.
TEST(Logger, LineForm) {
  Logger log(nullptr, nullptr,
             [] { return LocalTime(2026, 12, 20, 9, 5, 7) + std::chrono::milliseconds(42); });
  std::string line = log.Format("INFO", "tillhop 已启动",
                                {{"addr", "127.0.0.1:8080"},
                                 {"empty", ""},
                                 {"说明", "a b"},
                                 {"q", "say \"hi\""},
                                 {"eq", "a=b"},
                                 {"nl", "x\ny"}});
  // Quotes go round the empty value and those with a space, a quote, an equals sign or a newline.
  // The newline is written as \n, which keeps a record on one line; Chinese text without spaces
  // stays bare.
  EXPECT_EQ(line,
            "time=2026-12-20T09:05:07.042+08:00 level=INFO msg=\"tillhop 已启动\" "
            "addr=127.0.0.1:8080 empty=\"\" 说明=\"a b\" q=\"say \\\"hi\\\"\" eq=\"a=b\" "
            "nl=\"x\\ny\"");
  EXPECT_EQ(Logger::QuoteValue("手机访问地址"), "手机访问地址");
}

// An in-process server on a free loopback port, quiet, without snapshots.
app::Config inProcess(const std::string& db) {
  app::Config cfg;
  // Port 0 lets the system pick a free port; a test learns which from App::Port() after the start.
  cfg.addr = "127.0.0.1:0";
  cfg.db = db;
  cfg.console = nullptr;
  cfg.no_backup = true;
  cfg.admin_pin = "1234";
  return cfg;
}

// Both a and a/b are missing at first, so the start has to make the whole chain, and the database
// file must be there once Start returns.
TEST(Startup, CreatesDataDirectoryAndServes) {
  TempDir tmp;
  app::Config cfg = inProcess(tmp.str("a/b/pos.db"));
  auto app = app::App::Start(cfg);
  ASSERT_TRUE(app) << app.error().text;
  EXPECT_TRUE(fs::is_regular_file(tmp.str("a/b/pos.db")));
  EXPECT_EQ(fs::status(tmp.str("a/b")).permissions() & fs::perms::all, fs::perms(0755));
  testing::Client cli((*app)->Port());
  EXPECT_EQ(cli.Get("/pos/v1/health").status, 200);
  (*app)->RequestStop();
  EXPECT_TRUE((*app)->Wait());
}

// No request is sent between start and stop, and five rounds give the race several chances to
// show, since a single one could pass by luck.
TEST(Startup, StopRightAfterStart) {
  // A stop that comes before the listener loop has begun must still end it, promptly.
  for (int i = 0; i < 5; ++i) {
    TempDir tmp;
    app::Config cfg = inProcess(tmp.str("pos.db"));
    auto app = app::App::Start(cfg);
    ASSERT_TRUE(app) << app.error().text;
    // Timed from here so that opening the new database does not count, and on the steady clock so
    // that a change of the system time cannot upset the limit.
    auto started = std::chrono::steady_clock::now();
    (*app)->RequestStop();
    EXPECT_TRUE((*app)->Wait());
    // Only a stop that is never seen would take this long.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
  }
}

TEST(Startup, StopDoesNotWaitForIdleConnections) {
  TempDir tmp;
  app::Config cfg = inProcess(tmp.str("pos.db"));
  auto app = app::App::Start(cfg);
  ASSERT_TRUE(app) << app.error().text;
  {
    testing::Client idle((*app)->Port());
    // The answered request proves that the server has taken the connection before the stop comes;
    // one that was merely opened might still be waiting to be accepted.
    ASSERT_EQ(idle.Get("/pos/v1/health").status, 200);
    auto started = std::chrono::steady_clock::now();
    (*app)->RequestStop();
    EXPECT_TRUE((*app)->Wait());
    // A listener waiting for the idle connection would never return.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
    // A request that arrives on the still-open connection after the stop is refused, not served
    // by services that are closing.
    auto late = idle.Get("/pos/v1/health");
    // Either end is right, depending on timing: a 503 while the connection is still being read, or
    // -1 when no answer comes back. A 200 would mean that a stopped server went on serving.
    EXPECT_TRUE(late.status == 503 || late.status == -1) << late.status;
    if (late.status == 503) {
      EXPECT_EQ(late.json()["message"], "服务正在停止");
    }
  }
}

TEST(Startup, DataDirectoryFailure) {
  TempDir tmp;
  // A plain file stands where a directory is needed, so creating "file/sub" fails for every user,
  // root included, which a folder without write permission would not ensure.
  std::string blocker = tmp.str("file");
  { std::ofstream(blocker) << "x"; }
  app::Config cfg = inProcess(blocker + "/sub/pos.db");
  auto app = app::App::Start(cfg);
  ASSERT_FALSE(app);
  EXPECT_TRUE(app.error().text.starts_with("创建数据目录失败: ")) << app.error().text;
}

// Each test gets its own empty working directory and passes it to the processes it starts, so
// relative paths such as data/pos.db land there and leftovers can be seen.
class Binary : public ::testing::Test {
 protected:
  std::string bin = testing::TillhopBinary();
  TempDir cwd;
};

TEST_F(Binary, VersionTouchesNothing) {
  Process p(bin, {"-version"}, cwd.str());
  ASSERT_EQ(p.Wait(), 0);
  // The whole output is compared, so nothing else may be printed. The version also stands in the
  // started_line pattern further down; both change with a release.
  EXPECT_EQ(p.Stdout(), "tillhop 0.3.1\n");
  EXPECT_TRUE(fs::is_empty(cwd.path())) << "-version must create neither data/ nor a database";
}

TEST_F(Binary, HelpAndBadCommandLine) {
  Process help(bin, {"-h"}, cwd.str());
  EXPECT_EQ(help.Wait(), 0);
  EXPECT_TRUE(help.Stderr().starts_with("Usage of tillhop:\n"));

  Process bad(bin, {"-bogus"}, cwd.str());
  // Status 2 marks a command line that could not be read, as against 1 for a start that failed and
  // 0 for help that was asked for.
  EXPECT_EQ(bad.Wait(), 2);
  EXPECT_NE(bad.Stderr().find("flag provided but not defined: -bogus\nUsage of tillhop:\n"),
            std::string::npos)
      << bad.Stderr();

  Process bad_int(bin, {"-backup-keep", "x"}, cwd.str());
  EXPECT_EQ(bad_int.Wait(), 2);
  // Checked after all three runs, so neither help nor either bad command line may leave a file
  // behind.
  EXPECT_TRUE(fs::is_empty(cwd.path()));
}

TEST_F(Binary, RunsLogsAndStopsOnSignal) {
  // The port is chosen here rather than by the program, because the second instance must be given
  // the same one.
  int port = testing::FreePort();
  std::string addr = "127.0.0.1:" + std::to_string(port);
  // The zone is set so that the log does not depend on the machine running the test; started_line
  // expects +08:00.
  Process p(bin,
            {"-addr", addr, "-db", "pos.db", "-log", "run.log", "-admin-pin", "1234", "-no-backup"},
            cwd.str(), {"TZ=Asia/Shanghai"});
  // The first instance must hold the port before the second starts, or the second could win it and
  // the wrong one would fail.
  ASSERT_TRUE(testing::WaitForHealth(port)) << p.Stderr();
  // -db without a directory part keeps everything in the working directory.
  EXPECT_TRUE(fs::exists(cwd.str("pos.db")));
  EXPECT_FALSE(fs::exists(cwd.str("data")));

  // A second instance on the same port ends with status 1 and the listen error.
  Process second(bin, {"-addr", addr, "-db", "other.db", "-admin-pin", "1234", "-no-backup"},
                 cwd.str());
  // The second has a database of its own, so only the port can be what stops it.
  EXPECT_EQ(second.Wait(), 1);
  EXPECT_NE(second.Stderr().find("错误: 无法监听 " + addr), std::string::npos) << second.Stderr();

  p.Signal(SIGTERM);
  // Status 0 shows that the signal was handled, not left to its default action of killing the
  // process. The log file is read only after this, when nothing more can be written to it.
  EXPECT_EQ(p.Wait(std::chrono::seconds(30)), 0) << p.Stderr();

  // The log goes both to standard error and to the file, in the key=value form.
  std::regex started_line(
      "time=\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}\\+08:00 level=INFO "
      "msg=\"tillhop 已启动\" addr=" +
      addr + " db=pos.db version=0.3.1\n");
  std::ifstream in(cwd.str("run.log"));
  std::string file_log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_TRUE(std::regex_search(file_log, started_line)) << file_log;
  EXPECT_TRUE(std::regex_search(p.Stderr(), started_line)) << p.Stderr();
  EXPECT_EQ(fs::status(cwd.str("run.log")).permissions() & fs::perms::all, fs::perms(0644));
}

TEST_F(Binary, StopsOnInterruptWithOpenConnections) {
  int port = testing::FreePort();
  // Without -db the default data/pos.db is used below the working directory, the opposite of the
  // run above.
  Process p(bin, {"-addr", "127.0.0.1:" + std::to_string(port), "-admin-pin", "1234", "-no-backup"},
            cwd.str());
  ASSERT_TRUE(testing::WaitForHealth(port)) << p.Stderr();
  EXPECT_TRUE(fs::exists(cwd.str("data/pos.db")));
  // An idle keep-alive connection must not hold the stop up.
  testing::Client idle(port);
  ASSERT_EQ(idle.Get("/pos/v1/health").status, 200);
  // SIGINT is what Ctrl+C sends in a terminal; it must end the program as SIGTERM does, with
  // status 0, while idle is still connected.
  p.Signal(SIGINT);
  EXPECT_EQ(p.Wait(std::chrono::seconds(30)), 0) << p.Stderr();
}

}  // namespace
}  // namespace tillhop

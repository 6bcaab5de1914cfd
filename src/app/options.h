// The command line: the option set "tillhop", parsed the way the shop's scripts and shortcuts
// write it (-name, --name, -name value, -name=value, bare booleans).
#pragma once
#include <cstdio>
#include <string>
#include <vector>

#include "util/clock.h"

namespace tillhop::app {

inline constexpr const char* kVersion = TILLHOP_VERSION;  // the project version in CMake

struct Config {
  std::string addr = "127.0.0.1:8080";
#ifdef _WIN32
  std::string db = "data\\pos.db";
#else
  std::string db = "data/pos.db";
#endif
  std::string printer;
  int backup_keep = 7;
  bool no_backup = false;
  bool version = false;
  std::string log;
  bool no_open = false;
  bool lan = false;
  bool no_tray = false;
  std::string locale;
  std::string admin_pin;
  std::string restore;  // a snapshot to put in place of -db, then exit
  // Extra names the server answers to besides its own addresses (-allow-host, repeatable).
  std::vector<std::string> allow_hosts;

  // Not options: how the process is hosted. run() fills them for the real process; tests set
  // their own (a fixed clock, no console, no signal handling).
  Clock clock = SystemClock();
  std::FILE* console = stderr;
  bool watch_signals = false;
};

enum class ParseOutcome { Run, Help, Bad };

struct ParseResult {
  ParseOutcome outcome = ParseOutcome::Run;
  std::string message;  // the parse error, for Bad
};

// Parses args (without the program name) into cfg.
ParseResult ParseArgs(const std::vector<std::string>& args, Config& cfg);
// "Usage of tillhop:" and every option with its help text and default.
std::string Usage();

}  // namespace tillhop::app

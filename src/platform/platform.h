// What differs between the shop's Windows PC and other systems: desktop mode, stop signals,
// the executable's path, the firewall, network interfaces, the print spooler. linux.cpp builds everywhere but
// Windows; windows.cpp (not built here) fills in the desktop functions.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include <string_view>

#include "util/error.h"
#include "util/stop.h"

namespace tillhop::platform {

// True when the process has no console window (the desktop build started from its icon).
bool IsDesktop();

// Blocks the interrupt and terminate signals in the calling thread (and the threads it starts
// afterwards), so that only WatchStopSignals receives them.
void BlockStopSignals();
// Fires `stop` when the interrupt or terminate signal arrives; the watcher ends with the process
// or when StopWatching is called.
void WatchStopSignals(StopSignal& stop);
void StopWatching();

std::optional<std::string> ExecutablePath();

// Shows a message to the person at the machine in a window of its own, without waiting for it
// to be closed. False when there is no such window on this system (the console is used then).
bool ShowNotice(const std::string& title, const std::string& text);

struct FirewallResult {
  bool ok = false;
  std::string message;
};
// Makes sure the system firewall lets other devices reach the program.
FirewallResult EnsureFirewallRule(const std::string& exe_path);

struct Interface {
  std::string name;
  bool up = false;
  bool loopback = false;
  // Textual IP addresses; IPv4-mapped IPv6 addresses are given in IPv4 form.
  std::vector<std::string> ipv4;
};
// The machine's network interfaces in the order the system gives them (empty on error).
std::vector<Interface> NetInterfaces();

// One Windows command line from UTF-8 arguments, each quoted so that the C runtime's splitting
// (CommandLineToArgvW) gives it back unchanged.
std::string CommandLine(const std::vector<std::string>& args);

// Sends bytes as one RAW job (no filter touches them) to the system print queue of that name:
// the Windows spooler there, CUPS on Linux. Fails with a clear error when there is no such queue
// or the build has no spooler support.
Status SpoolRaw(const std::string& queue, std::string_view bytes);

}  // namespace tillhop::platform

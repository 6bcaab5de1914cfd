// What differs between the shop's Windows PC and other systems: desktop mode, stop signals,
// the executable's path, the desktop (cashier window, tray icon, firewall rule), network
// interfaces, the print spooler. linux.cpp builds everywhere but Windows; windows.cpp and
// windows_desktop.cpp build on Windows only.
#pragma once
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// --- the desktop: on Windows only; elsewhere there is none and these report so ----------------

// The default browser for http when it is one that has an app mode (Edge, Chrome), as the path
// of its executable.
std::optional<std::string> defaultBrowserExe();
// Opens `url` in an app window of that browser with a profile of its own and remembers the
// browser's process (replacing any remembered before). "未识别默认浏览器" when there is none.
Status openAppWindow(const std::string& url);
// Ends the remembered cashier window and what it started, if there is one.
void closeAppWindow();
// Opens `url` in the default browser without waiting; failures are ignored.
void openBrowser(const std::string& url);
// Shows the tray icon with `tooltip` and the menu "打开收银台" / "退出" on a thread of its own;
// `on_open` runs on a double click or the first item, `on_quit` on the second. Reports within
// `limit` whether the icon was added ("托盘初始化超时" when the thread did not say).
Status startTray(const std::string& tooltip, std::function<void()> on_open,
                 std::function<void()> on_quit,
                 std::chrono::milliseconds limit = std::chrono::seconds(3));

struct FirewallResult {
  bool ok = false;
  std::string message;
};
// Whether the inbound rule "Tillhop" is there.
bool firewallRuleExists();
// Makes sure the system firewall lets devices on the private network reach `program`.
FirewallResult ensureFirewallRule(const std::string& program);

// One Windows command line from UTF-8 arguments, each quoted so that the C runtime's splitting
// (CommandLineToArgvW) gives it back unchanged.
std::string CommandLine(const std::vector<std::string>& args);

struct Interface {
  std::string name;
  bool up = false;
  bool loopback = false;
  // Textual IP addresses; IPv4-mapped IPv6 addresses are given in IPv4 form.
  std::vector<std::string> ipv4;
};
// The machine's network interfaces in the order the system gives them (empty on error).
std::vector<Interface> NetInterfaces();

// Sends bytes as one RAW job (no filter touches them) to the system print queue of that name:
// the Windows spooler there, CUPS on Linux. Fails with a clear error when there is no such queue
// or the build has no spooler support.
Status SpoolRaw(const std::string& queue, std::string_view bytes);

}  // namespace tillhop::platform

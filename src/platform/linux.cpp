/*
 * Serves a system without a desktop: the window, browser, tray and firewall calls give fixed
 * answers, while stop signals, network interfaces and printing do real work. Stop signals go
 * through a blocked mask: BlockStopSignals must run before other threads start, then a detached
 * thread started by WatchStopSignals collects them until one arrives or StopWatching clears the
 * shared flag. Printing goes through CUPS when it is built in; otherwise SpoolRaw always fails
 * with a message.
 */
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstring>
#include <thread>

#include "platform/platform.h"

#if TILLHOP_HAVE_CUPS
#include <cups/cups.h>
#endif

namespace tillhop::platform {

bool IsDesktop() { return false; }

namespace {
// Written by the callers of WatchStopSignals and StopWatching and read by the detached thread,
// hence atomic.
std::atomic<bool> watching{false};
}  // namespace

// The mask covers the calling thread and is inherited by threads created later. A thread started
// earlier could still take the signal and end the process by its default action.
void BlockStopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void WatchStopSignals(StopSignal& stop) {
  watching = true;
  std::thread([&stop] {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    while (watching) {
      // The wait is 200,000,000 ns, or 0.2 s. A timeout returns -1, which matches neither signal,
      // so the loop reads the flag again; `stop` must therefore outlive StopWatching by at least
      // that long.
      timespec wait{0, 200'000'000};
      int sig = sigtimedwait(&set, nullptr, &wait);
      if (sig == SIGINT || sig == SIGTERM) {
        stop.Fire();
        return;
      }
    }
  }).detach();
}

void StopWatching() { watching = false; }

std::optional<std::string> ExecutablePath() {
  char buf[PATH_MAX];
  // readlink writes no terminating NUL, so the string is built from the returned length.
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return std::nullopt;
  return std::string(buf, static_cast<size_t>(n));
}

bool ShowNotice(const std::string&, const std::string&) { return false; }

// No desktop here: the server runs headless and the system's own firewall tools apply.
std::optional<std::string> defaultBrowserExe() { return std::nullopt; }
Status openAppWindow(const std::string&) { return Fail(Kind::Other, "未识别默认浏览器"); }
void closeAppWindow() {}
void openBrowser(const std::string&) {}
Status startTray(const std::string&, std::function<void()>, std::function<void()>,
                 std::chrono::milliseconds) {
  return Fail(Kind::Other, "此系统没有系统托盘");
}
bool firewallRuleExists() { return false; }
FirewallResult ensureFirewallRule(const std::string&) {
  return {false, "此系统的防火墙不由 tillhop 管理，请在系统防火墙中放行本程序的端口"};
}

std::vector<Interface> NetInterfaces() {
  std::vector<Interface> out;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return out;
  // getifaddrs gives one entry per address, so an interface can appear several times. Entries are
  // merged by name: eth0 with two IPv4 addresses becomes one Interface with two strings.
  for (ifaddrs* a = list; a; a = a->ifa_next) {
    if (!a->ifa_name) continue;
    Interface* itf = nullptr;
    for (Interface& i : out) {
      if (i.name == a->ifa_name) itf = &i;
    }
    if (!itf) {
      out.push_back(Interface{
          a->ifa_name, (a->ifa_flags & IFF_UP) != 0, (a->ifa_flags & IFF_LOOPBACK) != 0, {}});
      // Valid only until the next push_back, which may move the elements; each round looks it up
      // afresh.
      itf = &out.back();
    }
    // An interface without an address is still listed, with an empty ipv4.
    if (!a->ifa_addr) continue;
    char text[INET6_ADDRSTRLEN] = {0};
    if (a->ifa_addr->sa_family == AF_INET) {
      auto* sin = reinterpret_cast<sockaddr_in*>(a->ifa_addr);
      inet_ntop(AF_INET, &sin->sin_addr, text, sizeof text);
      itf->ipv4.emplace_back(text);
    } else if (a->ifa_addr->sa_family == AF_INET6) {
      auto* sin6 = reinterpret_cast<sockaddr_in6*>(a->ifa_addr);
      if (IN6_IS_ADDR_V4MAPPED(&sin6->sin6_addr)) {
        inet_ntop(AF_INET, &sin6->sin6_addr.s6_addr[12], text, sizeof text);
        itf->ipv4.emplace_back(text);
      }
    }
  }
  freeifaddrs(list);
  return out;
}

#if TILLHOP_HAVE_CUPS

namespace {
std::string cupsError() {
  const char* text = cupsLastErrorString();
  return text && *text ? text : "未知错误";
}
}  // namespace

// One CUPS job of one document in the raw format, so the ESC/POS bytes reach the printer as they
// are. CUPS keeps its connection per thread, so the worker and a request may print at once.
Status SpoolRaw(const std::string& queue, std::string_view bytes) {
  // c_str() would end at the NUL, so the job would go to a queue with a shorter name.
  if (queue.find('\0') != std::string::npos) {
    return Fail(Kind::Other, "打印机名不合法: 名称中含有 NUL 字符");
  }
  cups_dest_t* dest = cupsGetNamedDest(CUPS_HTTP_DEFAULT, queue.c_str(), nullptr);
  if (!dest) {
    return Fail(Kind::Other, "打开打印机失败: 找不到打印队列 " + queue + "（" + cupsError() + "）");
  }
  // The lookup only proves that the queue exists; the job below is addressed by name.
  cupsFreeDests(1, dest);
  int job = cupsCreateJob(CUPS_HTTP_DEFAULT, queue.c_str(), "POS Receipt", 0, nullptr);
  if (job == 0) return Fail(Kind::Other, "创建打印作业失败: " + cupsError());
  if (cupsStartDocument(CUPS_HTTP_DEFAULT, queue.c_str(), job, "POS Receipt", CUPS_FORMAT_RAW, 1) !=
      HTTP_STATUS_CONTINUE) {
    // Copied before the cancel, which is a CUPS call too and may replace the last error.
    std::string err = cupsError();
    cupsCancelJob2(CUPS_HTTP_DEFAULT, queue.c_str(), job, 0);
    return Fail(Kind::Other, "开始打印页失败: " + err);
  }
  if (cupsWriteRequestData(CUPS_HTTP_DEFAULT, bytes.data(), bytes.size()) != HTTP_STATUS_CONTINUE) {
    std::string err = cupsError();
    // The document request is still open on this connection, so it is ended before the cancel is
    // sent.
    cupsFinishDocument(CUPS_HTTP_DEFAULT, queue.c_str());
    cupsCancelJob2(CUPS_HTTP_DEFAULT, queue.c_str(), job, 0);
    return Fail(Kind::Other, "写入打印数据失败: " + err);
  }
  if (cupsFinishDocument(CUPS_HTTP_DEFAULT, queue.c_str()) != IPP_STATUS_OK) {
    return Fail(Kind::Other, "结束打印作业失败: " + cupsError());
  }
  return {};
}

#else

Status SpoolRaw(const std::string& queue, std::string_view) {
  return Fail(Kind::Other, "打开打印机失败: 此版本未带 CUPS 打印支持，无法使用打印队列 " + queue +
                               "（请改用 tcp:// 打印机地址）");
}

#endif

}  // namespace tillhop::platform

/*
 * Implements the platform functions for Linux: stop signals, the program's path and the network
 * interfaces. BlockStopSignals must run before other threads start, so that they inherit the mask
 * and SIGINT or SIGTERM stays pending for the watcher instead of killing the process.
 * WatchStopSignals then collects the signal on a detached thread and fires the stop condition.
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

#include "app/platform/platform.h"

namespace tillhop::platform {

bool IsDesktop() { return false; }

namespace {
std::atomic<bool> watching{false};
}  // namespace

void BlockStopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

// The detached thread holds a reference to stop, so stop must stay alive until the thread has
// ended.
void WatchStopSignals(StopSignal& stop) {
  watching = true;
  std::thread([&stop] {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    while (watching) {
      // The 200 ms timeout lets the loop notice that watching was cleared; a timeout returns -1,
      // which matches neither signal.
      timespec wait{0, 200'000'000};
      int sig = sigtimedwait(&set, nullptr, &wait);
      if (sig == SIGINT || sig == SIGTERM) {
        stop.Fire();
        return;
      }
    }
  }).detach();
}

// Only clears the flag and does not wait: the watcher may run for up to about 200 ms more.
void StopWatching() { watching = false; }

std::optional<std::string> ExecutablePath() {
  char buf[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return std::nullopt;
  // readlink does not terminate the text, so the string is built from the returned length.
  return std::string(buf, static_cast<size_t>(n));
}

FirewallResult EnsureFirewallRule(const std::string&) {
  return {false, "此系统的防火墙不由 tillhop 管理，请在系统防火墙中放行本程序的端口"};
}

std::vector<Interface> NetInterfaces() {
  std::vector<Interface> out;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return out;
  for (ifaddrs* a = list; a; a = a->ifa_next) {
    if (!a->ifa_name) continue;
    Interface* itf = nullptr;
    // getifaddrs gives one entry per address, so a name can recur; its addresses are gathered
    // under the first entry, whose flags are kept.
    for (Interface& i : out) {
      if (i.name == a->ifa_name) itf = &i;
    }
    if (!itf) {
      out.push_back(Interface{a->ifa_name, (a->ifa_flags & IFF_UP) != 0,
                              (a->ifa_flags & IFF_LOOPBACK) != 0, {}});
      itf = &out.back();
    }
    if (!a->ifa_addr) continue;
    char text[INET6_ADDRSTRLEN] = {0};
    if (a->ifa_addr->sa_family == AF_INET) {
      auto* sin = reinterpret_cast<sockaddr_in*>(a->ifa_addr);
      inet_ntop(AF_INET, &sin->sin_addr, text, sizeof text);
      itf->ipv4.emplace_back(text);
    } else if (a->ifa_addr->sa_family == AF_INET6) {
      auto* sin6 = reinterpret_cast<sockaddr_in6*>(a->ifa_addr);
      // An IPv4-mapped IPv6 address carries the IPv4 address in its last four bytes and is listed
      // as such; other IPv6 addresses are left out.
      if (IN6_IS_ADDR_V4MAPPED(&sin6->sin6_addr)) {
        inet_ntop(AF_INET, &sin6->sin6_addr.s6_addr[12], text, sizeof text);
        itf->ipv4.emplace_back(text);
      }
    }
  }
  freeifaddrs(list);
  return out;
}

}  // namespace tillhop::platform

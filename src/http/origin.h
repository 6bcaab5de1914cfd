// The check in front of every route that keeps other web sites out: a request must name this
// server in its Host (a page on a rebound DNS name reaches us with its own name there), and a
// request that may change something must not come from another site's page (a browser sends
// such form and text posts without asking first). Clients that are not browsers send no Origin
// and pass the second check as they are.
#pragma once
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "http/request.h"

namespace tillhop::http {

inline constexpr std::string_view kMsgForeignHost = "访问地址不被允许";
inline constexpr std::string_view kMsgCrossSite = "拒绝跨站请求";

struct HostPolicy {
  // The port the server listens on; a Host that names another port is not this server.
  std::function<int()> port;
  // Names and addresses besides the loopback ones, as the shop gave them (case does not matter).
  std::vector<std::string> names;
  // The machine's own addresses, when other devices may reach it; asked again (at most once a
  // second) when a Host is not among the last answer, so a new DHCP address works at once.
  std::function<std::vector<std::string>()> machine_addresses;
  // Told the first time each name is refused (a bounded number of them), so the shop can see
  // which name a phone used and add it with -allow-host.
  std::function<void(const std::string& host)> refused;
};

// True for a name or address a Host may carry without its port ("till.local", "192.168.1.5",
// "::1" or "[::1]").
bool IsHostName(std::string_view name);

// Wraps `next`: 421 {"code","message":kMsgForeignHost} for a Host that is not this server;
// 403 {"code","message":kMsgCrossSite} for a POST, PUT, DELETE, PATCH (any method that is not
// GET, HEAD, OPTIONS or TRACE) whose Origin is not http://<its Host>, or that the browser marks
// cross-site. Missing and repeated Host fields are the transport's (400).
Handler GuardOrigin(HostPolicy policy, Handler next);

}  // namespace tillhop::http

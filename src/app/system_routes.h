// The system routes that belong to no subsystem: health, version, network addresses.
#pragma once
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "http/request.h"
#include "http/router.h"
#include "setting/setting.h"
#include "store/db.h"
#include "util/clock.h"

namespace tillhop::app {

struct OpenShift {
  std::string shift_no;
  std::string status;
};

struct SystemDeps {
  store::Db& db;
  setting::Service& settings;
  Clock clock;
  std::string listen_addr;  // as configured (after the -lan rewrite)
  // The latest shift when it is open; nullopt otherwise or when it cannot be read.
  std::function<std::optional<OpenShift>()> open_shift;
};

// The machine's IPv4 addresses other devices on the LAN can use: those of up, non-loopback
// interfaces, without loopback and 169.254.* addresses.
std::vector<std::string> lanAddresses();
// URLs other devices on the LAN can use: "http://<ipv4>:<port>/" for every address of an up,
// non-loopback interface, skipping loopback and 169.254.* addresses.
std::vector<std::string> lanURLs(std::string_view listen_addr);
// false when the host part of the listen address is exactly "127.0.0.1" or "localhost".
bool lanEnabled(std::string_view listen_addr);

inline constexpr std::string_view kErrNoExePath = "找不到程序路径";

void RegisterHealthAndNet(http::Router& router, const SystemDeps& deps);
void RegisterVersion(http::Router& router, const SystemDeps& deps);
// POST /pos/v1/system/firewall/allow (behind `manager`): asks the platform to let other devices
// reach us.
void RegisterFirewall(http::Router& router, http::Gate manager);

}  // namespace tillhop::app

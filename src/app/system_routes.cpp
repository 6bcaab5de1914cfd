/*
 * Answers status queries about the running till and passes one manager-only request on to the
 * platform's firewall code. Handlers own copies of what they need, but the database and settings
 * inside SystemDeps are references and must outlive the router. The health route reads its figures
 * afresh per request and puts defaults in place of failed reads. The network route pairs the LAN
 * URLs with a flag telling whether the listen address admits other devices at all.
 */
#include "app/system_routes.h"

#include <filesystem>

#include "app/options.h"
#include "catalog/catalog.h"
#include "http/json.h"
#include "http/server.h"
#include "order/order.h"
#include "platform/platform.h"
#include "util/file.h"
#include "util/text.h"

namespace tillhop::app {

using http::Json;

std::vector<std::string> lanAddresses() {
  std::vector<std::string> out;
  for (const platform::Interface& itf : platform::NetInterfaces()) {
    if (!itf.up || itf.loopback) continue;
    for (const std::string& ip : itf.ipv4) {
      // 169.254.* is what an interface gives itself when no DHCP server answers, so it is no use
      // as a LAN address.
      if (ip.starts_with("127.") || ip.starts_with("169.254.")) continue;
      out.push_back(ip);
    }
  }
  return out;
}

std::vector<std::string> lanURLs(std::string_view listen_addr) {
  std::vector<std::string> out;
  auto hp = SplitHostPort(listen_addr);
  if (!hp) return out;
  for (const std::string& ip : lanAddresses())
    out.push_back("http://" + ip + ":" + hp->second + "/");
  return out;
}

bool lanEnabled(std::string_view listen_addr) {
  auto hp = SplitHostPort(listen_addr);
  // An address that cannot be split leaves the host empty, which counts as enabled.
  std::string host = hp ? hp->first : std::string();
  return host != "127.0.0.1" && host != "localhost";
}

void RegisterHealthAndNet(http::Router& router, const SystemDeps& deps) {
  router.Handle("GET /pos/v1/health", [deps](http::Request&, http::Response& res) {
    // Read once, so the business day and syncedAt come from the same moment.
    TimePoint now = deps.clock();
    auto paid = order::TodayPaid(deps.db, BizDate(now));
    auto products = catalog::CountProducts(deps.db);
    auto shop = deps.settings.Shop();
    Json body = Json::object();
    body["status"] = "ok";
    body["mode"] = "standalone";
    body["version"] = kVersion;
    body["queue"] = Json{{"queued", 0}};
    // A failed query shows as 0 here, and the reply stays 200 with status "ok".
    body["ordersToday"] = paid ? paid->Count : 0;
    body["salesToday"] = paid ? paid->Sales : 0;
    body["syncedAt"] = LocalHourMinute(now);
    body["products"] = products ? *products : 0;
    body["shop"] = Json{{"name", shop ? shop->name : std::string(setting::kDefaultShopName)}};
    // The callback may be unset, and calling an empty std::function would throw.
    std::optional<OpenShift> shift = deps.open_shift ? deps.open_shift() : std::nullopt;
    body["shift"] =
        shift ? Json{{"shiftNo", shift->shift_no}, {"status", shift->status}} : Json(nullptr);
    body["printMode"] = deps.settings.CurrentOr()->PrintMode();
    body["agent"] = Json{{"reachable", true}};
    http::writeJSON(res, 200, body);
  });
  router.Handle("GET /pos/v1/system/net", [deps](http::Request&, http::Response& res) {
    std::vector<std::string> urls = lanURLs(deps.listen_addr);
    Json body = Json::object();
    // No addresses are sent as null, not as an empty array.
    body["urls"] = urls.empty() ? Json(nullptr) : Json(urls);
    body["addr"] = deps.listen_addr;
    body["lanEnabled"] = lanEnabled(deps.listen_addr);
    http::writeJSON(res, 200, body);
  });
}

void RegisterVersion(http::Router& router, const SystemDeps& deps) {
  std::error_code ec;
  // Resolved at registration, so a later change of working directory cannot alter the reported
  // path.
  std::string abs = Utf8(std::filesystem::absolute(FsPath(deps.db.Path()), ec).lexically_normal());
  if (ec) abs = deps.db.Path();
  router.Handle("GET /version", [abs](http::Request&, http::Response& res) {
    http::writeJSON(res, 200, Json{{"version", kVersion}, {"db", abs}});
  });
}

void RegisterFirewall(http::Router& router, http::Gate manager) {
  router.Handle("POST /pos/v1/system/firewall/allow",
                [manager = std::move(manager)](http::Request& req, http::Response& res) {
                  if (!manager(req, res)) return;
                  std::optional<std::string> exe = platform::ExecutablePath();
                  if (!exe) return http::kMessage(res, 500, kErrNoExePath);
                  platform::FirewallResult r = platform::ensureFirewallRule(*exe);
                  Json out = Json::object();
                  // A refusal by the platform is still a 200: clients must read "ok", not the
                  // status code.
                  out["ok"] = r.ok;
                  out["message"] = r.message;
                  http::writeJSON(res, 200, out);
                });
}

}  // namespace tillhop::app

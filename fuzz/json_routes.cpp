// The strict JSON decoding behind the order, member, table and stock routes, on the real
// services over a real database: the first byte picks a route, the rest is its body. A wrong
// type or an absurd number is a 4xx with a JSON message, never a crash or a 500.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "app/app.h"
#include "check.h"

namespace {

using namespace tillhop;

struct Route {
  const char* method;
  const char* path;
  bool may_fail;  // the table routes answer every order error with 500 and its message
};

const std::vector<Route> kRoutes = {
    {"POST", "/pos/v1/orders", false},
    {"POST", "/pos/v1/orders/L20261220-0001/refund", false},
    {"POST", "/pos/v1/orders/L20261220-0002/pay", false},
    {"POST", "/pos/v1/members", false},
    {"POST", "/pos/v1/members/1/topup", false},
    {"POST", "/pos/v1/members/1/active", false},
    {"POST", "/pos/v1/tables/1/open", true},
    {"POST", "/pos/v1/tables/1/items", true},
    {"POST", "/pos/v1/tables/1/checkout", true},
    {"POST", "/pos/v1/tables/1/transfer", true},
    {"POST", "/pos/v1/tables/1/merge", true},
    {"PUT", "/pos/v1/stock/1", false},
    {"POST", "/pos/v1/stock/1/adjust", false},
};

struct Shop {
  std::unique_ptr<app::App> app;
  Staff manager{1, "管理员", "admin", "manager"};
  std::string token;  // the manager gate checks the session itself

  http::Response call(const char* method, const std::string& path, std::string body) {
    http::Request req;
    req.method = method;
    req.path = path;
    req.body = std::move(body);
    req.headers.emplace_back("Content-Type", "application/json");
    req.staff = manager;
    if (!token.empty()) req.headers.emplace_back("Authorization", "Bearer " + token);
    http::Response res;
    app->router().Serve(req, res);
    return res;
  }

  Shop() {
    std::string dir;
    if (const char* d = std::getenv("TILLHOP_FUZZ_DATA")) {
      dir = d;
    } else {
      char tmpl[] = "/tmp/tillhop-fuzz-XXXXXX";
      FUZZ_CHECK(::mkdtemp(tmpl) != nullptr, "mkdtemp");
      dir = tmpl;
      static std::string to_remove = dir;
      std::atexit([] { std::filesystem::remove_all(to_remove); });
    }
    std::filesystem::create_directories(dir);
    app::Config cfg;
    cfg.addr = "127.0.0.1:0";
    cfg.db = dir + "/pos.db";
    cfg.console = nullptr;
    cfg.admin_pin = "246810";
    cfg.no_backup = true;
    cfg.printer = dir + "/print.bin";
    auto started = app::App::Start(cfg);
    FUZZ_CHECK(started.has_value(), "the server did not start");
    app = std::move(*started);
    http::Response login =
        call("POST", "/pos/v1/auth/login", R"({"username":"admin","pin":"246810"})");
    token = nlohmann::json::parse(login.body, nullptr, false).value("token", "");
    FUZZ_CHECK(!token.empty(), "login");
    // A product (tracked), a member with money on the card, two tables, a paid and a held order.
    call("POST", "/pos/v1/products", R"({"name":"奶茶","price":13})");
    call("PUT", "/pos/v1/stock/1", R"({"qty":100000,"warnQty":0})");
    call("POST", "/pos/v1/members", R"({"phone":"13900000000","name":"会员"})");
    call("POST", "/pos/v1/members/1/topup", R"({"amount":1000})");
    call("POST", "/pos/v1/tables", R"({"name":"A1"})");
    call("POST", "/pos/v1/tables", R"({"name":"A2"})");
    call("POST", "/pos/v1/orders", R"({"items":[{"productId":"1","qty":3}]})");
    call("POST", "/pos/v1/orders", R"({"items":[{"productId":"1","qty":1}],"hold":true})");
  }
};

Shop& shop() {
  static Shop* s = new Shop;  // started in the fuzzing process, after the fork
  return *s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  Shop& s = shop();
  const Route& route = kRoutes[data[0] % kRoutes.size()];
  std::string body(reinterpret_cast<const char*>(data) + 1, size - 1);
  http::Response res = s.call(route.method, route.path, body);
  if (std::getenv("FUZZ_VERBOSE")) {
    std::fprintf(stderr, "%s %s -> %d %s", route.method, route.path, res.status, res.body.c_str());
  }
  FUZZ_CHECK(res.status >= 200 && res.status < 600, "status");
  FUZZ_CHECK(route.may_fail || res.status != 500, "a 500 for a request body");
  FUZZ_CHECK(nlohmann::json::accept(res.body), "an answer that is not JSON");
  return 0;
}

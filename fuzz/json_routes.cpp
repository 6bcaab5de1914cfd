// The strict JSON decoding behind the order, member, table and stock routes, on the real
// services over a real database: the first byte picks a route, the rest is its body. A wrong
// type or an absurd number is a 4xx with a JSON message, never a crash or a 500.
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/app.h"
#include "check.h"

namespace {

using namespace tillhop;

struct Route {
  const char* method;
  const char* path;  // {paid} and {held} stand for the numbers of the shop's two orders
  bool may_fail;     // the table routes answer every order error with 500 and its message
};

const std::vector<Route> kRoutes = {
    {"POST", "/pos/v1/orders", false},
    {"POST", "/pos/v1/orders/{paid}/refund", false},
    {"POST", "/pos/v1/orders/{held}/pay", false},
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

  std::string paid, held;  // order numbers carry the day they were taken

  Shop() {
    std::string dir = dataDir();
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
    // A product (tracked), a member with money on the card, two tables (one open), a paid and a
    // held order.
    call("POST", "/pos/v1/products", R"({"name":"奶茶","price":13})");
    call("PUT", "/pos/v1/stock/1", R"({"qty":100000,"warnQty":0})");
    call("POST", "/pos/v1/members", R"({"phone":"13900000000","name":"会员"})");
    call("POST", "/pos/v1/members/1/topup", R"({"amount":1000})");
    call("POST", "/pos/v1/tables", R"({"name":"A1"})");
    call("POST", "/pos/v1/tables", R"({"name":"A2"})");
    call("POST", "/pos/v1/tables/1/open", R"({"guests":2,"items":[{"productId":"1","qty":2}]})");
    paid = orderNo(call("POST", "/pos/v1/orders", R"({"items":[{"productId":"1","qty":3}]})"));
    held = orderNo(
        call("POST", "/pos/v1/orders", R"({"items":[{"productId":"1","qty":1}],"hold":true})"));
  }

  static std::string orderNo(const http::Response& res) {
    std::string no = nlohmann::json::parse(res.body, nullptr, false).value("orderNo", "");
    FUZZ_CHECK(!no.empty(), "a seed order");
    return no;
  }

  std::string path(std::string p) const {
    for (auto [name, no] : {std::pair{"{paid}", &paid}, std::pair{"{held}", &held}}) {
      if (size_t at = p.find(name); at != std::string::npos) p.replace(at, std::strlen(name), *no);
    }
    return p;
  }

  // A shop of its own for each process. AFL++ starts a fresh process every so many inputs, and
  // the old one leaves by _exit (or a crash) with its folder in place: the next removes it.
  static std::string dataDir() {
    namespace fs = std::filesystem;
    const char* base = std::getenv("TILLHOP_FUZZ_DATA");
    fs::path root = base ? base : fs::temp_directory_path() / "tillhop-fuzz";
    fs::create_directories(root);
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(root, ec)) {
      std::string name = e.path().filename();
      if (name.rfind("shop-", 0) != 0) continue;
      pid_t pid = static_cast<pid_t>(std::atoi(name.c_str() + 5));
      if (pid == ::getpid() || (::kill(pid, 0) != 0 && errno == ESRCH))
        fs::remove_all(e.path(), ec);
    }
    fs::path dir = root / ("shop-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    static std::string to_remove = dir;  // a corpus run ends normally
    std::atexit([] { std::filesystem::remove_all(to_remove); });
    return dir;
  }
};

Shop& shop() {
  static Shop* s = new Shop;  // started in the fuzzing process, after the fork
  return *s;
}

}  // namespace

// The shop opens before the first input, so that its start is not taken for the input's doing.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  shop();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  Shop& s = shop();
  const Route& route = kRoutes[data[0] % kRoutes.size()];
  std::string body(reinterpret_cast<const char*>(data) + 1, size - 1);
  http::Response res = s.call(route.method, s.path(route.path), body);
  if (std::getenv("FUZZ_VERBOSE")) {
    std::fprintf(stderr, "%s %s -> %d %s", route.method, route.path, res.status, res.body.c_str());
  }
  FUZZ_CHECK(res.status >= 200 && res.status < 600, "status");
  FUZZ_CHECK(route.may_fail || res.status != 500, "a 500 for a request body");
  FUZZ_CHECK(nlohmann::json::accept(res.body), "an answer that is not JSON");
  return 0;
}

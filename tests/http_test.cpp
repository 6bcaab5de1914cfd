// The route frame without a socket, and the open system routes through a real server.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "app/system_routes.h"
#include "http/json.h"
#include "http/origin.h"
#include "http/router.h"
#include "support/auth_support.h"
#include "support/raw_http.h"
#include "support/test_server.h"
#include "util/file.h"
#include "webui/webui.h"

namespace tillhop {
namespace {

using http::Request;
using http::Response;

// One row of the route table. serve() folds the router's answer into a single string, so a row
// needs one comparison whether a handler ran, a redirect came back or nothing matched.
struct RouteCase {
  std::string method, path;
  std::string want;  // pattern that answers, "redirect:<location>", or "404"
  // Compared only when not empty, so a row that leaves it out says nothing about the values
  // captured from the path.
  std::map<std::string, std::string> params = {};
};

// Every handler registered here writes its own pattern into the body, so the body of an answer
// names the route that won. The router is called directly with hand-made requests, without a
// socket or any HTTP parsing in between.
class RouterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The list holds overlapping patterns on purpose: export against {id}, HEAD against GET on the
    // same path, and "/" under everything. Removing one changes which pattern answers in
    // PatternSemantics.
    for (const char* p :
         {"GET /pos/v1/orders", "POST /pos/v1/orders", "GET /pos/v1/orders/{orderNo}",
          "POST /pos/v1/orders/{orderNo}/pay", "GET /pos/v1/products/export",
          "PUT /pos/v1/products/{id}", "GET /pos/v1/products/{id}/bom", "GET /pos/v1/images/",
          "GET /pos/v1/settings", "PUT /pos/v1/settings", "HEAD /pos/v1/special",
          "GET /pos/v1/special", "/"}) {
      std::string pattern = p;
      // The lambda keeps its own copy of the pattern, because the local string ends with each turn
      // of the loop while the router calls the handler later.
      router.Handle(pattern, [pattern](Request& req, Response& res) { res.body = pattern; });
    }
  }
  // Runs one case through the router and reduces the answer to the form used in RouteCase::want.
  // The fixture's handlers never set a status, so a 301 or 404 seen here comes from the router
  // itself.
  std::string serve(const RouteCase& c, Request* out = nullptr) {
    Request req;
    req.method = c.method;
    req.path = c.path;
    Response res;
    router.Serve(req, res);
    // Copied after Serve, not before, because the router fills in params on the request while it
    // matches.
    if (out) *out = req;
    if (res.status == 301) return "redirect:" + res.Header("Location");
    if (res.status == 404) return "404";
    return res.body;
  }
  http::Router router;
};

// With "/" registered no row can end in 404: a known path with the wrong method also lands on the
// catch-all, so DELETE /pos/v1/settings answers "/" and not 405.
TEST_F(RouterTest, PatternSemantics) {
  // The redirect rows are worked out segment by segment: in /pos/v1/images/../../pos.db the first
  // ".." removes images and the second removes v1, which leaves /pos/pos.db. For
  // /pos/v1/images/x/.. the target is /pos/v1/images without a slash, which by the last row is
  // redirected once more to reach the subtree.
  const std::vector<RouteCase> cases = {
      {"GET", "/pos/v1/orders", "GET /pos/v1/orders"},
      {"POST", "/pos/v1/orders", "POST /pos/v1/orders"},
      {"GET",
       "/pos/v1/orders/L20261220-0001",
       "GET /pos/v1/orders/{orderNo}",
       {{"orderNo", "L20261220-0001"}}},
      {"POST", "/pos/v1/orders/L1/pay", "POST /pos/v1/orders/{orderNo}/pay", {{"orderNo", "L1"}}},
      // A literal segment beats a wildcard in the same place.
      {"GET", "/pos/v1/products/export", "GET /pos/v1/products/export"},
      {"PUT", "/pos/v1/products/7", "PUT /pos/v1/products/{id}", {{"id", "7"}}},
      {"GET", "/pos/v1/products/7/bom", "GET /pos/v1/products/{id}/bom", {{"id", "7"}}},
      // GET answers HEAD; a HEAD pattern is more specific still.
      {"HEAD", "/pos/v1/orders", "GET /pos/v1/orders"},
      {"HEAD", "/pos/v1/special", "HEAD /pos/v1/special"},
      // A subtree takes every path below it.
      {"GET", "/pos/v1/images/p1.png", "GET /pos/v1/images/"},
      {"GET", "/pos/v1/images/a/b/c.png", "GET /pos/v1/images/"},
      {"GET", "/pos/v1/images/", "GET /pos/v1/images/"},
      // Method mismatches and unknown paths fall to the catch-all, whatever the method.
      {"DELETE", "/pos/v1/settings", "/"},
      {"POST", "/pos/v1/images/p1.png", "/"},
      {"GET", "/pos/v1/orders/L1/pay", "/"},
      {"GET", "/pos/v1/orders/", "/"},
      {"PATCH", "/anything/at/all", "/"},
      {"GET", "/", "/"},
      // Unclean paths are redirected to their clean form.
      {"GET", "//pos/v1/orders", "redirect:/pos/v1/orders"},
      {"GET", "/pos/v1/./orders", "redirect:/pos/v1/orders"},
      {"GET", "/pos/v1/images/../../pos.db", "redirect:/pos/pos.db"},
      {"GET", "/pos/v1/images/x/..", "redirect:/pos/v1/images"},
      // The root of a subtree without its slash is sent to the subtree.
      {"GET", "/pos/v1/images", "redirect:/pos/v1/images/"},
  };
  for (const RouteCase& c : cases) {
    Request req;
    EXPECT_EQ(serve(c, &req), c.want) << c.method << " " << c.path;
    if (!c.params.empty()) {
      EXPECT_EQ(req.params, c.params) << c.path;
    }
  }
}

// The query travels apart from the path, so cleaning the path alone would lose it. Here
// /pos/v1//orders with limit=5 must come back joined by a "?" in Location.
TEST_F(RouterTest, RedirectKeepsQuery) {
  Request req;
  req.method = "GET";
  req.path = "/pos/v1//orders";
  req.raw_query = "limit=5";
  Response res;
  router.Serve(req, res);
  EXPECT_EQ(res.status, 301);
  EXPECT_EQ(res.Header("Location"), "/pos/v1/orders?limit=5");
}

// Without a "/" pattern the router writes its own plain-text 404, and the body ends in a newline.
TEST(RouterNoCatchAll, UnmatchedIs404) {
  http::Router r;
  r.Handle("GET /a", [](Request&, Response& res) { res.body = "a"; });
  Request req;
  req.method = "GET";
  req.path = "/b";
  Response res;
  r.Serve(req, res);
  EXPECT_EQ(res.status, 404);
  EXPECT_EQ(res.body, "404 page not found\n");
}

// Two rules show in the pairs. A ".." at the root stays at the root, so "/a/../.." gives "/". A
// trailing slash survives only if the input had one: "/a/b/../" gives "/a/", but "/a/b/.." gives
// "/a".
TEST(CleanPath, Forms) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "/"},         {"/", "/"},           {"//", "/"},
      {"/a//b", "/a/b"}, {"/a/./b/", "/a/b/"}, {"/a/../..", "/"},
      {"/../a", "/a"},   {"/a/b/..", "/a"},    {"/a/b/../", "/a/"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(http::CleanPath(in), want) << in;
}

TEST(JsonFrame, WriteAndErrorForms) {
  Response res;
  http::writeJSON(res, 201, http::Json{{"b", 1}, {"a", 2}});
  EXPECT_EQ(res.status, 201);
  EXPECT_EQ(res.Header("Content-Type"), "application/json; charset=utf-8");
  // "b" stays ahead of "a": members are written in the order they were inserted, not sorted, and
  // the text ends in a newline.
  EXPECT_EQ(res.body, "{\"b\":1,\"a\":2}\n");

  // The same response is used again, so these checks also show that each writer replaces the body
  // instead of adding to it.
  http::kMessage(res, 500, "读取审计失败");
  EXPECT_EQ(res.body, "{\"message\":\"读取审计失败\"}\n");
  // The code is not passed in; it follows from the status, here 423 and its reason phrase
  // "Locked".
  http::kCodeMessage(res, 423, "锁定");
  EXPECT_EQ(res.body, "{\"code\":\"Locked\",\"message\":\"锁定\"}\n");
}

TEST(JsonFrame, BodyLimitAndStrictFields) {
  Request req;
  // Well-formed JSON whose padding alone is kMaxJSONBody bytes. The 21 bytes around it push the
  // body over the limit, so only its length can be the cause of the refusal.
  req.body =
      "{\"name\":\"x\"," + std::string("\"pad\":\"") + std::string(http::kMaxJSONBody, 'a') + "\"}";
  auto too_big = http::ReadJSON(req);
  ASSERT_FALSE(too_big);
  EXPECT_EQ(too_big.error().text, "请求体不是合法 JSON");

  // The array and the bare string are valid JSON but still refused: the body must be an object,
  // since Fields looks values up by name. An empty body and a trailing comma fail too.
  for (const char* bad : {"", "{", "[1,2]", "\"text\"", "{\"a\":1,}"}) {
    req.body = bad;
    EXPECT_FALSE(http::ReadJSON(req)) << bad;
  }

  req.body = R"({"s":"x","i":3,"f":1.5,"b":true,"n":null,"wrong":5})";
  auto obj = http::ReadJSON(req);
  ASSERT_TRUE(obj);
  // Fields does not throw on a wrong type. It remembers the failure, and ok() tells of it after
  // the reads, so a caller has to check ok() before using the values.
  http::Fields f(*obj);
  EXPECT_EQ(f.Str("s"), "x");
  EXPECT_EQ(f.Int("i"), 3);
  EXPECT_EQ(f.Num("f"), 1.5);
  EXPECT_TRUE(f.Bool("b"));
  // Null counts as "not given" for an optional string, and an absent name yields the default.
  // Neither spoils ok(), which is checked before the wrong read below.
  EXPECT_EQ(f.OptStr("n"), std::nullopt);
  EXPECT_EQ(f.Str("absent", "def"), "def");
  EXPECT_TRUE(f.ok());
  (void)f.Str("wrong");
  EXPECT_FALSE(f.ok()) << "a number where a string belongs must fail the decode";

  // f has already failed by now, so a second reader over the same object is needed to show that
  // reading 1.5 as an integer fails by itself.
  http::Fields g(*obj);
  (void)g.Int("f");
  EXPECT_FALSE(g.ok()) << "a fraction where an integer belongs must fail the decode";
}

// A path that names no file gets the page shell with status 200, so that the client's own routes
// survive a reload. Paths under assets/ are the exception: a missing one is a real 404, because
// HTML in place of a script would only fail later in the browser.
TEST(WebUi, ServingRules) {
  static const embedded::File files[] = {
      {"index.html", "<html>shell</html>"},
      {"assets/app.js", "console.log(1)"},
      {"favicon.ico", "ICO"},
  };
  http::Handler h = webui::Handler(files);
  auto get = [&](const std::string& path) {
    Request req;
    req.method = "GET";
    req.path = path;
    Response res;
    h(req, res);
    return res;
  };
  // Even an unknown /pos/v1/ path gets the shell here, since this handler knows nothing of the API
  // routes.
  for (const char* shell : {"/", "/orders", "/settings/anything", "/pos/v1/unknown"}) {
    Response r = get(shell);
    EXPECT_EQ(r.status, 200) << shell;
    EXPECT_EQ(r.body, "<html>shell</html>") << shell;
    EXPECT_EQ(r.Header("Cache-Control"), "no-store, must-revalidate");
    EXPECT_EQ(r.Header("Pragma"), "no-cache");
    EXPECT_EQ(r.Header("Content-Type"), "text/html; charset=utf-8");
  }
  Response js = get("/assets/app.js");
  EXPECT_EQ(js.status, 200);
  EXPECT_EQ(js.Header("Content-Type"), "text/javascript; charset=utf-8");
  // Header() gives an empty string for a header that was not set, so this says that the no-store
  // rule of the shell does not extend to assets.
  EXPECT_EQ(js.Header("Cache-Control"), "");
  Response missing = get("/assets/missing.js");
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body, "404 page not found\n");

  // With no embedded files there is no shell to fall back on, so even "/" is a 404.
  http::Handler empty = webui::Handler({});
  Request req;
  req.method = "GET";
  req.path = "/";
  Response res;
  empty(req, res);
  EXPECT_EQ(res.status, 404);
}

TEST(SystemRoutes, HealthVersionNetOverHttp) {
  testing::TestServer srv;
  auto health = srv.client().Get("/pos/v1/health");
  ASSERT_EQ(health.status, 200);
  EXPECT_EQ(health.Header("Content-Type"), "application/json; charset=utf-8");
  // Stops the test here when the body is empty, because back() on an empty string is undefined.
  ASSERT_FALSE(health.body.empty());
  EXPECT_EQ(health.body.back(), '\n');
  auto h = health.json();
  std::vector<std::string> keys;
  // Keys are gathered in the order they stand in the body, so the comparison fixes their order as
  // well as their names.
  for (auto it = h.begin(); it != h.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"status", "mode", "version", "queue", "ordersToday",
                                            "salesToday", "syncedAt", "products", "shop", "shift",
                                            "printMode", "agent"}));
  EXPECT_EQ(h["status"], "ok");
  EXPECT_EQ(h["mode"], "standalone");
  EXPECT_EQ(h["version"], "0.3.1");
  EXPECT_EQ(h["queue"], (testing::Json{{"queued", 0}}));
  EXPECT_EQ(h["ordersToday"], 0);
  EXPECT_EQ(h["salesToday"], 0);
  EXPECT_EQ(h["syncedAt"], "10:00");
  EXPECT_EQ(h["products"], 12);
  EXPECT_EQ(h["shop"]["name"], "沪上·真茶铺");
  EXPECT_TRUE(h["shift"].is_null());
  EXPECT_EQ(h["printMode"], "local");
  EXPECT_EQ(h["agent"]["reachable"], true);

  // A paid order of 12.30 today counts; held and other dates do not.
  auto& db = srv.app().db();
  // Taken from the server's clock and not the machine's, so that the rows fall on the day the
  // health route counts.
  std::string today = BizDate(srv.clock().Now());
  for (auto [no, status, date, amount] :
       std::vector<std::tuple<std::string, std::string, std::string, int>>{
           {"A1", "paid", today, 1230},
           {"A2", "held", today, 500},
           {"A3", "paid", "20000101", 900}}) {
    // All three rows share one created_at and differ in biz_date and status, so A3 stays out
    // because of its business date alone. The amount is bound twice, as total and as payable.
    ASSERT_TRUE(
        db.Exec("INSERT INTO t_pos_order(shop_id, order_no, biz_date, status, total_amount, "
                "discount_amount, payable_amount, cash_amount, change_amount, created_at) "
                "VALUES(1, ?, ?, ?, ?, 0, ?, 0, 0, '2026-12-20 10:00:00')",
                no, date, status, amount, amount));
  }
  h = srv.client().Get("/pos/v1/health").json();
  EXPECT_EQ(h["ordersToday"], 1);
  // Money is in whole hundredths: 12.30 is 1230. Adding the held order would give 1730, and adding
  // A3 would give 2130.
  EXPECT_EQ(h["salesToday"], 1230);

  auto version = srv.client().Get("/version").json();
  EXPECT_EQ(version["version"], "0.3.1");
  EXPECT_EQ(version["db"],
            Utf8(std::filesystem::absolute(FsPath(srv.dbPath())).lexically_normal()));

  // The network addresses need a signed-in user.
  EXPECT_EQ(srv.client().Get("/pos/v1/system/net").status, 401);
  auto net = srv.client().Get("/pos/v1/system/net", testing::LoginAdmin(srv)).json();
  EXPECT_EQ(net["lanEnabled"], false);
  EXPECT_TRUE(net["addr"].get<std::string>().starts_with("127.0.0.1:"));
  // The list depends on the machine running the test, so only its type is checked.
  EXPECT_TRUE(net["urls"].is_null() || net["urls"].is_array());

  // HEAD is answered by the GET route, without a body.
  auto head = srv.client().Send("HEAD", "/pos/v1/health", "", "");
  EXPECT_EQ(head.status, 200);
  EXPECT_TRUE(head.body.empty());
}

// --- other sites: Host names and cross-site writes ---------------------------------------------

// A guard for a server on port 8080 named till.local, on a machine at 192.168.1.5.
class OriginGuardTest : public ::testing::Test {
 protected:
  // One request to the guard, with its headers given in full, so that a row can leave Host or
  // Origin out altogether.
  struct Case {
    std::string name, method;
    std::vector<std::pair<std::string, std::string>> headers;
    int want;  // 200: passed on to the routes
  };
  // Returns the status the guard or the inner handler gave. Each refusal is also checked for its
  // form on the way: JSON, with a code equal to the reason phrase of its status.
  int serve(const std::string& method,
            const std::vector<std::pair<std::string, std::string>>& headers) {
    Request req;
    req.method = method;
    req.path = "/pos/v1/auth/login";
    req.headers = headers;
    Response res;
    guard(req, res);
    if (res.status != 200) {
      EXPECT_EQ(res.Header("Content-Type"), "application/json; charset=utf-8");
      EXPECT_EQ(testing::Json::parse(res.body)["code"], http::ReasonPhrase(res.status));
    }
    return res.status;
  }
  void SetUp() override {
    http::HostPolicy p;
    // The port is asked for through a callback rather than stored as a number.
    p.port = [] { return 8080; };
    // Written in mixed case so that the rows with till.local and TILL.local. also prove that case
    // is ignored on both sides.
    p.names = {"Till.Local"};
    // Counts its calls in reads, which lets a test tell a remembered address list from a fresh
    // one.
    p.machine_addresses = [this] {
      std::lock_guard lock(mu);
      ++reads;
      return addresses;
    };
    p.refused = [this](const std::string& host) {
      std::lock_guard lock(mu);
      refused.push_back(host);
    };
    // The inner handler answers 200 to everything, so any other status was decided by the guard.
    guard =
        http::GuardOrigin(p, [](Request&, Response& res) { res.Send(200, "text/plain", "ok"); });
  }

  // Taken by both callbacks and by the test that swaps the address list, since a callback may run
  // on another thread than the test.
  std::mutex mu;
  std::vector<std::string> addresses = {"192.168.1.5"};
  int reads = 0;
  std::vector<std::string> refused;
  // Being declared last it is destroyed first, before the mutex and the lists that the policy's
  // callbacks reach through this. Keep it below them.
  http::Handler guard;
};

TEST_F(OriginGuardTest, HostMustNameThisServer) {
  using H = std::vector<std::pair<std::string, std::string>>;
  // Two kinds of refusal: 400 when the Host text cannot be read as a host and port (99999 is above
  // 65535, a bracket is left open), and 421 when it is well formed but names another server. Names
  // are compared whole, so nottill.local does not pass for till.local. A Host without a port
  // passes although the server is on 8080.
  const std::vector<Case> cases = {
      {"loopback address", "GET", H{{"Host", "127.0.0.1:8080"}}, 200},
      {"loopback name", "GET", H{{"Host", "localhost:8080"}}, 200},
      {"name in capitals", "GET", H{{"Host", "LOCALHOST:8080"}}, 200},
      {"IPv6 loopback", "GET", H{{"Host", "[::1]:8080"}}, 200},
      {"no port", "GET", H{{"Host", "127.0.0.1"}}, 200},
      {"allowed name", "GET", H{{"Host", "till.local:8080"}}, 200},
      {"allowed name, fully qualified", "GET", H{{"Host", "TILL.local.:8080"}}, 200},
      {"machine address (a phone)", "GET", H{{"Host", "192.168.1.5:8080"}}, 200},
      {"HTTP/1.0 without Host", "GET", H{}, 200},
      {"rebound name", "GET", H{{"Host", "evil.example:8080"}}, 421},
      {"rebound name, no port", "GET", H{{"Host", "evil.example"}}, 421},
      {"other address", "GET", H{{"Host", "192.168.1.6:8080"}}, 421},
      {"other port", "GET", H{{"Host", "127.0.0.1:9999"}}, 421},
      {"a name ending in ours", "GET", H{{"Host", "nottill.local:8080"}}, 421},
      {"not a host", "GET", H{{"Host", "a b"}}, 400},
      {"port too large", "GET", H{{"Host", "localhost:99999"}}, 400},
      {"open bracket", "GET", H{{"Host", "[::1:8080"}}, 400},
  };
  for (const Case& c : cases) EXPECT_EQ(serve(c.method, c.headers), c.want) << c.name;
}

TEST_F(OriginGuardTest, WritesFromOtherSitesAreRefused) {
  using H = std::vector<std::pair<std::string, std::string>>;
  const std::string host = "127.0.0.1:8080";
  const std::vector<Case> cases = {
      {"no Origin (curl, scripts)", "POST", H{{"Host", host}}, 200},
      {"own page", "POST", H{{"Host", host}, {"Origin", "http://127.0.0.1:8080"}}, 200},
      {"own page, browser marks", "POST",
       H{{"Host", host}, {"Origin", "http://127.0.0.1:8080"}, {"Sec-Fetch-Site", "same-origin"}},
       200},
      {"phone on the LAN", "PUT",
       H{{"Host", "192.168.1.5:8080"}, {"Origin", "http://192.168.1.5:8080"}}, 200},
      {"default port spelt out", "POST",
       H{{"Host", "till.local"}, {"Origin", "http://till.local:80"}}, 200},
      {"other site", "POST", H{{"Host", host}, {"Origin", "http://evil.example"}}, 403},
      {"other site, DELETE", "DELETE", H{{"Host", host}, {"Origin", "http://evil.example"}}, 403},
      {"other site, PATCH", "PATCH", H{{"Host", host}, {"Origin", "http://evil.example"}}, 403},
      {"sandboxed page", "POST", H{{"Host", host}, {"Origin", "null"}}, 403},
      {"other scheme", "POST", H{{"Host", host}, {"Origin", "https://127.0.0.1:8080"}}, 403},
      {"other port on this machine", "POST", H{{"Host", host}, {"Origin", "http://127.0.0.1:3000"}},
       403},
      {"other loopback name", "POST", H{{"Host", host}, {"Origin", "http://localhost:8080"}}, 403},
      {"marked cross-site without Origin", "POST",
       H{{"Host", host}, {"Sec-Fetch-Site", "cross-site"}}, 403},
      {"no Host to compare with", "POST", H{{"Origin", "http://127.0.0.1:8080"}}, 403},
      // Reads stay readable by our own pages only through the browser's rules; they change
      // nothing, so they pass.
      {"read from another site", "GET", H{{"Host", host}, {"Origin", "http://evil.example"}}, 200},
      {"preflight", "OPTIONS", H{{"Host", host}, {"Origin", "http://evil.example"}}, 200},
  };
  for (const Case& c : cases) EXPECT_EQ(serve(c.method, c.headers), c.want) << c.name;
}

TEST_F(OriginGuardTest, MachineAddressesAreReadAgainWhenOneIsNew) {
  // The first request makes sure the address is known; only after it does the count in reads serve
  // as a baseline.
  ASSERT_EQ(serve("GET", {{"Host", "192.168.1.5:8080"}}), 200);
  int before = reads;
  ASSERT_EQ(serve("GET", {{"Host", "192.168.1.5:8080"}}), 200);
  ASSERT_EQ(serve("GET", {{"Host", "127.0.0.1:8080"}}), 200);
  EXPECT_EQ(reads, before) << "a known address asks the system nothing";
  // The router handed the machine a new address: it works once the list is read again.
  {
    std::lock_guard lock(mu);
    addresses = {"192.168.1.77"};
  }
  bool works = false;
  // The new list need not be in force on the first request, so the test asks again, with up to 500
  // pauses of 20 ms, about 10 seconds, before it gives up.
  for (int i = 0; i < 500 && !works; ++i) {
    works = serve("GET", {{"Host", "192.168.1.77:8080"}}) == 200;
    if (!works) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(works);
  // A fresh list replaces the old one instead of being added to it.
  EXPECT_EQ(serve("GET", {{"Host", "192.168.1.5:8080"}}), 421) << "the old address is gone";
}

// The shop learns which name a phone used, once per name, and a page making up names cannot
// flood the log.
TEST_F(OriginGuardTest, RefusedNamesAreToldOnceEach) {
  for (const char* h : {"shop-pc:8080", "SHOP-PC:8080", "127.0.0.1:8080", "shop-pc.local:8080"}) {
    serve("GET", {{"Host", h}});
  }
  // Names are told without their port and in lower case, so SHOP-PC:8080 repeats the first entry.
  // The loopback address was not refused and is not listed.
  EXPECT_EQ(refused, (std::vector<std::string>{"shop-pc", "shop-pc.local"}));
  for (int i = 0; i < 100; ++i) serve("GET", {{"Host", "n" + std::to_string(i) + ".example"}});
  // The list stops at 32 names. Two are there already, so n0 to n29 fill the remaining 30 places,
  // and n30 to n99 are still refused but no longer told.
  EXPECT_EQ(refused.size(), 32u);
  EXPECT_EQ(refused.back(), "n29.example");
}

// Through the server: what a page on another site, and a phone, can do.
std::string rawPost(const std::string& path, const std::string& host, const std::string& extra,
                    const std::string& body) {
  // The request is spelt out by hand so that a test can choose Host and Origin freely. extra must
  // be empty or consist of whole header lines, each ending in \r\n; otherwise Content-Length would
  // run into the last of them.
  return "POST " + path + " HTTP/1.1\r\nHost: " + host + "\r\n" + extra +
         "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

std::string rightLogin() {
  return R"({"username":"admin","pin":")" + std::string(testing::TestServer::kAdminPin) + R"("})";
}

// The guard has to act before the login route: if a refused request still reached the PIN check,
// any web page could use up the manager's attempts from a browser on the shop's network.
TEST(OriginGuardServer, AnotherSiteCannotLockTheManagerOut) {
  testing::TestServer srv;
  std::string host = "127.0.0.1:" + std::to_string(srv.port());
  std::string wrong = R"({"username":"admin","pin":"0000"})";
  for (int i = 0; i < 6; ++i) {
    testing::RawConn conn(srv.port());
    // text/plain is a type that a browser sends to another site without a preflight, so this POST
    // would really leave the browser. Origin is what gives it away.
    ASSERT_TRUE(
        conn.Send(rawPost("/pos/v1/auth/login", host,
                          "Origin: http://evil.example\r\nContent-Type: text/plain\r\n", wrong)));
    auto a = conn.Read();
    ASSERT_TRUE(a);
    EXPECT_EQ(a->status, 403) << a->body;
    EXPECT_EQ(testing::Json::parse(a->body)["message"], "拒绝跨站请求");
  }
  // Six wrong PINs were sent and none was counted, which shows that the login route never saw
  // them.
  EXPECT_EQ(*srv.app().db().QueryInt("SELECT fail_count FROM t_pos_staff WHERE username='admin'"),
            0);
  // The manager still signs in, from the till's own page as from a script.
  std::string right = rightLogin();
  testing::RawConn page(srv.port());
  ASSERT_TRUE(page.Send(rawPost("/pos/v1/auth/login", host,
                                "Origin: http://" + host + "\r\nContent-Type: application/json\r\n",
                                right)));
  auto signed_in = page.Read();
  ASSERT_TRUE(signed_in);
  EXPECT_EQ(signed_in->status, 200) << signed_in->body;
  EXPECT_FALSE(testing::LoginAdmin(srv).empty());
}

TEST(OriginGuardServer, HostNamesTheServerAndPhonesKeepWorking) {
  // Depends on the machine running the test and may be empty; then the phone checks are left out
  // and the others still run.
  std::vector<std::string> lan = app::lanAddresses();
  for (bool on : {false, true}) {
    SCOPED_TRACE(on ? "-lan" : "no -lan");
    testing::TestServer srv([on](app::Config& c) {
      c.lan = on;
      c.allow_hosts = {"till.local"};
    });
    std::string port = std::to_string(srv.port());
    auto get = [&](const std::string& host) {
      testing::RawConn conn(srv.port());
      EXPECT_TRUE(conn.Send("GET /pos/v1/health HTTP/1.1\r\nHost: " + host + "\r\n\r\n"));
      auto a = conn.Read();
      // 0 stands for no answer and equals no status expected below, so a dropped connection fails
      // the check.
      return a ? a->status : 0;
    };
    EXPECT_EQ(get("127.0.0.1:" + port), 200);
    EXPECT_EQ(get("localhost:" + port), 200);
    EXPECT_EQ(get("till.local:" + port), 200);
    EXPECT_EQ(get("evil.example:" + port), 421);
    // Any port but the server's own will do: 1, or 2 should the server itself be on 1.
    EXPECT_EQ(get("127.0.0.1:" + std::to_string(srv.port() == 1 ? 2 : 1)), 421);
    // The web client itself is behind the same check.
    testing::RawConn page(srv.port());
    ASSERT_TRUE(page.Send("GET / HTTP/1.1\r\nHost: evil.example:" + port + "\r\n\r\n"));
    auto refused = page.Read();
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 421);

    if (lan.empty()) continue;  // a machine without a LAN address has no phone to serve
    std::string phone = lan.front() + ":" + port;
    // The connection is opened just like the ones above; only the Host text makes it a phone's.
    // The same address is thus accepted with LAN access on and refused with it off.
    EXPECT_EQ(get(phone), on ? 200 : 421);
    if (!on) continue;
    // A phone signs in from the page it loaded by the till's LAN address.
    std::string right = rightLogin();
    testing::RawConn conn(srv.port());
    ASSERT_TRUE(conn.Send(
        rawPost("/pos/v1/auth/login", phone,
                "Origin: http://" + phone + "\r\nContent-Type: application/json\r\n", right)));
    auto a = conn.Read();
    ASSERT_TRUE(a);
    EXPECT_EQ(a->status, 200) << a->body;
  }
  // Comes after the loop, so the checks that need no LAN address have already run in both rounds.
  if (lan.empty()) GTEST_SKIP() << "no LAN address on this machine: the phone case did not run";
}

}  // namespace
}  // namespace tillhop

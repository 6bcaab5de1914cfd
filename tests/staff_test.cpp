// Login, sessions, lock-out, the access and manager gates, staff administration and the first
// manager, all through a real server on loopback with the controllable clock.
#include "staff/staff.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iostream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "support/auth_support.h"
#include "support/order_support.h"
#include "support/process.h"
#include "support/test_server.h"
#include "util/text.h"

namespace tillhop {
namespace {

using namespace std::chrono_literals;
using testing::Json;
using testing::LoginAdmin;
using testing::TestServer;

constexpr const char* kAdminPin = TestServer::kAdminPin;

testing::HttpResult login(TestServer& srv, const std::string& user, const std::string& pin) {
  return srv.client().Post("/pos/v1/auth/login", Json{{"username", user}, {"pin", pin}});
}

// A request with an Authorization header written exactly as given.
testing::HttpResult withAuth(TestServer& srv, const std::string& method, const std::string& path,
                             const std::string& authorization, const std::string& body = "") {
  httplib::Client cli("127.0.0.1", srv.port());
  httplib::Request req;
  req.method = method;
  req.path = path;
  if (!authorization.empty()) req.headers.emplace("Authorization", authorization);
  if (!body.empty()) req.headers.emplace("Content-Type", "application/json");
  req.body = body;
  auto r = cli.send(req);
  testing::HttpResult out;
  if (!r) return out;
  out.status = r->status;
  out.body = r->body;
  out.headers = r->headers;
  return out;
}

int64_t dbInt(TestServer& srv, const std::string& sql, const std::string& arg) {
  auto n = srv.app().db().QueryInt(sql, arg);
  EXPECT_TRUE(n) << sql;
  return n ? *n : -1;
}

const Json kExpired = Json{{"code", "Unauthorized"}, {"message", "登录已过期，请重新登录"}};
const Json kBadPin = Json{{"code", "Unauthorized"}, {"message", "账号或 PIN 不正确"}};

TEST(Login, SessionMeAndLogout) {
  TestServer srv;
  auto r = login(srv, "admin", kAdminPin);
  ASSERT_EQ(r.status, 200) << r.body;
  Json j = r.json();
  std::string token = j["token"];
  EXPECT_TRUE(std::regex_match(token, std::regex("[0-9a-f]{64}"))) << token;
  EXPECT_EQ(j["staff"], (Json{{"id", 1}, {"name", "店长"}, {"role", "manager"}}));

  auto me = srv.client().Get("/pos/v1/auth/me", token);
  EXPECT_EQ(me.status, 200);
  EXPECT_EQ(me.json(), (Json{{"id", 1}, {"name", "店长"}, {"role", "manager"}}));

  // The stored PIN key is PBKDF2-HMAC-SHA-256 with 120000 iterations over a 16-byte salt.
  auto row = srv.app().db().QueryRow("SELECT pin_salt, pin_hash FROM t_pos_staff WHERE id=1");
  ASSERT_TRUE(row && *row);
  std::string salt_hex = (**row).Text(0), hash_hex = (**row).Text(1);
  EXPECT_TRUE(std::regex_match(salt_hex, std::regex("[0-9a-f]{32}")));
  EXPECT_TRUE(std::regex_match(hash_hex, std::regex("[0-9a-f]{64}")));
  std::string salt;
  for (size_t i = 0; i < salt_hex.size(); i += 2) {
    salt.push_back(static_cast<char>(std::stoi(salt_hex.substr(i, 2), nullptr, 16)));
  }
  unsigned char key[32];
  ASSERT_EQ(PKCS5_PBKDF2_HMAC(kAdminPin, 6, reinterpret_cast<const unsigned char*>(salt.data()), 16,
                              120000, EVP_sha256(), 32, key),
            1);
  EXPECT_EQ(HexEncode(std::string(reinterpret_cast<char*>(key), 32)), hash_hex);

  // Two sessions of one account: logout ends only the one presented.
  std::string other = LoginAdmin(srv);
  ASSERT_NE(other, token);
  auto out = srv.client().Post("/pos/v1/auth/logout", Json::object(), token);
  EXPECT_EQ(out.status, 204);
  EXPECT_TRUE(out.body.empty());
  me = srv.client().Get("/pos/v1/auth/me", token);
  EXPECT_EQ(me.status, 401);
  EXPECT_EQ(me.json(), kExpired);
  EXPECT_EQ(srv.client().Get("/pos/v1/auth/me", other).status, 200);
  // The row is gone, not just expired.
  EXPECT_EQ(dbInt(srv, "SELECT COUNT(*) FROM t_pos_session WHERE token=?", token), 0);
}

TEST(Login, RefusalsAndBodyForms) {
  TestServer srv;
  auto r = login(srv, "admin", "000000");
  EXPECT_EQ(r.status, 401);
  EXPECT_EQ(r.json(), kBadPin);
  r = login(srv, "nobody", kAdminPin);
  EXPECT_EQ(r.status, 401);
  EXPECT_EQ(r.json(), kBadPin);
  // The PIN is taken as typed: surrounding spaces make it another PIN.
  EXPECT_EQ(login(srv, "admin", std::string(" ") + kAdminPin).status, 401);
  // The user name is trimmed.
  EXPECT_EQ(login(srv, "  admin\t", kAdminPin).status, 200);

  const Json bad_json = Json{{"code", "Bad Request"}, {"message", "请求体不是合法 JSON"}};
  for (const std::string& body :
       {std::string("{"), std::string(R"({"username":"admin","pin":246810})"),
        std::string(R"(["admin"])"), std::string(1 << 20, ' ') + "{}"}) {
    auto res = srv.client().Send("POST", "/pos/v1/auth/login", body, "application/json");
    EXPECT_EQ(res.status, 400) << body.substr(0, 40);
    EXPECT_EQ(res.json(), bad_json);
  }
}

TEST(Login, LockOutAfterFiveWrongPins) {
  TestServer srv;
  for (int i = 1; i <= 5; ++i) {
    auto r = login(srv, "admin", "111111");
    EXPECT_EQ(r.status, 401) << "attempt " << i;
    EXPECT_EQ(r.json(), kBadPin);
  }
  // The fifth failure locked it: the count starts afresh and the lock holds 5 minutes.
  EXPECT_EQ(dbInt(srv, "SELECT fail_count FROM t_pos_staff WHERE username=?", "admin"), 0);
  srv.clock().Advance(500ms);
  auto r = login(srv, "admin", "111111");
  EXPECT_EQ(r.status, 423);
  EXPECT_EQ(r.json(), (Json{{"code", "Locked"},
                            {"message", "登录失败次数过多，请在 300 秒后重试"},
                            {"retryIn", 300}}));
  // The right PIN is refused too, and a lock survives a restart.
  srv.Restart();
  srv.clock().Advance(4min);
  r = login(srv, "admin", kAdminPin);
  EXPECT_EQ(r.status, 423);
  EXPECT_EQ(r.json()["retryIn"], 60);
  // Refusals while locked are not counted.
  EXPECT_EQ(dbInt(srv, "SELECT fail_count FROM t_pos_staff WHERE username=?", "admin"), 0);
  srv.clock().Advance(59s);
  EXPECT_EQ(login(srv, "admin", kAdminPin).json()["retryIn"], 1);
  srv.clock().Advance(500ms);
  // Exactly at the end of the lock it is lifted; the right PIN resets both columns.
  ASSERT_EQ(login(srv, "admin", kAdminPin).status, 200);
  auto row = srv.app().db().QueryRow(
      "SELECT fail_count, locked_until FROM t_pos_staff WHERE username='admin'");
  ASSERT_TRUE(row && *row);
  EXPECT_EQ((**row).Int(0), 0);
  EXPECT_EQ((**row).Int(1), 0);
}

// Guesses sent all at once: however they arrive, at most five PINs are checked (each check of a
// wrong PIN is a 401) and the rest are refused as locked, the right PIN afterwards included.
TEST(Login, ParallelGuessesCheckAtMostFivePins) {
  TestServer srv;
  constexpr int kGuesses = 64;
  for (const std::string user : {"admin", "nobody"}) {
    SCOPED_TRACE(user);
    std::vector<int> statuses(kGuesses);
    testing::Together(srv, kGuesses, [&](int i, testing::Client& c) {
      auto r =
          c.Post("/pos/v1/auth/login", Json{{"username", user}, {"pin", "9" + std::to_string(i)}});
      statuses[i] = r.status;
      if (r.status < 0) ADD_FAILURE() << "guess " << i << " got no answer: " << r.body;
    });
    std::map<int, int> by_status;
    for (int st : statuses) by_status[st]++;
    EXPECT_EQ(by_status, (std::map<int, int>{{401, 5}, {423, kGuesses - 5}}));
    auto r = login(srv, user, kAdminPin);
    EXPECT_EQ(r.status, 423);
    EXPECT_EQ(r.json()["retryIn"], 301);  // the clock stands still: 300 s left, plus one
  }
  // The lock holds its five minutes, then the right PIN logs in.
  srv.clock().Advance(5min);
  EXPECT_EQ(login(srv, "admin", kAdminPin).status, 200);
}

// Right PINs sent all at once, some with wrong ones among them or misses already counted: a
// right PIN is never refused while fewer than five failures are counted; it waits for the
// checks ahead instead. Only the fifth miss locks, and then everyone after it is refused.
TEST(Login, ParallelRightPinsAreNotRefusedUnderTheBudget) {
  using Outcome = std::map<int, int>;  // status -> how many
  struct Case {
    const char* name;
    int counted;  // wrong PINs sent one by one before
    int right;
    int wrong;
    std::set<Outcome> allowed;
  };
  const std::vector<Case> cases = {
      {"right only", 0, 32, 0, {{{200, 32}}}},
      {"four misses counted", 4, 16, 0, {{{200, 16}}}},
      {"four wrong among them", 0, 20, 4, {{{200, 20}, {401, 4}}}},
      // Four counted leave one check at a time: the miss either locks before every right PIN
      // or comes after a right one has forgiven the four.
      {"the fifth miss among them", 4, 15, 1, {{{200, 15}, {401, 1}}, {{401, 1}, {423, 15}}}},
  };
  TestServer srv;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (int i = 0; i < c.counted; ++i) ASSERT_EQ(login(srv, "admin", "999999").status, 401);
    int n = c.right + c.wrong;
    std::vector<int> statuses(n);
    int step = n / std::max(c.wrong, 1);  // the wrong PINs spread among the right ones
    testing::Together(srv, n, [&](int i, testing::Client& cli) {
      bool wrong = i % step == 0 && i / step < c.wrong;
      std::string pin = wrong ? "9" + std::to_string(i) : kAdminPin;
      statuses[i] =
          cli.Post("/pos/v1/auth/login", Json{{"username", "admin"}, {"pin", pin}}).status;
    });
    Outcome got;
    for (int st : statuses) got[st]++;
    EXPECT_TRUE(c.allowed.contains(got)) << ::testing::PrintToString(got);
    // Whatever came of it, the next case starts from an unlocked account with nothing counted.
    srv.clock().Advance(5min);
    ASSERT_EQ(login(srv, "admin", kAdminPin).status, 200);
  }
}

TEST(Login, SuccessResetsTheCount) {
  TestServer srv;
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < 4; ++i) EXPECT_EQ(login(srv, "admin", "999999").status, 401);
    EXPECT_EQ(dbInt(srv, "SELECT fail_count FROM t_pos_staff WHERE username=?", "admin"), 4);
    ASSERT_EQ(login(srv, "admin", kAdminPin).status, 200) << "round " << round;
  }
}

TEST(Login, UnknownNamesAreLockedInMemory) {
  TestServer srv;
  // " Admin " is not the account admin (exact match after trimming); it counts against the
  // in-memory key "admin" and never touches the real account's counter.
  for (int i = 1; i <= 5; ++i) EXPECT_EQ(login(srv, " Admin ", kAdminPin).status, 401);
  srv.clock().Advance(500ms);
  auto r = login(srv, "ADMIN", "x");
  EXPECT_EQ(r.status, 423);
  EXPECT_EQ(r.json()["retryIn"], 300);
  EXPECT_EQ(dbInt(srv, "SELECT fail_count FROM t_pos_staff WHERE username=?", "admin"), 0);
  // The existing account is not subject to that guard.
  EXPECT_EQ(login(srv, "admin", kAdminPin).status, 200);

  srv.clock().Advance(299s);
  EXPECT_EQ(login(srv, "Admin", "x").json()["retryIn"], 1);
  // Once the instant passes the state is forgotten: counting starts again at 1.
  srv.clock().Advance(500ms);
  for (int i = 1; i <= 4; ++i) EXPECT_EQ(login(srv, "Admin", "x").status, 401) << i;
  EXPECT_EQ(login(srv, "Admin", "x").status, 401);
  EXPECT_EQ(login(srv, "Admin", "x").status, 423);

  // The guard lives in memory only.
  srv.Restart();
  EXPECT_EQ(login(srv, "Admin", "x").status, 401);
}

TEST(Login, InactiveAccountCountsAsFailure) {
  TestServer srv;
  std::string admin = LoginAdmin(srv);
  int64_t id = testing::CreateStaff(srv, admin, "wang", "1234", "cashier", "小王");
  std::string token = testing::Login(srv, "wang", "1234");
  ASSERT_EQ(
      srv.client()
          .Post("/pos/v1/staff/" + std::to_string(id) + "/active", Json{{"active", false}}, admin)
          .status,
      200);
  // Deactivation ends every session at once.
  EXPECT_EQ(srv.client().Get("/pos/v1/auth/me", token).status, 401);
  auto r = login(srv, "wang", "1234");
  EXPECT_EQ(r.status, 401);
  EXPECT_EQ(r.json(), kBadPin);
  EXPECT_EQ(dbInt(srv, "SELECT fail_count FROM t_pos_staff WHERE username=?", "wang"), 1);
  // Reactivated, the PIN works again.
  srv.client().Post("/pos/v1/staff/" + std::to_string(id) + "/active", Json{{"active", true}},
                    admin);
  EXPECT_EQ(login(srv, "wang", "1234").status, 200);
}

TEST(Sessions, LiveForTwelveHoursNotExtendedByUse) {
  TestServer srv;
  std::string token = LoginAdmin(srv);
  srv.clock().Advance(12h - 1min);
  EXPECT_EQ(srv.client().Get("/pos/v1/settings", token).status, 200);
  srv.clock().Advance(1min);
  auto r = srv.client().Get("/pos/v1/settings", token);
  EXPECT_EQ(r.status, 401);
  EXPECT_EQ(r.json(), kExpired);
  // The role in the staff row is what counts, at once.
  std::string fresh = LoginAdmin(srv);
  ASSERT_TRUE(srv.app().db().Exec("UPDATE t_pos_staff SET name='老板' WHERE id=1"));
  EXPECT_EQ(srv.client().Get("/pos/v1/auth/me", fresh).json()["name"], "老板");
}

TEST(AccessGate, OpenAndGuardedPaths) {
  TestServer srv;
  struct Case {
    std::string method, path;
    int want;
  };
  const std::vector<Case> cases = {
      {"GET", "/pos/v1/health", 200},
      {"GET", "/version", 200},
      {"GET", "/", 200},
      {"GET", "/index.html", 200},
      // The pictures are open (a missing one is the file server's 404, not a 401).
      {"GET", "/pos/v1/images/p1.png", 0},
      {"GET", "/pos/v1/settings", 401},
      {"GET", "/pos/v1/system/net", 401},
      {"GET", "/pos/v1/products", 401},
      {"GET", "/pos/v1/auth/me", 401},
      {"POST", "/pos/v1/auth/logout", 401},
      {"GET", "/pos/v1/health/extra", 401},
      {"GET", "/pos/v1/anything", 401},
      // A path that only looks open after cleaning is redirected, not served.
      {"GET", "/pos/v1/images/../settings", 301},
  };
  for (const Case& c : cases) {
    auto r = withAuth(srv, c.method, c.path, "");
    if (c.want == 0) {
      EXPECT_NE(r.status, 401) << c.path;
    } else {
      EXPECT_EQ(r.status, c.want) << c.method << " " << c.path << ": " << r.body;
    }
    if (c.want == 401) {
      EXPECT_EQ(r.json(), kExpired) << c.path;
    }
  }
  // The redirect target itself is guarded.
  EXPECT_EQ(withAuth(srv, "GET", "/pos/v1/images/../settings", "").Header("Location"),
            "/pos/v1/settings");
}

TEST(AccessGate, BearerForms) {
  TestServer srv;
  std::string token = LoginAdmin(srv);
  struct Case {
    std::string header;
    int gate;     // GET /pos/v1/settings (access gate)
    int manager;  // PUT /pos/v1/settings (manager gate)
  };
  const std::vector<Case> cases = {
      {"Bearer " + token, 200, 200},
      // Padding passes the access gate (it trims) but not the manager gate (it does not).
      {"Bearer    " + token, 200, 401},
      {"bearer " + token, 401, 401},
      {"BEARER " + token, 401, 401},
      {token, 401, 401},
      {"Bearer ", 401, 401},
      {"Bearer " + token.substr(1), 401, 401},
      {"Basic " + token, 401, 401},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(withAuth(srv, "GET", "/pos/v1/settings", c.header).status, c.gate) << c.header;
    // The manager gate is only reached past the access gate.
    if (c.gate == 200) {
      auto r = withAuth(srv, "PUT", "/pos/v1/settings", c.header, "{}");
      EXPECT_EQ(r.status, c.manager) << c.header;
      if (c.manager == 401) {
        EXPECT_EQ(r.json(), (Json{{"message", "登录已过期，请重新登录"}}));
      }
    }
  }
}

TEST(AccessGate, CashierRefusedOnManagerAndStaffRoutes) {
  TestServer srv([](app::Config& c) { c.no_backup = false; });
  std::string admin = LoginAdmin(srv);
  std::string cashier = testing::CreateCashier(srv, admin, "wang", "1234");
  ASSERT_FALSE(cashier.empty());
  const Json need_manager = Json{{"message", "需要店长权限"}};
  struct Route {
    std::string method, path, body;
  };
  for (const Route& r : std::vector<Route>{{"PUT", "/pos/v1/settings", "{}"},
                                           {"GET", "/pos/v1/audit", ""},
                                           {"POST", "/pos/v1/system/firewall/allow", ""},
                                           {"POST", "/pos/v1/admin/backup", ""}}) {
    auto res = srv.client().Send(r.method, r.path, r.body, "application/json", cashier);
    EXPECT_EQ(res.status, 403) << r.path;
    EXPECT_EQ(res.json(), need_manager) << r.path;
    // The manager passes the same gate.
    EXPECT_EQ(srv.client().Send(r.method, r.path, r.body, "application/json", admin).status, 200)
        << r.path;
  }
  const Json staff_only = Json{{"code", "Forbidden"}, {"message", "仅店长可管理员工"}};
  for (const Route& r : std::vector<Route>{{"GET", "/pos/v1/staff", ""},
                                           {"POST", "/pos/v1/staff", "{}"},
                                           {"PUT", "/pos/v1/staff/1", "{}"},
                                           {"POST", "/pos/v1/staff/1/active", "{}"},
                                           {"DELETE", "/pos/v1/staff/1", ""}}) {
    auto res = srv.client().Send(r.method, r.path, r.body, "application/json", cashier);
    EXPECT_EQ(res.status, 403) << r.method << " " << r.path;
    EXPECT_EQ(res.json(), staff_only) << r.path;
  }
  // Cashiers may read the settings and themselves.
  EXPECT_EQ(srv.client().Get("/pos/v1/settings", cashier).status, 200);
  EXPECT_EQ(srv.client().Get("/pos/v1/auth/me", cashier).json()["role"], "cashier");
  // A role change applies to the next request.
  ASSERT_TRUE(srv.app().db().Exec("UPDATE t_pos_staff SET role='manager' WHERE username='wang'"));
  EXPECT_EQ(srv.client().Get("/pos/v1/staff", cashier).status, 200);
}

TEST(FirewallRoute, AnswersThePlatformResult) {
  TestServer srv;
  auto r = srv.client().Post("/pos/v1/system/firewall/allow", Json::object(), LoginAdmin(srv));
  ASSERT_EQ(r.status, 200);
  Json j = r.json();
  ASSERT_TRUE(j["ok"].is_boolean());
  EXPECT_FALSE(j["ok"].get<bool>());  // this platform leaves the firewall to the system
  EXPECT_FALSE(j["message"].get<std::string>().empty());
}

class StaffAdmin : public ::testing::Test {
 protected:
  void SetUp() override { admin = LoginAdmin(srv); }
  testing::HttpResult create(const Json& body) {
    return srv.client().Post("/pos/v1/staff", body, admin);
  }
  testing::HttpResult update(int64_t id, const Json& body) {
    return srv.client().Put("/pos/v1/staff/" + std::to_string(id), body, admin);
  }
  testing::HttpResult setActive(int64_t id, bool active) {
    return srv.client().Post("/pos/v1/staff/" + std::to_string(id) + "/active",
                             Json{{"active", active}}, admin);
  }
  static Json err(const std::string& code, const std::string& msg) {
    return Json{{"code", code}, {"message", msg}};
  }

  TestServer srv;
  std::string admin;
};

TEST_F(StaffAdmin, CreateListAndValidation) {
  auto r = create(
      Json{{"name", " 小王 "}, {"username", " wang "}, {"pin", "1234"}, {"role", " cashier "}});
  ASSERT_EQ(r.status, 201) << r.body;
  Json j = r.json();
  EXPECT_EQ(j["name"], "小王");
  EXPECT_EQ(j["username"], "wang");
  EXPECT_EQ(j["role"], "cashier");
  EXPECT_EQ(j["active"], true);
  EXPECT_EQ(j["createdAt"], "2026-12-20 10:00:00");
  std::vector<std::string> keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys,
            (std::vector<std::string>{"id", "name", "username", "role", "active", "createdAt"}));

  struct Case {
    Json body;
    int status;
    std::string message;
  };
  const std::vector<Case> cases = {
      // Checked in this order: name, user name, role, PIN.
      {{{"name", " "}, {"username", ""}, {"pin", ""}, {"role", "x"}}, 400, "姓名不能为空"},
      {{{"name", "a"}, {"username", " "}, {"pin", ""}, {"role", "x"}}, 400, "账号不能为空"},
      {{{"name", "a"}, {"username", "b"}, {"pin", ""}, {"role", "Manager"}},
       400,
       "角色只能是店长或收银员"},
      {{{"name", "a"}, {"username", "b"}, {"pin", "   "}, {"role", "cashier"}},
       400,
       "初始 PIN 不能为空"},
      {{{"name", "a"}, {"username", "b"}, {"pin", "123"}, {"role", "cashier"}},
       400,
       "PIN 至少 4 位"},
      {{{"name", "a"}, {"username", "b"}, {"pin", " 12 "}, {"role", "cashier"}},
       400,
       "PIN 至少 4 位"},
      {{{"name", "a"}, {"username", "wang"}, {"pin", "5678"}, {"role", "manager"}},
       409,
       "员工状态冲突: 用户名已存在"},
      {{{"name", "a"}, {"username", "b"}, {"pin", 1234}, {"role", "cashier"}},
       400,
       "请求体不是合法 JSON"},
  };
  for (const Case& c : cases) {
    auto res = create(c.body);
    EXPECT_EQ(res.status, c.status) << c.body.dump();
    EXPECT_EQ(res.json()["message"], c.message) << c.body.dump();
    EXPECT_EQ(res.json()["code"], c.status == 400 ? "Bad Request" : "Conflict");
  }
  // A PIN is hashed as typed: " 4321" is a 4-character PIN with its space.
  ASSERT_EQ(create(Json{{"name", "李"}, {"username", "li"}, {"pin", " 4321"}, {"role", "manager"}})
                .status,
            201);
  EXPECT_EQ(login(srv, "li", " 4321").status, 200);
  EXPECT_EQ(login(srv, "li", "4321").status, 401);

  auto list = srv.client().Get("/pos/v1/staff", admin).json();
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0]["username"], "admin");
  EXPECT_EQ(list[1]["username"], "wang");
  EXPECT_EQ(list[2]["username"], "li");
}

TEST_F(StaffAdmin, UpdateAndTheProtectedAdmin) {
  int64_t id = testing::CreateStaff(srv, admin, "wang", "1234", "cashier", "小王");
  // A blank PIN on update keeps the current one.
  auto r = update(
      id, Json{{"name", "王师傅"}, {"username", "wang2"}, {"pin", "  "}, {"role", "manager"}});
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.json()["name"], "王师傅");
  EXPECT_EQ(r.json()["role"], "manager");
  EXPECT_EQ(login(srv, "wang2", "1234").status, 200);
  r = update(id, Json{{"name", "王"}, {"username", "wang2"}, {"pin", "9876"}, {"role", "cashier"}});
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(login(srv, "wang2", "1234").status, 401);
  EXPECT_EQ(login(srv, "wang2", "9876").status, 200);
  EXPECT_EQ(
      update(id, Json{{"name", "王"}, {"username", "admin"}, {"pin", ""}, {"role", "cashier"}})
          .json(),
      err("Conflict", "员工状态冲突: 用户名已存在"));
  EXPECT_EQ(update(id, Json{{"name", "王"}, {"username", "x"}, {"pin", "12"}, {"role", "cashier"}})
                .json(),
            err("Bad Request", "PIN 至少 4 位"));

  // admin: the display name may change, the user name and role may not.
  r = update(1, Json{{"name", "老板"}, {"username", "admin"}, {"pin", ""}, {"role", "manager"}});
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.json()["name"], "老板");
  for (const Json& body :
       {Json{{"name", "老板"}, {"username", "admin"}, {"pin", ""}, {"role", "cashier"}},
        Json{{"name", "老板"}, {"username", "boss"}, {"pin", ""}, {"role", "manager"}}}) {
    r = update(1, body);
    EXPECT_EQ(r.status, 409);
    EXPECT_EQ(r.json(), err("Conflict", "员工状态冲突: 内置店长 admin 不可改名或改角色"));
  }
  r = setActive(1, false);
  EXPECT_EQ(r.status, 409);
  EXPECT_EQ(r.json(), err("Conflict", "员工状态冲突: 内置店长 admin 不可下架"));
  EXPECT_EQ(setActive(1, true).status, 200);
  r = srv.client().Delete("/pos/v1/staff/1", admin);
  EXPECT_EQ(r.status, 409);
  EXPECT_EQ(r.json(), err("Conflict", "员工状态冲突: 内置店长 admin 不可删除"));
}

TEST_F(StaffAdmin, DeleteOnlyNeverUsedAccounts) {
  int64_t used = testing::CreateStaff(srv, admin, "wang", "1234", "cashier");
  int64_t unused = testing::CreateStaff(srv, admin, "li", "1234", "cashier");
  ASSERT_FALSE(testing::Login(srv, "wang", "1234").empty());
  // Years later, with the session long expired: still it signed in once.
  srv.clock().Advance(std::chrono::hours(24 * 365 * 3));
  admin = LoginAdmin(srv);
  auto r = srv.client().Delete("/pos/v1/staff/" + std::to_string(used), admin);
  EXPECT_EQ(r.status, 409);
  EXPECT_EQ(r.json(), err("Conflict", "员工状态冲突: 该员工登录过系统，只能下架，不能删除"));
  r = srv.client().Delete("/pos/v1/staff/" + std::to_string(unused), admin);
  EXPECT_EQ(r.status, 204);
  EXPECT_TRUE(r.body.empty());
  r = srv.client().Delete("/pos/v1/staff/" + std::to_string(unused), admin);
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.json(), err("Not Found", "员工不存在"));
}

TEST_F(StaffAdmin, IdsAndBodies) {
  for (std::string id : {"abc", "1.5", "99999999999999999999"}) {
    auto r = srv.client().Delete("/pos/v1/staff/" + id, admin);
    EXPECT_EQ(r.status, 400) << id;
    EXPECT_EQ(r.json(), err("Bad Request", "员工编号不合法"));
  }
  EXPECT_EQ(
      update(42, Json{{"name", "a"}, {"username", "b"}, {"pin", ""}, {"role", "cashier"}}).json(),
      err("Not Found", "员工不存在"));
  EXPECT_EQ(setActive(42, true).status, 404);
  auto r = srv.client().Send("POST", "/pos/v1/staff/1/active", R"({"active":"no"})",
                             "application/json", admin);
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.json(), err("Bad Request", "请求体不是合法 JSON"));
  r = srv.client().Send("POST", "/pos/v1/staff", "not json", "application/json", admin);
  EXPECT_EQ(r.json(), err("Bad Request", "请求体不是合法 JSON"));
}

// The first manager's PIN: supplied, checked, or generated and shown only on the console.
class FirstManager : public ::testing::Test {
 protected:
  app::Config config(const std::string& pin) {
    app::Config c;
    c.addr = "127.0.0.1:0";
    c.db = tmp.str("data/pos.db");
    c.log = tmp.str("tillhop.log");
    c.no_backup = true;
    c.admin_pin = pin;
    c.console = console;
    c.clock = clock.clock();
    return c;
  }
  std::string consoleText() {
    std::fflush(console);
    std::rewind(console);
    std::string out;
    char buf[512];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, console)) > 0) out.append(buf, n);
    return out;
  }
  bool canLogin(app::App& a, const std::string& pin) {
    return a.staff().Login("admin", pin).has_value();
  }

  testing::TempDir tmp;
  std::FILE* console = std::tmpfile();
  FixedClock clock{testing::DefaultTestTime()};
  void TearDown() override { std::fclose(console); }
};

TEST_F(FirstManager, SuppliedPinMustMeetTheRule) {
  for (const char* pin : {"123", "  12  ", "    "}) {
    auto a = app::App::Start(config(pin));
    ASSERT_FALSE(a) << pin;
    EXPECT_NE(a.error().text.find("店长初始 PIN 不合法"), std::string::npos) << a.error().text;
  }
  auto a = app::App::Start(config("4321"));
  ASSERT_TRUE(a) << a.error().text;
  EXPECT_TRUE(canLogin(**a, "4321"));
  EXPECT_EQ(consoleText().find("4321"), std::string::npos);  // a supplied PIN is not echoed
  a->reset();
  // Later starts ignore the option: the table is no longer empty, and a bad value is harmless.
  a = app::App::Start(config("12"));
  ASSERT_TRUE(a) << a.error().text;
  EXPECT_TRUE(canLogin(**a, "4321"));
  EXPECT_FALSE(canLogin(**a, "12"));
}

TEST_F(FirstManager, GeneratedPinShownOnceOnTheConsoleOnly) {
  auto a = app::App::Start(config(""));
  ASSERT_TRUE(a) << a.error().text;
  std::string text = consoleText();
  std::smatch m;
  ASSERT_TRUE(std::regex_search(text, m, std::regex("PIN 为 ([0-9]{6})"))) << text;
  std::string pin = m[1];
  EXPECT_NE(text.find("员工"), std::string::npos) << "tells where to change it: " << text;
  EXPECT_TRUE(canLogin(**a, pin));
  a->reset();

  // Not in the log file, not in the database file in the clear.
  std::ifstream log(tmp.str("tillhop.log"));
  std::stringstream log_text;
  log_text << log.rdbuf();
  EXPECT_FALSE(log_text.str().empty());
  EXPECT_EQ(log_text.str().find(pin), std::string::npos);
  auto db = store::Db::Open(tmp.str("data/pos.db"));
  ASSERT_TRUE(db);
  auto hit = (*db)->QueryInt(
      "SELECT COUNT(*) FROM t_pos_staff WHERE pin_hash LIKE '%'||?||'%' OR pin_salt LIKE "
      "'%'||?||'%' OR name=? OR username=?",
      pin, pin, pin, pin);
  EXPECT_EQ(hit.value_or(-1), 0);
  db->reset();

  // A second start neither generates nor shows a PIN.
  a = app::App::Start(config(""));
  ASSERT_TRUE(a);
  std::string again = consoleText();
  EXPECT_EQ(again.find("PIN 为", text.size()), std::string::npos);
  EXPECT_TRUE(canLogin(**a, pin));
}

TEST_F(FirstManager, GeneratedPinsDiffer) {
  std::set<std::string> pins;
  for (int i = 0; i < 20; ++i) {
    auto p = staff::GeneratePin();
    ASSERT_TRUE(p);
    EXPECT_TRUE(std::regex_match(*p, std::regex("[0-9]{6}"))) << *p;
    pins.insert(*p);
  }
  // 20 draws from a million values: a repeat is very unlikely, many repeats mean a broken source.
  EXPECT_GE(pins.size(), 18u);
}

// One login costs one PBKDF2 derivation: shown so the figure stays visible.
TEST(LoginCost, OneLoginTakesOnePbkdf2) {
  TestServer srv;
  LoginAdmin(srv);  // warm the connection and the statement cache
  constexpr int kRuns = 5;
  auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < kRuns; ++i) ASSERT_EQ(login(srv, "admin", kAdminPin).status, 200);
  auto ok_ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0) / kRuns;
  t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < kRuns; ++i) ASSERT_EQ(login(srv, "nobody", kAdminPin).status, 401);
  auto unknown_ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0) / kRuns;
  std::cout << "login with PBKDF2: " << ok_ms.count()
            << " ms; unknown user (no derivation): " << unknown_ms.count() << " ms\n";
  // The derivation dominates: a login that skipped it would cost about as little as a refusal.
  EXPECT_GT(ok_ms.count(), 3 * unknown_ms.count());
}

// The real process: -admin-pin, TILLHOP_ADMIN_PIN and the generated PIN on standard error.
class FirstStartProcess : public ::testing::Test {
 protected:
  struct Proc {
    pid_t pid = -1;
    std::string err_path;
  };

  // Starts tillhop with the arguments; `env_pin` set (or not) as TILLHOP_ADMIN_PIN.
  Proc start(std::vector<std::string> args, std::optional<std::string> env_pin) {
    Proc p;
    p.err_path = tmp.str("stderr-" + std::to_string(runs++) + ".txt");
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      if (!std::string_view(*e).starts_with("TILLHOP_ADMIN_PIN=")) env.emplace_back(*e);
    }
    if (env_pin) env.push_back("TILLHOP_ADMIN_PIN=" + *env_pin);
    args.insert(args.begin(), testing::TillhopBinary());
    // Everything the child needs is built before fork: it only redirects and execs.
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    p.pid = ::fork();
    if (p.pid == 0) {
      int fd = ::open(p.err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ::dup2(fd, 2);
      ::execve(argv[0], argv.data(), envp.data());
      ::_exit(127);
    }
    return p;
  }
  static std::string readFile(const std::string& path) {
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  // Waits for the process to end: its exit status.
  static int wait(const Proc& p) {
    int st = 0;
    ::waitpid(p.pid, &st, 0);
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  }
  // Waits until the server listens, signs in with `pin`, stops it: whether the login worked.
  bool loginThenStop(const Proc& p, int port, const std::string& pin) {
    auto deadline = std::chrono::steady_clock::now() + 30s;
    while (readFile(p.err_path).find("tillhop 已启动") == std::string::npos &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(20ms);
    }
    httplib::Client cli("127.0.0.1", port);
    auto r = cli.Post("/pos/v1/auth/login", Json{{"username", "admin"}, {"pin", pin}}.dump(),
                      "application/json");
    ::kill(p.pid, SIGTERM);
    EXPECT_EQ(wait(p), 0);
    return r && r->status == 200;
  }
  std::vector<std::string> args(int port) {
    return {
        "-db",  tmp.str("data/pos.db"), "-addr", "127.0.0.1:" + std::to_string(port), "-no-backup",
        "-log", tmp.str("tillhop.log")};
  }

  testing::TempDir tmp;
  int runs = 0;
};

TEST_F(FirstStartProcess, PinFromEnvironmentOrOption) {
  // A PIN that breaks the rule ends the first start with status 1 and says why.
  Proc p = start(args(testing::FreePort()), "12");
  EXPECT_EQ(wait(p), 1);
  EXPECT_EQ(readFile(p.err_path),
            "错误: 店长初始 PIN 不合法（-admin-pin 或 TILLHOP_ADMIN_PIN）: PIN 至少 4 位\n");
  // The option wins over the environment.
  int port = testing::FreePort();
  std::vector<std::string> a = args(port);
  a.insert(a.end(), {"-admin-pin", "8642"});
  p = start(a, "12");
  EXPECT_TRUE(loginThenStop(p, port, "8642"));
  EXPECT_EQ(readFile(p.err_path).find("8642"), std::string::npos);
}

TEST_F(FirstStartProcess, EnvironmentPinUsedOnFirstStartOnly) {
  int port = testing::FreePort();
  Proc p = start(args(port), "97531");
  EXPECT_TRUE(loginThenStop(p, port, "97531"));
  port = testing::FreePort();
  p = start(args(port), "11112222");
  EXPECT_TRUE(loginThenStop(p, port, "97531"));
}

TEST_F(FirstStartProcess, GeneratedPinOnStandardErrorOnly) {
  int port = testing::FreePort();
  Proc p = start(args(port), std::nullopt);
  // Wait for the start before reading what it printed.
  auto deadline = std::chrono::steady_clock::now() + 30s;
  while (readFile(p.err_path).find("tillhop 已启动") == std::string::npos &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);
  }
  std::string err = readFile(p.err_path);
  std::smatch m;
  ASSERT_TRUE(std::regex_search(err, m, std::regex("PIN 为 ([0-9]{6})"))) << err;
  std::string pin = m[1];
  EXPECT_TRUE(loginThenStop(p, port, pin));
  std::string log = readFile(tmp.str("tillhop.log"));
  EXPECT_NE(log.find("tillhop 已启动"), std::string::npos);
  EXPECT_EQ(log.find(pin), std::string::npos) << log;
}

}  // namespace
}  // namespace tillhop

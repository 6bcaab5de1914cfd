/*
 * Drives a running server as a signed-in admin so that order tests can set up their data and ring
 * up sales. Most methods send a JSON request carrying the token that Relogin stored, while Int,
 * Text and Exec query the server's database directly and Setting goes through the app object.
 * Failed checks are recorded with EXPECT, so a helper still returns and the test runs on with a
 * fallback value such as 0 or -1. Two free functions cover concurrency: one releases threads
 * together, the other polls a condition.
 */
#include "support/order_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "support/auth_support.h"

namespace tillhop::testing {

namespace {

// The product routes are sent prices in yuan while tests count in fen: 1999 becomes 19.99.
double yuan(int64_t fen) { return static_cast<double>(fen) / 100.0; }

// Accepts the id as a string or a number. A reply without one, such as a refusal, gives 0 instead
// of throwing.
int64_t idOf(const HttpResult& r) {
  Json j = r.json();
  if (!j.is_object() || !j.contains("id")) return 0;
  const Json& id = j["id"];
  if (id.is_string()) return std::stoll(id.get<std::string>());
  return id.get<int64_t>();
}

}  // namespace

Till::Till(TestServer& srv) : srv_(srv) { Relogin(); }

void Till::Relogin() { token_ = LoginAdmin(srv_); }

int64_t Till::Product(const std::string& name, int64_t price, int64_t cost,
                      const std::string& category) {
  Json body{{"name", name}, {"price", yuan(price)}, {"cost", yuan(cost)}, {"category", category}};
  HttpResult r = srv_.client().Post("/pos/v1/products", body, token_);
  EXPECT_EQ(r.status, 201) << r.body;
  return idOf(r);
}

int64_t Till::Bundle(const std::string& name, int64_t price, const std::vector<BundlePart>& parts) {
  Json bundle = Json::array();
  for (const BundlePart& p : parts) {
    bundle.push_back(Json{{"componentId", p.component}, {"qty", p.qty}, {"groupId", p.group}});
  }
  Json body{{"kind", "bundle"}, {"name", name}, {"price", yuan(price)}, {"bundle", bundle}};
  HttpResult r = srv_.client().Post("/pos/v1/products", body, token_);
  EXPECT_EQ(r.status, 201) << r.body;
  return idOf(r);
}

void Till::Deactivate(int64_t product) {
  HttpResult r = srv_.client().Post("/pos/v1/products/" + std::to_string(product) + "/active",
                                    Json{{"active", false}}, token_);
  EXPECT_EQ(r.status, 200) << r.body;
}

void Till::Track(int64_t product, int64_t qty) {
  HttpResult r = srv_.client().Put("/pos/v1/stock/" + std::to_string(product),
                                   Json{{"qty", qty}, {"warnQty", 0}}, token_);
  EXPECT_EQ(r.status, 200) << r.body;
}

int64_t Till::StockOf(int64_t product) {
  return Int("SELECT qty FROM t_pos_stock WHERE product_id=?", {product});
}

void Till::Setting(const std::string& key, const std::string& value) {
  // Through the settings' one writer, which keeps the snapshot every request reads.
  EXPECT_TRUE(srv_.app().settings().Set(key, value));
}

int64_t Till::OpenShift() {
  HttpResult r = srv_.client().Post("/pos/v1/shifts/open",
                                    Json{{"openingCashMinor", 0}, {"staffName", "早班"}}, token_);
  EXPECT_EQ(r.status, 200) << r.body;
  return idOf(r);
}

void Till::CloseShift(int64_t id) {
  HttpResult r = srv_.client().Post("/pos/v1/shifts/" + std::to_string(id) + "/close",
                                    Json{{"actualCashMinor", 0}}, token_);
  EXPECT_EQ(r.status, 200) << r.body;
}

// An empty token falls back to the signed-in one, so this cannot send an order without a token.
HttpResult Till::Order(const Json& body, const std::string& token) {
  return srv_.client().Post("/pos/v1/orders", body, token.empty() ? token_ : token);
}

HttpResult Till::Get(const std::string& path) { return srv_.client().Get(path, token_); }

HttpResult Till::Post(const std::string& path, const Json& body) {
  return srv_.client().Post(path, body, token_);
}

Json Till::Cart(int64_t product, int64_t qty, Json extra) {
  Json body = std::move(extra);
  // Set after extra is taken over, so an "items" key in extra is replaced.
  body["items"] = Json::array({Json{{"productId", std::to_string(product)}, {"qty", qty}}});
  return body;
}

int64_t Till::Int(const std::string& sql, const store::Args& args) {
  auto v = db().QueryInt(sql, args);
  EXPECT_TRUE(v) << sql << ": " << (v ? "" : v.error().text);
  // -1 marks a database error, but a query can also yield -1 itself; the recorded failure tells
  // them apart.
  return v ? *v : -1;
}

std::string Till::Text(const std::string& sql, const store::Args& args) {
  auto row = db().QueryRow(sql, args);
  EXPECT_TRUE(row) << sql << ": " << (row ? "" : row.error().text);
  // The outer check is for a database error, the inner one for an empty result. Both give the same
  // text, but only the error fails the test.
  if (!row || !*row) return "<no row>";
  return (**row).IsNull(0) ? "<null>" : (**row).Text(0);
}

void Till::Exec(const std::string& sql, const store::Args& args) {
  auto r = db().Exec(sql, args);
  EXPECT_TRUE(r) << sql << ": " << (r ? "" : r.error().text);
}

void Together(TestServer& srv, int n, const std::function<void(int, Client&)>& body) {
  // A mutex and a condition variable, not std::barrier: the MinGW build's std::barrier (and
  // everything else built on atomic waits) can lose a wake-up and leave a thread waiting for
  // good, since without a futex its waiter checks and sleeps outside the notifier's lock.
  std::mutex m;
  std::condition_variable all_in;
  int arrived = 0;
  std::vector<std::thread> threads;
  for (int i = 0; i < n; ++i) {
    threads.emplace_back([&, i] {
      // Connects before the gate, so that setup time does not spread out the starts.
      Client c = srv.NewClient();
      {
        std::unique_lock lock(m);
        // The last thread to arrive wakes the others and passes its own wait at once, since the
        // predicate already holds. The lock ends with this block, so the bodies run in parallel.
        if (++arrived == n) all_in.notify_all();
        all_in.wait(lock, [&] { return arrived == n; });
      }
      body(i, c);
    });
  }
  // The threads hold references to this function's locals, so all must finish before it returns.
  for (std::thread& t : threads) t.join();
}

bool Eventually(const std::function<bool()>& pred, int millis) {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(millis);
  while (std::chrono::steady_clock::now() < until) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // One last try after the deadline catches a change made during the final sleep, and means pred
  // runs at least once even with millis at 0.
  return pred();
}

}  // namespace tillhop::testing

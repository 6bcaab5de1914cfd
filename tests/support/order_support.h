// Helpers for the order tests: a signed-in till on a real server that sets up products, stock,
// settings and shifts through the server's own routes (settings and a few states straight in
// the database where a test needs them), and rings up sales.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "store/db.h"
#include "support/test_server.h"

namespace tillhop::testing {

struct BundlePart {
  int64_t component = 0;
  int64_t qty = 1;
  int64_t group = 0;
};

class Till {
 public:
  explicit Till(TestServer& srv);

  TestServer& srv() { return srv_; }
  store::Db& db() { return srv_.app().db(); }
  const std::string& token() const { return token_; }
  // Signs in again (after a restart the sessions stay; the port changes).
  void Relogin();

  // A single product; prices in fen. Returns its id.
  int64_t Product(const std::string& name, int64_t price, int64_t cost = 0,
                  const std::string& category = "");
  int64_t Bundle(const std::string& name, int64_t price, const std::vector<BundlePart>& parts);
  void Deactivate(int64_t product);
  // Starts tracking the product with qty pieces.
  void Track(int64_t product, int64_t qty);
  int64_t StockOf(int64_t product);
  // Stores a setting straight in the table (readers read it on the next request).
  void Setting(const std::string& key, const std::string& value);
  // Opens a shift; returns its id.
  int64_t OpenShift();
  void CloseShift(int64_t id);

  HttpResult Order(const Json& body, const std::string& token = "");
  HttpResult Get(const std::string& path);
  HttpResult Post(const std::string& path, const Json& body);
  // {"items":[{"productId": id, "qty": qty}]} merged with extra keys.
  static Json Cart(int64_t product, int64_t qty, Json extra = Json::object());

  // First integer of a query on the server's database (fails the test on a database error).
  int64_t Int(const std::string& sql, const store::Args& args = {});
  std::string Text(const std::string& sql, const store::Args& args = {});
  void Exec(const std::string& sql, const store::Args& args = {});

 private:
  TestServer& srv_;
  std::string token_;
};

// Runs body(i) on n threads started together; each thread has its own connection.
void Together(TestServer& srv, int n, const std::function<void(int, Client&)>& body);

// Polls until pred is true or the time runs out; the last value of pred.
bool Eventually(const std::function<bool()>& pred, int millis = 30000);

}  // namespace tillhop::testing

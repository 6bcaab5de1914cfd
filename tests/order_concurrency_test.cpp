// Many tills at once against one server: numbers stay unique, stock adds up, a replayed key
// sells once, and a held order is paid and served once however many ask at the same moment.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/order_support.h"

namespace tillhop::testing {
namespace {

// Each test sends one kind of request from sixteen threads through together(), then compares the
// tally of HTTP statuses with what the database holds. The threads share the status map and sets,
// guarded by a mutex local to the test. The final checks read them without the lock, so they
// depend on together() returning only after each body has finished.
class ConcurrencyTest : public ::testing::Test {
 protected:
  // Runs body(i) on n threads started together; each thread has its own connection.
  void together(int n, const std::function<void(int, Client&)>& body) { Together(srv, n, body); }

  // Members are built in declaration order: the till needs the server, and the product is made
  // through the till.
  TestServer srv;
  Till till{srv};
  int64_t tea = till.Product("奶茶", 1300);
};

TEST_F(ConcurrencyTest, SixteenTillsFiftySalesEach) {
  constexpr int kClients = 16;
  constexpr int kSales = 50;
  till.Track(tea, 100000);
  std::atomic<int64_t> sold{0};
  std::mutex mu;
  std::map<int, int> statuses;
  std::set<std::string> numbers;
  together(kClients, [&](int i, Client& c) {
    for (int s = 0; s < kSales; ++s) {
      // Quantities cycle through 1 to 3, offset by thread: thread 0 sells 1, 2, 3, 1 and thread 1
      // starts at 2. At most 2400 cups can go, far below the 100000 in stock.
      int64_t qty = 1 + (i + s) % 3;
      HttpResult r = c.Post("/pos/v1/orders", Till::Cart(tea, qty), till.token());
      // Locked only after the answer is in; holding the mutex across Post would run the sales one
      // by one.
      std::lock_guard lock(mu);
      ++statuses[r.status];
      if (r.status == 201) {
        sold += qty;
        numbers.insert(r.json()["orderNo"].get<std::string>());
      }
    }
  });
  EXPECT_EQ(statuses, (std::map<int, int>{{201, kClients * kSales}}));
  EXPECT_EQ(numbers.size(), static_cast<size_t>(kClients * kSales));
  EXPECT_EQ(*numbers.begin(), "L20261220-0001");
  // 16 x 50 = 800 sales. The zero-padded suffix makes the set's text order numeric, so first, last
  // and size together prove there are no gaps.
  EXPECT_EQ(*numbers.rbegin(), "L20261220-0800");
  EXPECT_EQ(till.Int("SELECT COUNT(*) FROM t_pos_order"), kClients * kSales);
  EXPECT_EQ(till.Int("SELECT COUNT(DISTINCT order_no) FROM t_pos_order"), kClients * kSales);
  EXPECT_EQ(till.StockOf(tea), 100000 - sold.load());
  EXPECT_EQ(till.Int("SELECT -SUM(qty_delta) FROM t_pos_stock_move"), sold.load());
}

TEST_F(ConcurrencyTest, OneKeyReplayedBySixteenTillsSellsOnce) {
  constexpr int kClients = 16;
  till.Track(tea, 100);
  std::mutex mu;
  std::map<int, int> statuses;
  std::set<std::string> numbers;
  together(kClients, [&](int, Client& c) {
    HttpResult r = c.Post("/pos/v1/orders", Till::Cart(tea, 1, Json{{"idempotencyKey", "same"}}),
                          till.token());
    std::lock_guard lock(mu);
    ++statuses[r.status];
    // An answer without an order number puts its body into the set, so the failed comparison shows
    // it.
    numbers.insert(r.json().value("orderNo", r.body));
  });
  EXPECT_EQ(statuses, (std::map<int, int>{{200, kClients - 1}, {201, 1}}));
  EXPECT_EQ(numbers, std::set<std::string>{"L20261220-0001"});
  EXPECT_EQ(till.Int("SELECT COUNT(*) FROM t_pos_order"), 1);
  EXPECT_EQ(till.Int("SELECT COUNT(*) FROM t_pos_payment"), 1);
  EXPECT_EQ(till.StockOf(tea), 99);
}

TEST_F(ConcurrencyTest, HeldOrderIsPaidOnce) {
  HttpResult held = till.Order(Till::Cart(tea, 1, Json{{"hold", true}}));
  ASSERT_EQ(held.status, 201);
  std::string path = "/pos/v1/orders/" + held.json()["orderNo"].get<std::string>() + "/pay";
  std::mutex mu;
  std::map<int, int> statuses;
  together(16, [&](int, Client& c) {
    HttpResult r = c.Post(path, Json::object(), till.token());
    std::lock_guard lock(mu);
    ++statuses[r.status];
  });
  // One payer wins; the other fifteen find the order no longer held.
  EXPECT_EQ(statuses, (std::map<int, int>{{200, 1}, {409, 15}}));
  EXPECT_EQ(till.Int("SELECT COUNT(*) FROM t_pos_payment"), 1);
}

TEST_F(ConcurrencyTest, OrderIsServedOnce) {
  till.Setting("stock_deduct_timing", "on_serve");
  till.Track(tea, 10);
  HttpResult sale = till.Order(Till::Cart(tea, 3));
  ASSERT_EQ(sale.status, 201);
  std::string path = "/pos/v1/orders/" + sale.json()["orderNo"].get<std::string>() + "/serve";
  std::mutex mu;
  std::map<int, int> statuses;
  std::set<std::string> refusals;
  together(16, [&](int, Client& c) {
    HttpResult r = c.Post(path, Json::object(), till.token());
    std::lock_guard lock(mu);
    ++statuses[r.status];
    if (r.status != 200) refusals.insert(std::to_string(r.status) + " " + r.body);
  });
  EXPECT_EQ(statuses, (std::map<int, int>{{200, 16}}));
  // The streamed part is evaluated only on failure, so an empty set is not dereferenced.
  EXPECT_TRUE(refusals.empty()) << *refusals.begin();
  EXPECT_EQ(till.Int("SELECT served_qty FROM t_pos_order_item"), 3);
  // All sixteen calls answer 200, but only one moves stock: 10 - 3 = 7.
  EXPECT_EQ(till.StockOf(tea), 7);
  EXPECT_EQ(till.Int("SELECT COUNT(*) FROM t_pos_stock_move"), 1);
}

}  // namespace
}  // namespace tillhop::testing

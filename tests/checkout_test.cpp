// A sale and its receipt through the real server: the answer is the order as stored, the
// receipt job commits with the sale (one flush of the log per sale, none for the print worker's
// bookkeeping), and a power cut may make a receipt print twice but never loses a sale or a job.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/auth_support.h"
#include "support/order_support.h"
#include "support/power_cut.h"
#include "support/test_server.h"

namespace tillhop::testing {
namespace {

namespace fs = std::filesystem;

// The answer without what only a fresh order's lines carry (their category).
Json stored(Json order) {
  if (order["items"].is_array()) {
    for (Json& it : order["items"]) it.erase("category");
  }
  return order;
}

int64_t receiptsPrinted(const std::string& print_bin) {
  std::ifstream in(print_bin, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Every receipt ends with a full cut (GS V).
  int64_t n = 0;
  for (size_t at = bytes.find("\x1dV"); at != std::string::npos; at = bytes.find("\x1dV", at + 1)) {
    ++n;
  }
  return n;
}

class Checkout : public ::testing::Test {
 protected:
  TestServer srv;
  Till till{srv};
  int64_t cup = till.Product("奶茶", 1300, 0, "奶茶");

  std::string staffName() {
    return till.Text(
        "SELECT s.name FROM t_pos_session se JOIN t_pos_staff s ON s.id = se.staff_id "
        "WHERE se.token = ?",
        {till.token()});
  }
};

// The 201 (and the answers of later payment and table checkout) say what a later read says:
// the signed-in staff's name as operator, print status 1 while the receipt waits, 0 when the
// shop prints none.
TEST_F(Checkout, AnswerIsTheOrderAsStored) {
  struct Case {
    const char* what;
    const char* print_mode;
    int print_status;
  } cases[] = {{"receipts on", "local", 1}, {"receipts off", "none", 0}};
  int64_t table_n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    till.Setting("print_mode", c.print_mode);

    HttpResult sale = till.Order(Till::Cart(cup, 2));
    ASSERT_EQ(sale.status, 201) << sale.body;
    Json answer = sale.json();
    EXPECT_EQ(answer["operator"], staffName());
    EXPECT_EQ(answer["printStatus"], c.print_status);
    std::string no = answer["orderNo"];
    // Stored 1, or 2 once the worker has printed it.
    int64_t now_stored = till.Int("SELECT print_status FROM t_pos_order WHERE order_no=?", {no});
    EXPECT_TRUE(c.print_status == 0 ? now_stored == 0 : now_stored >= 1) << now_stored;
    // The worker may have printed it by now: the stored state may have moved on to 2.
    Json later = till.Get("/pos/v1/orders/" + no).json();
    later["printStatus"] = answer["printStatus"];
    EXPECT_EQ(stored(answer), later);

    HttpResult held = till.Order(Till::Cart(cup, 1, Json{{"hold", true}}));
    ASSERT_EQ(held.status, 201) << held.body;
    EXPECT_EQ(held.json()["printStatus"], 0);
    EXPECT_EQ(stored(held.json()),
              till.Get("/pos/v1/orders/" + std::string(held.json()["orderNo"])).json());
    HttpResult paid =
        till.Post("/pos/v1/orders/" + std::string(held.json()["orderNo"]) + "/pay", Json::object());
    ASSERT_EQ(paid.status, 200) << paid.body;
    EXPECT_EQ(paid.json()["printStatus"], c.print_status);
    EXPECT_EQ(paid.json()["operator"], staffName());

    HttpResult table = till.Post("/pos/v1/tables", Json{{"name", "T" + std::to_string(++table_n)}});
    ASSERT_EQ(table.status, 201) << table.body;
    std::string path = "/pos/v1/tables/" + std::to_string(table.json()["id"].get<int64_t>());
    ASSERT_EQ(till.Post(path + "/open", Json{{"guests", 2}, {"items", Till::Cart(cup, 1)["items"]}})
                  .status,
              200);
    HttpResult out = till.Post(path + "/checkout", Json::object());
    ASSERT_EQ(out.status, 200) << out.body;
    EXPECT_EQ(out.json()["order"]["PrintStatus"], c.print_status);
    EXPECT_EQ(till.Int("SELECT COUNT(*) FROM t_pos_print_job WHERE order_no=? AND target='front'",
                       {std::string(out.json()["order"]["OrderNo"])}),
              c.print_status);
  }
}

// A receipt job that cannot be stored leaves the sale standing, without a receipt.
TEST_F(Checkout, ReceiptThatCannotBeStoredDoesNotFailTheSale) {
  // The next sale's job key is taken already.
  HttpResult first = till.Order(Till::Cart(cup, 1));
  ASSERT_EQ(first.status, 201);
  std::string no = first.json()["orderNo"];
  std::string next = no.substr(0, no.size() - 4) + "0002";
  till.Exec(
      "INSERT INTO t_pos_print_job(order_id, order_no, target, payload, idem_key, status, "
      "created_at) VALUES(0, ?, 'front', x'00', ?, 'done', 0)",
      {next, next + ":front:1"});
  HttpResult sale = till.Order(Till::Cart(cup, 1));
  ASSERT_EQ(sale.status, 201) << sale.body;
  EXPECT_EQ(sale.json()["orderNo"], next);
  EXPECT_EQ(sale.json()["printStatus"], 0);
  EXPECT_EQ(till.Int("SELECT print_status FROM t_pos_order WHERE order_no=?", {next}), 0);
  EXPECT_EQ(till.Int("SELECT COUNT(*) FROM t_pos_payment p JOIN t_pos_order o ON o.id = "
                     "p.order_id WHERE o.order_no=?",
                     {next}),
            1);
}

// Counted over whole sales, the receipt printed and marked: one flush of the log each.
TEST(CheckoutDurability, OneSyncPerSaleAndNoneForPrinting) {
  PowerCut::Install();
  TestServer srv;
  Till till(srv);
  int64_t cup = till.Product("奶茶", 1300, 0, "奶茶");
  auto printedAll = [&] {
    return Eventually(
        [&] { return till.Int("SELECT COUNT(*) FROM t_pos_order WHERE print_status <> 2") == 0; });
  };
  // The log copied back and started afresh first, so that no checkpoint and no new log header
  // falls into the count.
  ASSERT_EQ(till.Order(Till::Cart(cup, 1)).status, 201);
  ASSERT_TRUE(printedAll());
  auto ck = srv.app().db().CheckpointNow();
  ASSERT_TRUE(ck) << ck.error().text;
  ASSERT_EQ(till.Order(Till::Cart(cup, 1)).status, 201);
  ASSERT_TRUE(printedAll());
  constexpr int kSales = 10;
  int before = PowerCut::Syncs();
  for (int i = 0; i < kSales; ++i) ASSERT_EQ(till.Order(Till::Cart(cup, 1)).status, 201);
  ASSERT_TRUE(Eventually([&] {
    return till.Int("SELECT COUNT(*) FROM t_pos_order WHERE print_status = 2") == kSales + 2;
  }));
  EXPECT_EQ(PowerCut::Syncs() - before, kSales);
}

// The cut comes after every receipt was printed and marked done: the marks after the last sale
// were never flushed, so that receipt prints again after the restart; every sale and its job
// are there. A torn last write loses no more than a clean cut.
TEST(CheckoutDurability, PowerCutMayReprintButLosesNoSaleOrJob) {
  PowerCut::Install();
  for (PowerCut::Mode mode : {PowerCut::Mode::Clean, PowerCut::Mode::Torn}) {
    SCOPED_TRACE(mode == PowerCut::Mode::Clean ? "clean cut" : "torn sector");
    PowerCut::Disarm();
    TempDir image;
    constexpr int kSales = 5;
    std::vector<std::string> sold;
    {
      TestServer srv;
      Till till(srv);
      int64_t cup = till.Product("奶茶", 1300, 0, "奶茶");
      for (int i = 0; i < kSales; ++i) {
        HttpResult r = till.Order(Till::Cart(cup, 1));
        ASSERT_EQ(r.status, 201) << r.body;
        sold.push_back(r.json()["orderNo"]);
      }
      ASSERT_TRUE(Eventually([&] {
        return till.Int("SELECT COUNT(*) FROM t_pos_print_job WHERE status='done'") == kSales;
      }));
      ASSERT_EQ(receiptsPrinted(srv.dataDir() + "/print.bin"), kSales);
      PowerCut::CutNow(mode, image.str());
    }
    PowerCut::Disarm();

    TestServer after([&](app::Config& c) { c.db = image.str("pos.db"); });
    Till till(after);
    for (const std::string& no : sold) {
      SCOPED_TRACE(no);
      EXPECT_EQ(
          till.Int("SELECT COUNT(*) FROM t_pos_order WHERE order_no=? AND status='paid'", {no}), 1);
      EXPECT_EQ(till.Int("SELECT COUNT(*) FROM t_pos_print_job WHERE order_no=? AND target='front'",
                         {no}),
                1);
    }
    // The last receipt's delivery was not kept: it is printed again, and then kept.
    ASSERT_TRUE(Eventually([&] { return receiptsPrinted(image.str("print.bin")) >= 1; }));
    ASSERT_TRUE(Eventually([&] {
      return till.Int("SELECT COUNT(*) FROM t_pos_print_job WHERE status='done'") == kSales;
    }));
    EXPECT_EQ(till.Int("SELECT print_status FROM t_pos_order WHERE order_no=?", {sold.back()}), 2);
  }
}

}  // namespace
}  // namespace tillhop::testing

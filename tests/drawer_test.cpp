// The cash drawer and the paper width in the running server: which documents open the drawer,
// the manager's "open drawer" route and its audit row, and the width the shop and each kitchen
// station print on.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "escpos/escpos.h"
#include "support/auth_support.h"
#include "support/escpos_decode.h"
#include "support/order_support.h"
#include "support/print_support.h"
#include "support/test_server.h"
#include "util/text.h"

namespace tillhop::testing {
namespace {

// Checks the cash drawer and paper width from outside, by sending requests to a test server and
// reading what it queued or printed. Sales leave their ESC/POS bytes as rows of the print job
// table, where the tests look for the reset, the drawer pulse and the dashed lines. The manager's
// route bypasses that table, so its bytes are read from the printer's output file, which reads as
// empty when it does not exist. Settings go in before the request they are to affect, and
// DecodeEscpos turns payloads into text for the width checks and failure messages.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

constexpr std::string_view kInit = "\x1b\x40";

class Drawer : public ::testing::Test {
 protected:
  std::string payload(const std::string& where) {
    // Newest first, so that after a reprint the same condition gives the reprint and not the first
    // receipt.
    return till.Text("SELECT payload FROM t_pos_print_job WHERE " + where + " ORDER BY id DESC");
  }
  // The first two commands of a document: reset, then the pulse when it opens the drawer.
  bool opensDrawer(const std::string& bytes) {
    // Only a pulse directly behind the reset counts: the bytes must begin 1b 40 1b 70.
    return bytes.starts_with(std::string(kInit) + "\x1b\x70");
  }

  TestServer srv;
  // The order of these members matters: the till is built on the running server, and the product
  // is created through the till.
  Till till{srv};
  int64_t tea = till.Product("杨枝甘露", 1800, 500, "饮品");
};

TEST_F(Drawer, OnlyTheFirstReceiptOfACashSaleAndTheHandOverSlipOpenIt) {
  till.Setting("drawer_enabled", "true");
  till.Setting("drawer_pin", "5");
  till.Setting("drawer_on_ms", "60");
  int64_t shift = till.OpenShift();
  // The tea costs 1800. In the mixed case 1000 by wechat and 800 in cash make up that sum, and the
  // customer hands over 1000 for the cash part. Any cash in the payment is enough to open the
  // drawer.
  struct Case {
    std::string name;
    Json body;
    bool opens;
  } cases[] = {
      {"cash", Till::Cart(tea, 1, Json{{"cashMinor", 2000}}), true},
      {"cash beside wechat",
       Till::Cart(tea, 1,
                  Json{{"payments", Json::parse(R"([{"method":"wechat","amountMinor":1000},
                                                          {"method":"cash","amountMinor":800}])")},
                       {"cashMinor", 1000}}),
       true},
      {"wechat only",
       Till::Cart(tea, 1,
                  Json{{"payments", Json::parse(R"([{"method":"wechat","amountMinor":1800}])")}}),
       false},
  };
  for (const Case& c : cases) {
    HttpResult r = till.Order(c.body);
    ASSERT_EQ(r.status, 201) << c.name << r.body;
    std::string no = r.json()["orderNo"];
    std::string receipt = payload("order_no = '" + no + "' AND target = 'front'");
    EXPECT_EQ(opensDrawer(receipt), c.opens) << c.name << "\n" << DecodeEscpos(receipt);
    if (c.opens) {
      // The five bytes after the two of the reset are 1b 70, then 01 for pin 5, then the times in
      // units of 2 ms: 0x1e = 30 gives 60 ms on, 0xfa = 250 gives 500 ms off.
      EXPECT_EQ(HexEncode(receipt.substr(2, 5)), "1b70011efa") << "pin 5, 60 ms, 500 ms";
      // A reprint is not a sale: the drawer stays shut.
      ASSERT_EQ(till.Post("/pos/v1/orders/" + no + "/reprint", nullptr).status, 202);
      std::string again = payload("order_no = '" + no + "' AND target = 'front'");
      EXPECT_FALSE(opensDrawer(again)) << DecodeEscpos(again);
      EXPECT_EQ(again.substr(0, 2), kInit);
      // The receipt is cut after 2 + 5 bytes and the reprint after 2, so everything behind reset
      // and pulse has to be identical.
      EXPECT_EQ(again.substr(2), receipt.substr(7)) << "the same receipt without the pulse";
    }
  }
  till.CloseShift(shift);
  EXPECT_TRUE(opensDrawer(payload("target = 'report'")));

  // Switched off again, nothing opens it.
  till.Setting("drawer_enabled", "false");
  // The same cash sale that opened the drawer above, so the setting is the one difference.
  HttpResult r = till.Order(Till::Cart(tea, 1, Json{{"cashMinor", 2000}}));
  ASSERT_EQ(r.status, 201);
  EXPECT_FALSE(opensDrawer(payload("target = 'front'")));
}

TEST_F(Drawer, ManagerOpensItWithoutASaleAndTheAuditListSaysWho) {
  std::string admin = LoginAdmin(srv);
  std::string cashier = CreateCashier(srv, admin, "xiaoli", "135790");
  const std::string bin = srv.dataDir() + "/print.bin";

  // Sent as the manager, so that the 409 comes from the setting and not from missing rights.
  auto off = srv.client().Post("/pos/v1/drawer/open", Json::object(), admin);
  EXPECT_EQ(off.status, 409);
  EXPECT_EQ(off.body, "{\"message\":\"未启用钱箱\"}\n");
  EXPECT_EQ(readFile(bin), "");

  // "1" switches the drawer on just as "true" does in the other tests.
  till.Setting("drawer_enabled", "1");
  // Now that the drawer is enabled, only the rights can stop the request: 403 for a cashier who is
  // logged in, 401 without a login. The output file must still be empty after both.
  EXPECT_EQ(srv.client().Post("/pos/v1/drawer/open", Json::object(), cashier).status, 403);
  EXPECT_EQ(srv.client().Post("/pos/v1/drawer/open", Json::object()).status, 401);
  EXPECT_EQ(readFile(bin), "");

  // Neither pin nor time has been set here, so the defaults show in the bytes: 00 for pin 2, 0x32
  // = 50 units of 2 ms for 100 ms on, and 0xfa for 500 ms off.
  auto open = srv.client().Post("/pos/v1/drawer/open", Json::object(), admin);
  ASSERT_EQ(open.status, 200) << open.body;
  EXPECT_EQ(open.body, "{\"ok\":true}\n");
  // The pulse alone, straight to the receipt printer: no paper, no queued job.
  EXPECT_EQ(HexEncode(readFile(bin)), "1b700032fa");
  EXPECT_EQ(till.Int("SELECT COUNT(*) FROM t_pos_print_job"), 0);
  // The row holds the display name of the staff member, which is looked up by the login name for
  // the comparison.
  EXPECT_EQ(till.Text("SELECT action || '|' || detail || '|' || operator FROM t_pos_audit "
                      "WHERE action = 'drawer_open'"),
            "drawer_open|手动开钱箱（针脚 2）|" +
                till.Text("SELECT name FROM t_pos_staff WHERE username = 'admin'"));
}

TEST(DrawerPrinter, AFailedPulseAnswers502AndLeavesNoAuditRow) {
  std::string refused = "tcp://127.0.0.1:" + std::to_string(RefusedPort());
  // The printer's address is part of the configuration the server starts with, so this test builds
  // its own server instead of using the fixture.
  TestServer srv([&](app::Config& c) { c.printer = refused; });
  Till till(srv);
  till.Setting("drawer_enabled", "true");
  auto r = srv.client().Post("/pos/v1/drawer/open", Json::object(), LoginAdmin(srv));
  EXPECT_EQ(r.status, 502);
  std::string msg = r.json().value("message", "");
  // Only the beginning is compared, as the text after it depends on the address and the system's
  // error.
  EXPECT_TRUE(StartsWith(msg, "开钱箱失败：连接打印机 ")) << msg;
  EXPECT_EQ(till.Int("SELECT COUNT(*) FROM t_pos_audit WHERE action = 'drawer_open'"), 0);
}

TEST_F(Drawer, ShopPaperWidthAndAStationsOwn) {
  // Two listeners give two printer addresses, and these later tell the jobs of the two stations
  // apart.
  PrinterListener wide, narrow;
  till.Setting("paper_width", "80");
  std::string admin = LoginAdmin(srv);
  auto made = srv.client().Post(
      "/pos/v1/kitchen/stations",
      Json{{"name", "热厨"}, {"printer", narrow.text()}, {"categories", ""}, {"paperWidth", 58}},
      admin);
  ASSERT_EQ(made.status, 201) << made.body;
  EXPECT_EQ(made.json()["PaperWidth"], 58);
  // This station names no paper width and so has to follow the shop's 80 mm.
  ASSERT_EQ(srv.client()
                .Post("/pos/v1/kitchen/stations",
                      Json{{"name", "吧台"}, {"printer", wide.text()}, {"categories", ""}}, admin)
                .status,
            201);
  // One number that is no supported width and one negative; both are refused instead of being
  // replaced by the shop's width.
  for (int bad : {76, -1}) {
    auto r = srv.client().Post(
        "/pos/v1/kitchen/stations",
        Json{{"name", "烘焙"}, {"printer", "Q1"}, {"categories", ""}, {"paperWidth", bad}}, admin);
    EXPECT_EQ(r.status, 400) << bad;
    EXPECT_EQ(r.body, "{\"message\":\"纸宽只能是 58 或 80\"}\n") << bad;
  }

  HttpResult r = till.Order(Till::Cart(tea, 1));
  ASSERT_EQ(r.status, 201) << r.body;
  // Looks for a line of exactly n dashes. The line break in the pattern matters: without it, the
  // 48 dashes of wide paper would also match a search for 32.
  auto rules = [](const std::string& bytes, size_t n) {
    return DecodeEscpos(bytes).find("text: " + std::string(n, '-') + "\n") != std::string::npos;
  };
  std::string receipt = till.Text("SELECT payload FROM t_pos_print_job WHERE target = 'front'");
  std::string hot =
      till.Text("SELECT payload FROM t_pos_print_job WHERE printer = ?", {narrow.text()});
  std::string bar =
      till.Text("SELECT payload FROM t_pos_print_job WHERE printer = ?", {wide.text()});
  EXPECT_TRUE(rules(receipt, 48)) << DecodeEscpos(receipt);
  EXPECT_TRUE(rules(hot, 32) && !rules(hot, 48)) << "the station's own 58 mm\n"
                                                 << DecodeEscpos(hot);
  EXPECT_TRUE(rules(bar, 48)) << "the shop's 80 mm\n" << DecodeEscpos(bar);
}

}  // namespace
}  // namespace tillhop::testing

// Kitchen stations: cleaning and matching, splitting order lines, the station routes, and the
// routing of a sale's lines to station printers on loopback (also for a held order paid later,
// whose lines come back without categories), the settings fallback and serving on printing.
#include "kitchen/kitchen.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/auth_support.h"
#include "support/escpos_decode.h"
#include "support/order_support.h"
#include "support/print_support.h"

namespace tillhop::testing {
namespace {

using kitchen::KitchenLine;

// Exercises kitchen stations from the plain functions up to a running server. The first three
// tests call normalize, Match and Lines directly, with no server. The rest use the Stations
// fixture: they create stations and products, sell through the order or table routes, then look at
// the rows in t_pos_print_job and at the bytes loopback listeners received. Tickets are delivered
// after the sale has answered, so a test that decodes one first waits for its bytes and then for
// the jobs to be done.
TEST(Normalize, CleansOrRefuses) {
  // An engaged refused means normalize must fail with that cause, so such rows leave the want
  // fields empty. The name limit counts characters, not bytes: 20 Chinese characters (60 bytes in
  // UTF-8) pass and 21 are refused, and a printer may have 60 characters but not 61. Blank
  // categories are dropped while duplicates stay, so "A,A,," becomes "A,A".
  struct Case {
    std::string name, printer, categories;
    std::optional<Cause> refused;
    std::string want_name = {}, want_printer = {}, want_categories = {};
  } cases[] = {
      {" 热厨 ", " tcp://192.168.1.50:9100 ", " 饮品 , ,烘焙 ", std::nullopt, "热厨",
       "tcp://192.168.1.50:9100", "饮品,烘焙"},
      {"吧台", "KitchenQueue", "A,A,,", std::nullopt, "吧台", "KitchenQueue", "A,A"},
      {std::string(20, 'n'), std::string(60, 'p'), "", std::nullopt, std::string(20, 'n'),
       std::string(60, 'p'), ""},
      {"一二三四五六七八九十一二三四五六七八九十", "P", "", std::nullopt,
       "一二三四五六七八九十一二三四五六七八九十", "P", ""},
      {std::string(21, 'n'), "P", "", Cause::None},
      {"一二三四五六七八九十一二三四五六七八九十一", "P", "", Cause::None},
      {"N", std::string(61, 'p'), "", Cause::None},
      {"  ", "P", "", Cause::None},
      {"N", " ", "", Cause::None},
      {"N", "tcp://192.168.1.50", "", Cause::BadPrinter},
      {"N", "tcp://:9100", "", Cause::BadPrinter},
  };
  for (const Case& c : cases) {
    auto got = kitchen::normalize(c.name, c.printer, c.categories);
    // This asks whether the optional holds a value, not which one, so the rows with Cause::None
    // still count as refusals.
    if (c.refused) {
      ASSERT_FALSE(got) << c.name << " / " << c.printer;
      EXPECT_EQ(got.error().kind, Kind::Invalid) << c.name << " / " << c.printer;
      EXPECT_EQ(got.error().cause, *c.refused) << c.name << " / " << c.printer;
      // A refused result holds no station, so the dereferences below must not be reached.
      continue;
    }
    ASSERT_TRUE(got) << c.name << " / " << c.printer;
    EXPECT_EQ(got->name, c.want_name);
    EXPECT_EQ(got->printer, c.want_printer);
    EXPECT_EQ(got->categories, c.want_categories);
  }
}

TEST(Match, EmptyListTakesEverythingOthersExactNames) {
  // Both lists are given uncleaned, as normalize would not leave them: Match itself has to treat
  // two spaces as an empty list and trim the space before 甜品.
  kitchen::Station all{1, "全部", "P", "  ", true};
  kitchen::Station bar{2, "吧台", "P", "饮品, 甜品", true};
  EXPECT_TRUE(all.Match("饮品"));
  EXPECT_TRUE(all.Match(""));
  EXPECT_TRUE(bar.Match("饮品"));
  EXPECT_TRUE(bar.Match("甜品"));
  EXPECT_FALSE(bar.Match("烘焙"));
  EXPECT_FALSE(bar.Match("")) << "a line without a category goes only to stations for all";
  kitchen::Station latin{3, "L", "P", "Drinks", true};
  EXPECT_FALSE(latin.Match("drinks")) << "case-sensitive";
}

TEST(Lines, PlainLinesByCategoryBundleComponentsByTheirOwn) {
  std::vector<order::Item> items(3);
  items[0].Name = "拿铁";
  items[0].Qty = 3;
  items[0].Category = "饮品";
  items[1].Name = "芝士蛋糕";
  items[1].Qty = 1;
  items[1].Category = "烘焙";
  items[2].Name = "下午茶套餐";
  items[2].Qty = 2;
  items[2].Category = "饮品";  // not consulted for a bundle
  // The last number is the quantity per bundle. With 2 bundles sold, 美式 becomes 1 × 2 = 2 and 司康
  // becomes 2 × 2 = 4, and the suffix on the name tells the kitchen that the line came from a
  // bundle.
  items[2].Components = {{"11", "美式", "饮品", 1}, {"12", "司康", "烘焙", 2}};

  // The two drinks are the plain 拿铁 line and the 美式 component. The bundle's own name must not
  // appear as a line, although its category is 饮品 too.
  auto drinks = kitchen::Lines(items, [](std::string_view c) { return c == "饮品"; });
  EXPECT_EQ(drinks.size(), 2u);
  auto bakery = kitchen::Lines(items, [](std::string_view c) { return c == "烘焙"; });
  ASSERT_EQ(bakery.size(), 2u);
  EXPECT_EQ(bakery[0].Name, "芝士蛋糕");
  EXPECT_EQ(bakery[0].Qty, 1);
  EXPECT_EQ(bakery[1].Name, "司康（套餐）");
  EXPECT_EQ(bakery[1].Qty, 4);
  ASSERT_EQ(drinks.size(), 2u);
  EXPECT_EQ(drinks[1].Name, "美式（套餐）");
  EXPECT_EQ(drinks[1].Qty, 2);
  EXPECT_TRUE(kitchen::Lines(items, [](std::string_view) { return false; }).empty());
}

// Gtest builds a new fixture object for each test, and the tests rely on that: they compare
// absolute numbers of stations and jobs, which hold only when both start at zero.
class Stations : public ::testing::Test {
 protected:
  HttpResult send(const std::string& method, const std::string& path, const std::string& body,
                  const std::string& token = "") {
    // An empty token stands for the till's own login, so this helper cannot send a request without
    // one. An empty body goes out without a content type.
    return srv.client().Send(method, path, body, body.empty() ? "" : "application/json",
                             token.empty() ? till.token() : token);
  }
  // Creates a station through the route; its id.
  int64_t station(const std::string& name, const std::string& printer,
                  const std::string& categories) {
    HttpResult r =
        till.Post("/pos/v1/kitchen/stations",
                  Json{{"name", name}, {"printer", printer}, {"categories", categories}});
    EXPECT_EQ(r.status, 201) << r.body;
    return r.json().value("ID", int64_t{0});
  }
  // Waits until n kitchen jobs are delivered.
  bool kitchenJobsDone(int n) {
    // The count covers the whole job table and must equal n. If more than n jobs are already done,
    // the condition stays false and the wait fails, so pass the total so far in the test, not the
    // number added by the last sale.
    return Eventually(
        [&] {
          return till.Int(
                     "SELECT COUNT(*) FROM t_pos_print_job WHERE target='kitchen' AND "
                     "status='done'") == n;
        },
        20000);
  }
  // The decoded kitchen tickets a listener received.
  static std::string tickets(const PrinterListener& p) { return DecodeEscpos(p.Bytes()); }

  // Members are built in this order and destroyed in reverse. The till is constructed from the
  // server, so srv has to stay first.
  TestServer srv;
  Till till{srv};
};

// The steps build on one another: the station 热厨 made here is edited, then serves as the taken
// name for both conflicts, and is deleted at the end.
TEST_F(Stations, Routes) {
  HttpResult list = till.Get("/pos/v1/kitchen/stations");
  ASSERT_EQ(list.status, 200);
  EXPECT_EQ(list.json(), Json::array());

  HttpResult made = till.Post(
      "/pos/v1/kitchen/stations",
      Json{{"name", " 热厨 "}, {"printer", "tcp://10.0.0.9:9100"}, {"categories", " A , ,B "}});
  ASSERT_EQ(made.status, 201) << made.body;
  int64_t id = made.json()["ID"];
  // The reply shows the stored form rather than the request: the name is trimmed, " A , ,B " has
  // become "A,B", and the fields that were not sent come back as active and width 0.
  EXPECT_EQ(made.json(), (Json{{"ID", id},
                               {"Name", "热厨"},
                               {"Printer", "tcp://10.0.0.9:9100"},
                               {"Categories", "A,B"},
                               {"Active", true},
                               {"PaperWidth", 0}}));

  std::string path = "/pos/v1/kitchen/stations/" + std::to_string(id);
  // A PUT without "active" switches the station off.
  HttpResult put = send("PUT", path, R"({"name":"热厨","printer":"Q1","categories":""})");
  ASSERT_EQ(put.status, 200) << put.body;
  EXPECT_EQ(put.json()["Active"], false);
  EXPECT_EQ(put.json()["Printer"], "Q1");
  put = send("PUT", path, R"({"name":"热厨","printer":"Q1","categories":"","active":true})");
  EXPECT_EQ(put.json()["Active"], true);

  // The first row needs 热厨 to exist already. An empty name, a name of 21 characters and a printer
  // of 61 share one message, while an address without a port has its own. A number as the name is
  // well-formed JSON, yet gets the same answer as a body that does not parse.
  struct Case {
    std::string method, path, body;
    int status;
    std::string message;
  } cases[] = {
      {"POST", "/pos/v1/kitchen/stations", R"({"name":"热厨","printer":"Q2"})", 409, "档口名重复"},
      {"POST", "/pos/v1/kitchen/stations", R"({"name":"","printer":"Q2"})", 400,
       "名称与打印机名不能为空"},
      {"POST", "/pos/v1/kitchen/stations",
       R"({"name":"一二三四五六七八九十一二三四五六七八九十一","printer":"Q2"})", 400,
       "名称与打印机名不能为空"},
      {"POST", "/pos/v1/kitchen/stations",
       R"({"name":"吧台","printer":")" + std::string(61, 'q') + R"("})", 400,
       "名称与打印机名不能为空"},
      {"POST", "/pos/v1/kitchen/stations", R"({"name":"吧台","printer":"tcp://10.0.0.9"})", 400,
       "打印机地址不合法（应形如 tcp://192.168.1.50:9100 或 Windows 队列名）"},
      {"POST", "/pos/v1/kitchen/stations", R"({"name":7,"printer":"Q"})", 400,
       "请求体不是合法 JSON"},
      {"POST", "/pos/v1/kitchen/stations", "[", 400, "请求体不是合法 JSON"},
      {"PUT", "/pos/v1/kitchen/stations/999", R"({"name":"X","printer":"Q"})", 404, "档口不存在"},
      {"PUT", "/pos/v1/kitchen/stations/x1", R"({"name":"X","printer":"Q"})", 400, "编号不合法"},
      {"DELETE", "/pos/v1/kitchen/stations/x1", "", 400, "编号不合法"},
  };
  for (const Case& c : cases) {
    HttpResult r = send(c.method, c.path, c.body);
    EXPECT_EQ(r.status, c.status) << c.method << " " << c.path << " " << c.body;
    EXPECT_EQ(r.json().value("message", ""), c.message) << c.method << " " << c.body;
  }
  // Renaming onto a taken name is the same conflict.
  int64_t bar = station("吧台", "Q3", "");
  HttpResult clash = send("PUT", "/pos/v1/kitchen/stations/" + std::to_string(bar),
                          R"({"name":"热厨","printer":"Q3"})");
  EXPECT_EQ(clash.status, 409);

  std::string cashier = CreateCashier(srv, till.token(), "c1", "135790");
  // Two stations, 热厨 and 吧台, also prove that none of the refused requests above left a row behind.
  EXPECT_EQ(till.Get("/pos/v1/kitchen/stations").json().size(), 2u);
  // A cashier may read the list, but creating and deleting answer 403.
  EXPECT_EQ(srv.client().Get("/pos/v1/kitchen/stations", cashier).status, 200);
  EXPECT_EQ(
      send("POST", "/pos/v1/kitchen/stations", R"({"name":"X","printer":"Q"})", cashier).status,
      403);
  EXPECT_EQ(send("DELETE", path, "", cashier).status, 403);

  EXPECT_EQ(send("DELETE", path, "").status, 204);
  EXPECT_EQ(send("DELETE", path, "").status, 204) << "an absent id is no error";
  EXPECT_EQ(till.Get("/pos/v1/kitchen/stations").json().size(), 1u);
}

TEST_F(Stations, LinesGoToTheStationsThatMakeThem) {
  PrinterListener bar, everything;
  // The coffee has category A and the cake B, so 吧台 should get the coffee alone and 总厨, whose list
  // is empty, both.
  station("吧台", bar.text(), "A");
  station("总厨", everything.text(), "");
  int64_t coffee = till.Product("美式咖啡", 1500, 0, "A");
  int64_t cake = till.Product("芝士蛋糕", 2200, 0, "B");
  Json body =
      Json::parse(R"({"items":[{"productId":")" + std::to_string(coffee) +
                  R"(","qty":1},{"productId":")" + std::to_string(cake) + R"(","qty":2}]})");
  HttpResult r = till.Order(body);
  ASSERT_EQ(r.status, 201) << r.body;
  std::string no = r.json()["orderNo"];

  // The first byte can arrive before the rest of the ticket, so the bytes are decoded only after
  // both jobs are done.
  ASSERT_TRUE(bar.WaitForBytes(1));
  ASSERT_TRUE(everything.WaitForBytes(1));
  ASSERT_TRUE(kitchenJobsDone(2));
  std::string at_bar = tickets(bar), at_all = tickets(everything);
  EXPECT_NE(at_bar.find("美式咖啡"), std::string::npos) << at_bar;
  EXPECT_EQ(at_bar.find("芝士蛋糕"), std::string::npos) << at_bar;
  EXPECT_NE(at_bar.find("吧台"), std::string::npos) << "station name on the ticket\n" << at_bar;
  EXPECT_NE(at_all.find("美式咖啡"), std::string::npos) << at_all;
  EXPECT_NE(at_all.find("芝士蛋糕"), std::string::npos) << at_all;
  EXPECT_EQ(bar.Connections(), 1);
  // The key joins order number, target, printer address and station name. The name at the end
  // keeps the keys of two stations apart even if they share a printer.
  EXPECT_EQ(
      till.Text("SELECT group_concat(idem_key, ' ') FROM t_pos_print_job WHERE "
                "target='kitchen' ORDER BY id"),
      no + ":kitchen:" + bar.text() + ":吧台 " + no + ":kitchen:" + everything.text() + ":总厨");
}

TEST_F(Stations, TableCheckedOutAfterAddedDishesReachesTheRightStations) {
  PrinterListener bar, bakery;
  station("吧台", bar.text(), "A");
  station("烘焙", bakery.text(), "B");
  int64_t coffee = till.Product("美式咖啡", 1500, 0, "A");
  int64_t cake = till.Product("芝士蛋糕", 2200, 0, "B");
  HttpResult table = till.Post("/pos/v1/tables", Json{{"name", "A1"}});
  ASSERT_EQ(table.status, 201) << table.body;
  std::string path = "/pos/v1/tables/" + std::to_string(table.json().value("id", int64_t{0}));
  auto line = [](int64_t product) {
    return Json{{"productId", std::to_string(product)}, {"qty", 1}};
  };
  HttpResult opened = till.Post(path + "/open", Json{{"guests", 2}, {"items", {line(coffee)}}});
  ASSERT_EQ(opened.status, 200) << opened.body;
  // A second round: its line is read back later without a category.
  HttpResult added = till.Post(path + "/items", Json{{"items", {line(cake)}}});
  ASSERT_EQ(added.status, 200) << added.body;
  // Neither opening the table nor adding dishes queues a job for any target; the kitchen tickets
  // asserted below come from the checkout.
  EXPECT_EQ(till.Int("SELECT COUNT(*) FROM t_pos_print_job"), 0);

  HttpResult paid = till.Post(path + "/checkout", Json::object());
  ASSERT_EQ(paid.status, 200) << paid.body;
  ASSERT_TRUE(bar.WaitForBytes(1));
  ASSERT_TRUE(bakery.WaitForBytes(1));
  ASSERT_TRUE(kitchenJobsDone(2));
  std::string at_bar = tickets(bar), at_bakery = tickets(bakery);
  // Neither station takes everything, so a line whose category was not found again at checkout
  // would match no station and be missing from both tickets.
  EXPECT_NE(at_bar.find("美式咖啡"), std::string::npos) << at_bar;
  EXPECT_EQ(at_bar.find("芝士蛋糕"), std::string::npos) << at_bar;
  EXPECT_NE(at_bakery.find("芝士蛋糕"), std::string::npos) << at_bakery;
  EXPECT_EQ(at_bakery.find("美式咖啡"), std::string::npos) << at_bakery;
}

TEST_F(Stations, BundleComponentsGoToTheirStation) {
  PrinterListener bakery;
  station("烘焙", bakery.text(), "B");
  int64_t coffee = till.Product("美式咖啡", 1500, 0, "A");
  int64_t scone = till.Product("司康", 900, 0, "B");
  int64_t set = till.Bundle("下午茶", 2000, {{coffee, 1}, {scone, 1}});
  HttpResult r = till.Order(Till::Cart(set, 2));
  ASSERT_EQ(r.status, 201) << r.body;
  ASSERT_TRUE(bakery.WaitForBytes(1));
  // Unlike kitchenJobsDone, this count has no filter on target, so jobs for other targets count
  // towards the 2.
  ASSERT_TRUE(Eventually(
      [&] { return till.Int("SELECT COUNT(*) FROM t_pos_print_job WHERE status='done'") == 2; },
      20000));
  std::string got = tickets(bakery);
  EXPECT_NE(got.find("司康（套餐）"), std::string::npos) << got;
  EXPECT_EQ(got.find("美式咖啡"), std::string::npos) << got;
  EXPECT_NE(got.find("x2"), std::string::npos) << "component qty 1 × line qty 2\n" << got;
}

TEST_F(Stations, SettingsPrinterOnlyWithoutStations) {
  PrinterListener fallback;
  till.Setting("kitchen_printer", fallback.text());
  int64_t coffee = till.Product("美式咖啡", 1500, 0, "A");
  int64_t cake = till.Product("芝士蛋糕", 2200, 0, "B");

  HttpResult r = till.Order(Till::Cart(coffee, 1));
  ASSERT_EQ(r.status, 201);
  std::string first = r.json()["orderNo"];
  // The job row is already there when the sale answers, so no wait is needed. Without a station
  // the key has the same shape but ends in the colon, with no name after it.
  EXPECT_EQ(till.Text("SELECT idem_key FROM t_pos_print_job WHERE target='kitchen'"),
            first + ":kitchen:" + fallback.text() + ":");

  // A category filter keeps other lines off the kitchen printer.
  till.Setting("kitchen_categories", " B , ");
  r = till.Order(Till::Cart(coffee, 1));
  ASSERT_EQ(r.status, 201);
  // The filter " B , " is cleaned to B. The coffee in A therefore adds no job and the count stays
  // at 1, while the cake in B below raises it to 2.
  EXPECT_EQ(till.Int("SELECT COUNT(*) FROM t_pos_print_job WHERE target='kitchen'"), 1);
  r = till.Order(Till::Cart(cake, 1));
  ASSERT_EQ(r.status, 201);
  EXPECT_EQ(till.Int("SELECT COUNT(*) FROM t_pos_print_job WHERE target='kitchen'"), 2);

  // Once a station exists, even a switched-off one, the settings printer is not used.
  int64_t off = station("吧台", "Q", "");
  ASSERT_EQ(srv.client()
                .Send("PUT", "/pos/v1/kitchen/stations/" + std::to_string(off),
                      R"({"name":"吧台","printer":"Q"})", "application/json", till.token())
                .status,
            200);
  r = till.Order(Till::Cart(cake, 1));
  ASSERT_EQ(r.status, 201);
  // The cake passes the settings filter, so an unchanged count shows that the station alone keeps
  // the settings printer out, and that the switched-off station got no job either.
  EXPECT_EQ(till.Int("SELECT COUNT(*) FROM t_pos_print_job WHERE target='kitchen'"), 2);
}

TEST_F(Stations, ServedOnPrintingOnlyWhenTheShopSaysSo) {
  PrinterListener kitchen;
  station("总厨", kitchen.text(), "");
  int64_t coffee = till.Product("美式咖啡", 1500, 0, "A");
  till.Track(coffee, 10);
  till.Setting("stock_deduct_timing", "on_serve");

  // Stock is set to be deducted on serving, so it follows the served quantity: with auto_print the
  // sale of 2 takes it from 10 to 8, with manual nothing is served and it stays at 8.
  struct Case {
    std::string trigger;
    bool served;
  } cases[] = {{"auto_print", true}, {"manual", false}};
  for (const Case& c : cases) {
    till.Setting("serve_trigger", c.trigger);
    // Read anew for each row, because the first row has already lowered the stock.
    int64_t before = till.StockOf(coffee);
    HttpResult r = till.Order(Till::Cart(coffee, 2));
    ASSERT_EQ(r.status, 201) << r.body;
    std::string no = r.json()["orderNo"];
    EXPECT_EQ(till.Int("SELECT served_qty FROM t_pos_order_item i JOIN t_pos_order o ON "
                       "o.id=i.order_id WHERE o.order_no=?",
                       {no}),
              c.served ? 2 : 0)
        << c.trigger;
    EXPECT_EQ(till.StockOf(coffee), c.served ? before - 2 : before) << c.trigger;
  }
}

}  // namespace
}  // namespace tillhop::testing

// Dine-in tables through the real server: setting tables up, opening with dishes, adding dishes,
// merging, transferring, checking out, releasing and deleting, the answers' forms, and requests
// racing on one table.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "support/auth_support.h"
#include "support/order_support.h"
#include "table/routes.h"

namespace tillhop::testing {
namespace {

// Each test gets its own server, database and two products. The helpers send requests with the
// till's token, and table() and order() read the state back through the API, so a test can compare
// an answer with what was stored.
class TableTest : public ::testing::Test {
 protected:
  // The status check does not stop the test; an error answer without an id gives 0, which later
  // requests then fail on.
  int64_t makeTable(const std::string& name) {
    HttpResult r = till.Post("/pos/v1/tables", Json{{"name", name}});
    EXPECT_EQ(r.status, 201) << r.body;
    return r.json().value("id", int64_t{0});
  }
  // The product id travels as a string and the quantity as a number; a quantity sent as a string
  // is refused as malformed.
  static Json line(int64_t product, int64_t qty) {
    return Json{{"productId", std::to_string(product)}, {"qty", qty}};
  }
  // Pass c when requests race, so that each thread uses its own connection. The token stays the
  // till's whichever client is used.
  HttpResult act(int64_t table, const std::string& action, const Json& body, Client* c = nullptr) {
    Client& cli = c ? *c : srv.client();
    return cli.Post("/pos/v1/tables/" + std::to_string(table) + "/" + action, body, till.token());
  }
  // Sends the body as it is written, which act cannot do because it serialises JSON. An empty body
  // goes without a Content-Type, as from a caller that sends nothing.
  HttpResult actRaw(int64_t table, const std::string& action, const std::string& body) {
    return srv.client().Send("POST", "/pos/v1/tables/" + std::to_string(table) + "/" + action, body,
                             body.empty() ? "" : "application/json", till.token());
  }
  // Opens the table with qty × product; the held order's number.
  std::string open(int64_t table, int64_t product, int64_t qty, int64_t guests = 2) {
    HttpResult r = act(table, "open", Json{{"guests", guests}, {"items", {line(product, qty)}}});
    EXPECT_EQ(r.status, 200) << r.body;
    return r.json()["table"].value("orderNo", "");
  }
  // A new table opened with one piece of product.
  struct Seated {
    int64_t table;
    std::string order_no;
  };
  // The braces are evaluated from left to right, but the id is needed twice, so the table is
  // created first. Tests unpack the result as table id, then order number.
  Seated seat(const std::string& name, int64_t product) {
    int64_t id = makeTable(name);
    return Seated{id, open(id, product, 1)};
  }
  // A refused request: the status and exactly {"message": message}.
  struct Refused {
    int64_t table;
    std::string body;
    int status;
    std::string message;
  };
  // The requests go through actRaw so that broken JSON can stand in the same list as well-formed
  // bodies with bad values. The trace names the failing case, since every case fails on the same
  // lines.
  void expectRefused(const std::string& action, const std::vector<Refused>& cases) {
    for (const Refused& c : cases) {
      SCOPED_TRACE(action + " " + std::to_string(c.table) + " " + c.body);
      HttpResult r = actRaw(c.table, action, c.body);
      EXPECT_EQ(r.status, c.status) << r.body;
      EXPECT_EQ(r.json(), (Json{{"message", c.message}}));
    }
  }
  // Finds the table by scanning the list route. A missing id gives JSON null, and a field read
  // from that is null too, so a comparison with a real value fails instead of throwing.
  Json table(int64_t id) {
    for (const Json& t : till.Get("/pos/v1/tables").json()) {
      if (t["id"] == id) return t;
    }
    return nullptr;
  }
  Json order(const std::string& no) { return till.Get("/pos/v1/orders/" + no).json(); }
  // Counts orders in every status, so a refused request that left a stray order behind shows up.
  int64_t orders() { return till.Int("SELECT COUNT(*) FROM t_pos_order"); }

  // The order of these members matters: till needs the running server, and the products are
  // created through till.
  TestServer srv;
  Till till{srv};
  // 1234 does not end in a zero, so rounding to ten fen has something to take off: 4. The last
  // number is the unit cost, which cake's added line shows as 400.
  int64_t tea = till.Product("奶茶", 1234, 300);
  int64_t cake = till.Product("蛋糕", 1000, 400);
};

// Names are trimmed before they are checked and compared, so "  A1 \t" is stored as "A1" and " A1"
// then conflicts with it.
TEST_F(TableTest, CreateTrimsAndChecksNames) {
  HttpResult a1 = till.Post("/pos/v1/tables", Json{{"name", "  A1 \t"}});
  ASSERT_EQ(a1.status, 201) << a1.body;
  // Compares the raw bytes, which fixes the key order, the empty strings for unset fields and the
  // final newline. Parsing first would hide all but the first of these.
  EXPECT_EQ(a1.body, R"({"id":)" + std::to_string(a1.json()["id"].get<int64_t>()) +
                         R"(,"name":"A1","status":"free","orderNo":"","guests":0,"openedAt":""})"
                         "\n");
  struct Case {
    std::string name;
    int status;
    std::string message;
  };
  // The limit counts characters, not bytes: this name has 20 characters in 60 bytes and is
  // accepted, while one more character is refused.
  const std::string twenty = [] {
    std::string s;
    for (int i = 0; i < 20; ++i) s += "桌";
    return s;
  }();
  const std::vector<Case> cases = {
      {"A1", 409, "桌台状态不允许该操作"},
      {" A1", 409, "桌台状态不允许该操作"},
      {"", 400, "参数不合法"},
      {" \u3000 ", 400, "参数不合法"},
      {twenty + "桌", 400, "参数不合法"},
      {"A", 201, ""},
      {twenty, 201, ""},  // 20 characters, 60 bytes
  };
  // The cases share one database and run in order, so the names accepted here stay and count in
  // the list below. An ideographic space is trimmed like an ordinary one, which leaves that name
  // empty.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HttpResult r = till.Post("/pos/v1/tables", Json{{"name", c.name}});
    EXPECT_EQ(r.status, c.status);
    if (!c.message.empty()) {
      EXPECT_EQ(r.json(), (Json{{"message", c.message}}));
    }
  }
  // A number as the name fails while the body is decoded, so it gets the malformed-JSON message
  // and not the bad-parameter one.
  EXPECT_EQ(till.Post("/pos/v1/tables", Json{{"name", 5}}).json()["message"],
            "请求体不是合法 JSON");

  Json list = till.Get("/pos/v1/tables").json();
  // A1 and the two accepted names; the refused ones left no row. "A" comes after "A1", so the list
  // follows creation and not the alphabet.
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0]["name"], "A1");
  EXPECT_EQ(list[1]["name"], "A");
  EXPECT_EQ(list[2]["name"], twenty);
}

TEST_F(TableTest, EmptyListIsAnArray) {
  HttpResult r = till.Get("/pos/v1/tables");
  EXPECT_EQ(r.status, 200);
  // An empty result must still be an array, as a client that loops over the answer would break on
  // null.
  EXPECT_EQ(r.body, "[]\n");
}

// The role decides each case: the cashier's token is refused with 403 for creating and deleting,
// yet lists and opens tables. A request without a token gets 401 instead.
TEST_F(TableTest, ManagersCreateAndDeleteCashiersWorkTables) {
  int64_t id = makeTable("A1");
  std::string cashier = CreateCashier(srv, till.token(), "li", "135790");
  Client& c = srv.client();
  EXPECT_EQ(c.Post("/pos/v1/tables", Json{{"name", "B1"}}, cashier).status, 403);
  EXPECT_EQ(c.Delete("/pos/v1/tables/" + std::to_string(id), cashier).status, 403);
  EXPECT_EQ(c.Get("/pos/v1/tables", cashier).status, 200);
  // The guest count is left out here and the table still opens.
  HttpResult opened = c.Post("/pos/v1/tables/" + std::to_string(id) + "/open",
                             Json{{"items", {line(tea, 1)}}}, cashier);
  EXPECT_EQ(opened.status, 200) << opened.body;
  EXPECT_EQ(c.Get("/pos/v1/tables").status, 401);
}

TEST_F(TableTest, OpenCreatesHeldOrderBoundToTable) {
  int64_t id = makeTable("A1");
  // The bill is 2 × 1234 + 1000 = 3468, and no round-off or discount applies, so the payable
  // amount is the same.
  HttpResult r = act(id, "open", Json{{"guests", 4}, {"items", {line(tea, 2), line(cake, 1)}}});
  ASSERT_EQ(r.status, 200) << r.body;
  Json body = r.json();
  ASSERT_EQ(body.size(), 2u);
  // Json keeps the order of keys as received, so this checks that "order" is written before
  // "table".
  EXPECT_EQ(body.begin().key(), "order");
  const Json& t = body["table"];
  const Json& o = body["order"];
  EXPECT_EQ(t["status"], "occupied");
  EXPECT_EQ(t["guests"], 4);
  EXPECT_NE(t["openedAt"], "");
  EXPECT_EQ(t["orderNo"], o["orderNo"]);
  // The number carries the date of the server's fixed clock, 20 December 2026, and this is the
  // first order in a fresh database.
  EXPECT_EQ(o["orderNo"], "L20261220-0001");
  EXPECT_EQ(o["status"], "held");
  EXPECT_EQ(o["totalMinor"], 3468);
  EXPECT_EQ(o["payableMinor"], 3468);
  EXPECT_EQ(o["payments"], Json::array());
  EXPECT_FALSE(o.contains("tableName"));  // the answer is the order as created

  Json stored = order(o["orderNo"]);
  // The stored order names the opening of the table as its operator, not the user whose token was
  // sent.
  EXPECT_EQ(stored["operator"], "开台");
  EXPECT_EQ(stored["tableName"], "A1");
  EXPECT_EQ(stored["status"], "held");
  // The answer and the list must describe the table in the same form, field for field.
  EXPECT_EQ(table(id), t);
}

// Sets up one occupied and one free table, with 10 - 1 = 9 pieces of tea left, then checks after
// all the refusals that these figures have not moved.
TEST_F(TableTest, OpenRefusedBeforeAnythingIsCreated) {
  int64_t id = makeTable("A1");
  till.Track(tea, 10);
  open(id, tea, 1);
  ASSERT_EQ(orders(), 1);
  ASSERT_EQ(till.StockOf(tea), 9);

  int64_t free_table = makeTable("A2");
  std::string tea_line = R"({"productId":")" + std::to_string(tea) + R"(","qty":1})";
  std::string tea_id = std::to_string(tea);
  // The status shows which check refused: 400 for a malformed body or guest count, 404 and 409 for
  // the table itself, and 500 with a prefixed message for the rules of the order. The price case
  // is refused even with the till's token, although the same token may set a price when adding
  // dishes.
  expectRefused(
      "open",
      {
          {id, R"({"items":[)" + tea_line + "]}", 409, "桌台状态不允许该操作"},
          {9999, R"({"items":[)" + tea_line + "]}", 404, "桌台不存在"},
          {free_table, "", 400, "请求体不是合法 JSON"},
          {free_table, "{", 400, "请求体不是合法 JSON"},
          {free_table, R"({"items":[{"productId":"1","qty":"2"}]})", 400, "请求体不是合法 JSON"},
          {free_table, "{}", 500, "参数不合法: 购物车为空"},
          {free_table, R"({"items":[{"productId":"777","qty":1}]})", 500,
           "参数不合法: 商品不存在或已下架"},
          {free_table, R"({"items":[{"productId":")" + tea_id + R"(","qty":0}]})", 500,
           "参数不合法: 数量必须大于 0"},
          {free_table, R"({"items":[{"productId":")" + tea_id + R"(","qty":1,"priceMinor":100}]})",
           500, "参数不合法: 需要店长权限才能改价"},
          // More guests than a dining room seats, or fewer than none, is a typing mistake.
          {free_table, R"({"guests":-3,"items":[)" + tea_line + "]}", 400, "参数不合法"},
          {free_table, R"({"guests":1000,"items":[)" + tea_line + "]}", 400, "参数不合法"},
          {free_table, R"({"guests":99999999999,"items":[)" + tea_line + "]}", 400, "参数不合法"},
      });
  // Nothing was created, no stock taken, and the refused table is free for the next guests.
  EXPECT_EQ(orders(), 1);
  // A refused open that had already taken stock would show 8 here.
  EXPECT_EQ(till.StockOf(tea), 9);
  EXPECT_EQ(table(free_table)["status"], "free");
  EXPECT_EQ(table(free_table)["guests"], 0);
  EXPECT_EQ(table(free_table)["openedAt"], "");
  // 999 guests is the largest count accepted, next to the refused 1000 above. Opening also proves
  // that the refusals left the table usable.
  open(free_table, tea, 1, 999);
  EXPECT_EQ(table(free_table)["guests"], 999);
}

// Text that is not a plain decimal number within int64_t gives 0. The largest value is kept, the
// next one up gives 0 instead of wrapping round, and leading zeros are allowed.
TEST(TableLineProductID, DigitsOnly) {
  struct Case {
    std::string text;
    int64_t id;
  };
  const std::vector<Case> cases = {
      {"7", 7},
      {"0012", 12},
      {"9223372036854775807", INT64_MAX},
      {"9223372036854775808", 0},
      {"99999999999999999999", 0},
      {"", 0},
      {"12a", 0},  // not product 169
      {"-1", 0},
      {" 7", 0},
      {"+7", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(table::LineProductID(c.text), c.id);
  }
}

TEST_F(TableTest, AddedDishesKeepTheRoundOffRule) {
  // A held counter order rung up under "jiao" (1,234 → round-off 4), then seated at a table.
  till.Setting("round_mode", "jiao");
  // The hold flag keeps the order unpaid. The payable amount becomes 1234 - 4 = 1230.
  HttpResult held = till.Order(Till::Cart(tea, 1, Json{{"hold", true}}));
  ASSERT_EQ(held.status, 201) << held.body;
  ASSERT_EQ(held.json()["roundOffMinor"], 4);
  std::string rounded = held.json()["orderNo"];
  int64_t a1 = makeTable("A1");
  // Opening a table creates an order of its own, so the existing counter order is tied to the
  // table directly in the database.
  till.Exec("UPDATE t_pos_table SET status='occupied', order_no=? WHERE id=?", {rounded, a1});
  // A table opened by itself has no round-off.
  int64_t a2 = makeTable("A2");
  std::string plain = open(a2, tea, 1);

  struct Case {
    int64_t table;
    std::string order_no;
    int64_t round_off, payable;
  };
  // Adding a cake gives 1234 + 1000 = 2234. The rounded order stays at 2234 - 4 = 2230. "jiao" is
  // still set, so a round-off worked out afresh would be 4 for the second table too; its 0 shows
  // that an order keeps the round-off it had.
  for (const Case& c : {Case{a1, rounded, 4, 2230}, Case{a2, plain, 0, 2234}}) {
    SCOPED_TRACE(c.order_no);
    HttpResult r = act(c.table, "items", Json{{"items", {line(cake, 1)}}});
    ASSERT_EQ(r.status, 200) << r.body;
    Json o = r.json()["order"];
    EXPECT_EQ(o["Total"], 2234);
    EXPECT_EQ(o["RoundOff"], c.round_off);
    EXPECT_EQ(o["Payable"], c.payable);
    EXPECT_EQ(r.json()["table"]["orderNo"], c.order_no);
    // Reads the order back, so that the amount is checked as stored and not just as answered.
    EXPECT_EQ(order(c.order_no)["payableMinor"], c.payable);
  }
}

// The add route answers with the order in a form of its own: capitalised keys, unlike the
// camel-case keys of the order route and of opening. Clients depend on this, so names, order and
// null values are all fixed here.
TEST_F(TableTest, AddedLinesAndTheRecordForm) {
  int64_t id = makeTable("A1");
  std::string no = open(id, tea, 1, 3);
  HttpResult r = act(id, "items", Json{{"items", {line(cake, 2)}}});
  ASSERT_EQ(r.status, 200) << r.body;
  Json o = r.json()["order"];
  std::vector<std::string> keys;
  for (auto it = o.begin(); it != o.end(); ++it) keys.push_back(it.key());
  // The keys are collected in the order received; a renamed, added or moved field fails the
  // comparison.
  EXPECT_EQ(keys, (std::vector<std::string>{
                      "ID",        "OrderNo",        "BizDate",      "Status",     "Total",
                      "Discount",  "Payable",        "Cash",         "Change",     "PrintStatus",
                      "CreatedAt", "Refunded",       "RefundedAt",   "HeldAt",     "TableName",
                      "RoundOff",  "MemberDiscount", "PointsEarned", "MemberID",   "ShiftID",
                      "Operator",  "CrossDayFrom",   "VoidedAt",     "VoidReason", "VoidOperator",
                      "Payments",  "Items"}));
  EXPECT_EQ(o["OrderNo"], no);
  EXPECT_EQ(o["TableName"], "A1");
  EXPECT_EQ(o["Operator"], "开台");
  EXPECT_EQ(o["RefundedAt"], "");
  // Payments is null in this form when there are none, while the answer to opening has an empty
  // array.
  EXPECT_EQ(o["Payments"], nullptr);
  ASSERT_EQ(o["Items"].size(), 2u);
  // Index 1 is the added line, after the tea from opening. Its amount is 2 × 1000 = 2000, while
  // the cost stays per piece at 400. Objects of this Json type compare in key order, so the order
  // of the fields counts too.
  EXPECT_EQ(o["Items"][1], Json::parse(R"({"ProductID":")" + std::to_string(cake) +
                                       R"(","Name":"蛋糕","Price":1000,"OriginalPrice":1000,)"
                                       R"("Overridden":false,"Qty":2,"Amount":2000,"Cost":400,)"
                                       R"("RefundedQty":0,"ServedQty":0,"Category":"",)"
                                       R"("Components":null})"));
  // 1234 for the tea and 2000 for the two cakes.
  EXPECT_EQ(o["Total"], 3234);
  // The table as it was read; its guests are untouched.
  EXPECT_EQ(r.json()["table"]["guests"], 3);
}

// Separates three states: a free table gives 409, an unknown table 404, and a table whose order is
// no longer held gives 500 from the order rules.
TEST_F(TableTest, AddingNeedsAnOpenHeldOrder) {
  int64_t free_table = makeTable("A1");
  HttpResult r = act(free_table, "items", Json{{"items", {line(cake, 1)}}});
  EXPECT_EQ(r.status, 409);
  EXPECT_EQ(r.json(), (Json{{"message", "该桌台没有进行中的订单"}}));
  EXPECT_EQ(act(9999, "items", Json{{"items", {line(cake, 1)}}}).status, 404);

  int64_t id = makeTable("A2");
  std::string no = open(id, tea, 1);
  // Paying through the order route, not the table's checkout, leaves the table pointing at a paid
  // order, which is the state the next request needs.
  ASSERT_EQ(till.Post("/pos/v1/orders/" + no + "/pay", Json::object()).status, 200);
  r = act(id, "items", Json{{"items", {line(cake, 1)}}});
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.json(), (Json{{"message", "订单状态冲突: 只有挂单可以加菜（当前 paid）"}}));
  EXPECT_EQ(order(no)["items"].size(), 1u);
}

TEST_F(TableTest, PriceOnAddedLinesNeedsThePermission) {
  int64_t id = makeTable("A1");
  std::string no = open(id, tea, 1);
  std::string cashier = CreateCashier(srv, till.token(), "li", "135790");
  std::string path = "/pos/v1/tables/" + std::to_string(id) + "/items";
  Json priced = line(cake, 1);
  priced["priceMinor"] = 800;

  // One line is plain and one carries a price. The whole request must fail, or the plain cake
  // would be left on the bill; the count below still shows the single tea.
  HttpResult refused = srv.client().Post(path, Json{{"items", {line(cake, 1), priced}}}, cashier);
  EXPECT_EQ(refused.status, 403);
  EXPECT_EQ(refused.json(), (Json{{"message", "需要店长权限才能改价"}}));
  EXPECT_EQ(order(no)["items"].size(), 1u);

  HttpResult plain = srv.client().Post(path, Json{{"items", {line(cake, 1)}}}, cashier);
  ASSERT_EQ(plain.status, 200) << plain.body;
  // Without a price in the request the line takes the product's own price.
  EXPECT_EQ(plain.json()["order"]["Items"][1]["Price"], 1000);

  // A manager's price is charged as it is, and below one fen it is refused as at checkout.
  HttpResult managed = act(id, "items", Json{{"items", {priced}}});
  ASSERT_EQ(managed.status, 200) << managed.body;
  // Index 2 follows the opening tea and the cashier's plain cake.
  Json added = managed.json()["order"]["Items"][2];
  EXPECT_EQ(added["Price"], 800);
  // The given price is recorded as the original price as well, so the line does not count as
  // overridden although the product costs 1000.
  EXPECT_EQ(added["OriginalPrice"], 800);
  EXPECT_EQ(added["Overridden"], false);
  priced["priceMinor"] = 0;
  HttpResult zero = act(id, "items", Json{{"items", {priced}}});
  EXPECT_EQ(zero.status, 500);
  EXPECT_EQ(zero.json()["message"], "参数不合法: 改价必须大于 0");

  // With this setting on, the same cashier who was refused above may send a price.
  till.Setting("perm_change_price_cashier", "true");
  priced["priceMinor"] = 900;
  EXPECT_EQ(srv.client().Post(path, Json{{"items", {priced}}}, cashier).status, 200);
  // The tea, the plain cake, the manager's cake at 800 and the cashier's at 900; neither refused
  // request left a line.
  EXPECT_EQ(order(no)["items"].size(), 4u);
}

TEST_F(TableTest, AddedDishesTakeStockWhenTakenAtOrdering) {
  till.Track(cake, 10);
  int64_t id = makeTable("A1");
  open(id, cake, 1);
  // Tracking starts at 10 and opening takes one, so stock follows the order at once and not the
  // payment.
  ASSERT_EQ(till.StockOf(cake), 9);
  ASSERT_EQ(act(id, "items", Json{{"items", {line(cake, 2), line(tea, 1)}}}).status, 200);
  // 9 - 2 = 7. Tea has no stock row, and its line is accepted all the same.
  EXPECT_EQ(till.StockOf(cake), 7);
  // The movements must agree with the quantity: -1 from opening and -2 from adding. Changing the
  // stock without recording the move would pass the check above and fail here.
  EXPECT_EQ(till.Int("SELECT COALESCE(SUM(qty_delta),0) FROM t_pos_stock_move "
                     "WHERE product_id=? AND move_type='sale'",
                     {cake}),
            -3);
  // More than is left is still added: the dish is already being cooked.
  ASSERT_EQ(act(id, "items", Json{{"items", {line(cake, 8)}}}).status, 200);
  // 7 - 8 = -1: the stock may go below zero.
  EXPECT_EQ(till.StockOf(cake), -1);

  // Taken at serving instead: adding takes nothing, serving takes every piece once.
  till.Setting("stock_deduct_timing", "on_serve");
  int64_t a2 = makeTable("A2");
  std::string no = open(a2, cake, 1);
  ASSERT_EQ(act(a2, "items", Json{{"items", {line(cake, 2)}}}).status, 200);
  EXPECT_EQ(till.StockOf(cake), -1);
  ASSERT_EQ(till.Post("/pos/v1/orders/" + no + "/serve", nullptr).status, 200);
  // The opening cake and the two added ones are taken together when served: -1 - 3 = -4.
  EXPECT_EQ(till.StockOf(cake), -4);
}

// A set meal at a table holds what the guest chose, when opening, adding and merging; a line
// without choices keeps the older rule (the group's first when opening, a plain line when adding).
TEST_F(TableTest, SetMealChoicesAtTables) {
  int64_t rice = till.Product("米饭", 200, 0, "主食");
  int64_t beer = till.Product("啤酒", 800, 0, "酒水");
  int64_t plum = till.Product("酸梅汤", 600, 0, "饮品");
  // The last number of each part is its choice group. Rice, in group 0, comes with both meals
  // below; beer and plum juice are alternatives in group 1, with beer listed first and so the
  // default.
  int64_t set = till.Bundle("双人餐", 5800, {{rice, 2, 0}, {beer, 1, 1}, {plum, 1, 1}});
  till.Track(beer, 20);
  till.Track(plum, 20);
  // Builds one meal line that picks the given drink from group 1. Unlike the product id, both ids
  // here must be numbers.
  auto chosen = [&](int64_t component) {
    Json l = line(set, 1);
    l["choices"] = Json::array({Json{{"groupId", 1}, {"componentId", component}}});
    return l;
  };
  // Reads the part names from either answer form, "name" from the order route or "Name" from the
  // add route. Parts that are null give an empty list.
  auto parts = [](const Json& components) {
    std::vector<std::string> names;
    if (components.is_array()) {
      for (const Json& c : components) names.push_back(c.value("name", c.value("Name", "")));
    }
    return names;
  };
  using Names = std::vector<std::string>;

  int64_t a1 = makeTable("A1");
  HttpResult opened = act(a1, "open", Json{{"guests", 2}, {"items", {chosen(plum), line(set, 1)}}});
  ASSERT_EQ(opened.status, 200) << opened.body;
  std::string no = opened.json()["table"]["orderNo"];
  EXPECT_EQ(parts(order(no)["items"][0]["components"]), (Names{"米饭", "酸梅汤"}));
  EXPECT_EQ(parts(order(no)["items"][1]["components"]), (Names{"米饭", "啤酒"}));
  // The first meal took its chosen drink and the second the default one, so each falls from 20 to
  // 19.
  EXPECT_EQ(till.StockOf(plum), 19);
  EXPECT_EQ(till.StockOf(beer), 19);

  HttpResult added = act(a1, "items", Json{{"items", {chosen(plum), line(set, 1)}}});
  ASSERT_EQ(added.status, 200) << added.body;
  const Json items = added.json()["order"]["Items"];
  ASSERT_EQ(items.size(), 4u);
  EXPECT_EQ(parts(items[2]["Components"]), (Names{"米饭", "酸梅汤"}));
  // An added meal without choices is stored without parts, unlike the same line when opening,
  // which was given the default drink.
  EXPECT_TRUE(items[3]["Components"].is_null()) << items[3];
  // The chosen drink is what the added dish takes from stock; the plain line takes the meal.
  EXPECT_EQ(till.StockOf(plum), 18);
  // Still 19: beer was not taken for the plain meal, because no parts were worked out for it. Plum
  // juice fell to 18 for the chosen one.
  EXPECT_EQ(till.StockOf(beer), 19);

  // Merged into another table, the set meals keep their parts.
  Seated b2 = seat("B2", tea);
  ASSERT_EQ(act(a1, "merge", Json{{"intoTableId", b2.table}}).status, 200);
  Json merged = order(b2.order_no)["items"];
  // The tea already at the table comes first, then the four meal lines in their old order, so
  // indexes 1 and 3 are the two meals with chosen plum juice.
  ASSERT_EQ(merged.size(), 5u);
  EXPECT_EQ(parts(merged[1]["components"]), (Names{"米饭", "酸梅汤"}));
  EXPECT_EQ(parts(merged[3]["components"]), (Names{"米饭", "酸梅汤"}));

  // Choices of the wrong shape are refused like any other malformed line.
  Json bad = line(set, 1);
  // The group id is sent as text to force the refusal; the component id is valid, so nothing else
  // can cause it.
  bad["choices"] = Json::array({Json{{"groupId", "1"}, {"componentId", plum}}});
  expectRefused("items", {{b2.table, Json{{"items", {bad}}}.dump(), 400, "请求体不是合法 JSON"}});
}

// Merges two teas and a cake into a table that has one cake. The source table becomes free and its
// order void, while the target keeps its order number.
TEST_F(TableTest, MergeMovesLinesAndVoidsTheEmptiedOrder) {
  int64_t t1 = makeTable("1");
  int64_t t2 = makeTable("2");
  std::string x = open(t1, tea, 2);
  std::string y = open(t2, cake, 1, 5);
  ASSERT_EQ(act(t1, "items", Json{{"items", {line(cake, 1)}}}).status, 200);

  HttpResult r = act(t1, "merge", Json{{"intoTableId", t2}});
  ASSERT_EQ(r.status, 200) << r.body;
  Json body = r.json();
  std::vector<std::string> keys;
  for (auto it = body.begin(); it != body.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"from", "into", "order"}));
  EXPECT_EQ(body["from"]["status"], "free");
  EXPECT_EQ(body["from"]["orderNo"], "");
  EXPECT_EQ(body["into"]["orderNo"], y);
  // The target's own count is kept; the source's 2 guests are not added to make 7.
  EXPECT_EQ(body["into"]["guests"], 5);
  EXPECT_EQ(body["order"]["orderNo"], y);
  EXPECT_EQ(body["order"]["totalMinor"], 1000 + 2 * 1234 + 1000);
  // Both tables had a cake, yet there are three lines and not two: lines for the same product are
  // not joined.
  EXPECT_EQ(body["order"]["items"].size(), 3u);

  Json emptied = order(x);
  EXPECT_EQ(emptied["status"], "void");
  // The reason names the order that received the dishes, so the void order can be traced to the
  // bill that was paid.
  EXPECT_EQ(emptied["voidReason"], "并台并入 " + y);
  EXPECT_TRUE(emptied.contains("voidedAt"));
  EXPECT_EQ(emptied["items"].size(), 2u);  // it keeps its own lines
  // The dishes are still to be paid for on the other order, so voiding this one must not record a
  // refund.
  EXPECT_EQ(till.Int("SELECT COUNT(*) FROM t_pos_refund"), 0);
  EXPECT_EQ(table(t1)["status"], "free");
  EXPECT_EQ(table(t2)["status"], "occupied");
  // The audit row is filed under the emptied order, not under the one that received the lines.
  EXPECT_EQ(
      till.Text("SELECT detail FROM t_pos_audit WHERE action='table_merge' AND order_no=?", {x}),
      "并入 " + y);
}

TEST_F(TableTest, MergeKeepsServedDishesServedAndTakesNoStock) {
  till.Setting("stock_deduct_timing", "on_serve");
  till.Track(cake, 10);
  int64_t t1 = makeTable("1");
  int64_t t2 = makeTable("2");
  // Under this setting opening takes nothing, so stock stays at 10 until the first serving takes
  // 2.
  std::string x = open(t1, cake, 2);
  std::string y = open(t2, cake, 1);
  ASSERT_EQ(till.Post("/pos/v1/orders/" + x + "/serve", nullptr).status, 200);
  ASSERT_EQ(till.StockOf(cake), 8);
  ASSERT_EQ(act(t1, "merge", Json{{"intoTableId", t2}}).status, 200);
  EXPECT_EQ(till.StockOf(cake), 8);
  // The merged order now holds three cakes, two of them already served. If the merge lost their
  // served count, this would take all three and leave 5 instead of 7.
  ASSERT_EQ(till.Post("/pos/v1/orders/" + y + "/serve", nullptr).status, 200);
  // Only table 2's own dish is taken now; table 1's were taken when they were served.
  EXPECT_EQ(till.StockOf(cake), 7);
}

TEST_F(TableTest, MergeRefusals) {
  auto [t1, x] = seat("1", tea);
  int64_t t2 = seat("2", tea).table;
  int64_t free_table = makeTable("3");
  // A target that is free gives 409, an unknown or omitted one 404, one sent as text 400, and the
  // source itself 500. The free table is tried as source and as target, since both sides need an
  // order.
  expectRefused("merge", {
                             {t1, R"({"intoTableId":)" + std::to_string(free_table) + "}", 409,
                              "两张桌台都要有进行中的订单"},
                             {free_table, R"({"intoTableId":)" + std::to_string(t1) + "}", 409,
                              "两张桌台都要有进行中的订单"},
                             {t1, R"({"intoTableId":9999})", 404, "桌台不存在"},
                             {t1, "{}", 404, "桌台不存在"},
                             {t1, R"({"intoTableId":"2"})", 400, "请求体不是合法 JSON"},
                             {t1, R"({"intoTableId":)" + std::to_string(t1) + "}", 500,
                              "参数不合法: 不能并到自己"},
                         });
  // A paid order does not merge: nothing moves and both tables stay as they were.
  ASSERT_EQ(till.Post("/pos/v1/orders/" + x + "/pay", Json::object()).status, 200);
  // Table 1 still points at its order after the payment, so the table check passes and the refusal
  // comes from the order's status.
  HttpResult paid = act(t1, "merge", Json{{"intoTableId", t2}});
  EXPECT_EQ(paid.status, 500);
  EXPECT_EQ(paid.json()["message"], "订单状态冲突: 只有两张挂单可以并台");
  EXPECT_EQ(table(t1)["orderNo"], x);
  EXPECT_EQ(order(x)["status"], "paid");
}

// The same order moves with its guests; no new one is created. The table name stored on the order
// must change with it, or the kitchen and the bill would show the old table.
TEST_F(TableTest, TransferMovesTheOrder) {
  int64_t from = makeTable("A1");
  int64_t to = makeTable("B1");
  std::string no = open(from, tea, 1, 3);
  HttpResult r = act(from, "transfer", Json{{"toTableId", to}});
  ASSERT_EQ(r.status, 200) << r.body;
  // Both tables in the answer are compared with the list, so the answer must show the state after
  // the move.
  EXPECT_EQ(r.json()["from"], table(from));
  EXPECT_EQ(r.json()["to"], table(to));
  EXPECT_EQ(r.json()["from"]["status"], "free");
  EXPECT_EQ(r.json()["from"]["guests"], 0);
  EXPECT_EQ(r.json()["to"]["orderNo"], no);
  EXPECT_EQ(r.json()["to"]["guests"], 3);
  EXPECT_EQ(order(no)["tableName"], "B1");
  // The dishes now go to the new table.
  EXPECT_EQ(act(to, "items", Json{{"items", {line(cake, 1)}}}).status, 200);
  // The old table is free again and has no order to add to.
  EXPECT_EQ(act(from, "items", Json{{"items", {line(cake, 1)}}}).status, 409);
}

TEST_F(TableTest, TransferRefusalsChangeNothing) {
  auto [a, x] = seat("A1", tea);
  auto [b, y] = seat("B1", tea);
  int64_t free_table = makeTable("C1");
  // An unknown source gives 404, but an unknown target gives 409, the same as an occupied one.
  // Moving a table to itself is refused as a bad parameter, before its occupied state counts.
  expectRefused(
      "transfer",
      {
          {a, R"({"toTableId":)" + std::to_string(b) + "}", 409, "桌台状态不允许该操作"},
          {a, R"({"toTableId":)" + std::to_string(a) + "}", 400, "参数不合法"},
          {a, R"({"toTableId":9999})", 409, "桌台状态不允许该操作"},
          {free_table, R"({"toTableId":)" + std::to_string(a) + "}", 409, "桌台状态不允许该操作"},
          {9999, R"({"toTableId":)" + std::to_string(free_table) + "}", 404, "桌台不存在"},
          {a, "", 400, "请求体不是合法 JSON"},
      });
  // Checks both directions of the link, table to order and order to table, as a half-finished move
  // could change one without the other.
  EXPECT_EQ(table(a)["orderNo"], x);
  EXPECT_EQ(table(b)["orderNo"], y);
  EXPECT_EQ(table(free_table)["status"], "free");
  EXPECT_EQ(order(x)["tableName"], "A1");
  EXPECT_EQ(order(y)["tableName"], "B1");
}

TEST_F(TableTest, CheckoutPaysAndFreesTheTable) {
  int64_t id = makeTable("A1");
  std::string no = open(id, tea, 1);
  ASSERT_EQ(act(id, "items", Json{{"items", {line(cake, 1)}}}).status, 200);

  // Checkout requires a JSON body even when there is nothing to say; "{}" is accepted further
  // down, an empty body is not.
  HttpResult empty = actRaw(id, "checkout", "");
  EXPECT_EQ(empty.status, 400);
  EXPECT_EQ(empty.json(), (Json{{"message", "请求体不是合法 JSON"}}));

  // A payment that does not add up leaves the table occupied and the order held.
  HttpResult short_pay =
      act(id, "checkout", Json{{"payments", {Json{{"method", "wechat"}, {"amountMinor", 1000}}}}});
  EXPECT_EQ(short_pay.status, 500);
  EXPECT_EQ(short_pay.json()["message"], "参数不合法: 支付合计 1000 分与应收 2234 分不一致");
  EXPECT_EQ(table(id)["orderNo"], no);

  // With no payments given, the whole 2234 is taken as cash with no change.
  HttpResult r = act(id, "checkout", Json::object());
  ASSERT_EQ(r.status, 200) << r.body;
  // The table in the answer is already the freed one, as the list shows it.
  EXPECT_EQ(r.json()["table"], table(id));
  EXPECT_EQ(r.json()["table"]["status"], "free");
  Json o = r.json()["order"];
  EXPECT_EQ(o["Status"], "paid");
  EXPECT_EQ(o["Cash"], 2234);
  EXPECT_EQ(o["Change"], 0);
  EXPECT_EQ(o["Payments"], Json::parse(R"([{"Method":"cash","Amount":2234,"MemberID":0}])"));
  EXPECT_EQ(o["TableName"], "A1");
  // The receipt and kitchen tickets follow the payment as for any held order paid later.
  EXPECT_EQ(order(no)["status"], "paid");

  // The first checkout cleared the table's order, so a repeated request gets 409 and cannot pay
  // twice.
  HttpResult again = act(id, "checkout", Json::object());
  EXPECT_EQ(again.status, 409);
  EXPECT_EQ(again.json(), (Json{{"message", "该桌台没有待结账的订单"}}));
}

// Releasing frees the table without settling its order, which is what then allows the table to be
// deleted.
TEST_F(TableTest, ReleaseAndDelete) {
  int64_t id = makeTable("A1");
  std::string no = open(id, tea, 1);
  std::string path = "/pos/v1/tables/" + std::to_string(id);
  HttpResult del = srv.client().Delete(path, till.token());
  EXPECT_EQ(del.status, 409);
  EXPECT_EQ(del.json(), (Json{{"message", "桌台状态不允许该操作"}}));

  // Release takes no parameters and accepts an empty body, unlike checkout.
  HttpResult rel = actRaw(id, "release", "");
  ASSERT_EQ(rel.status, 200) << rel.body;
  EXPECT_EQ(rel.json(), table(id));
  EXPECT_EQ(rel.json()["status"], "free");
  EXPECT_EQ(rel.json()["orderNo"], "");
  Json kept = order(no);
  // The order stays held and keeps the table's name, so the unpaid bill can still be found after
  // the table has gone.
  EXPECT_EQ(kept["status"], "held");
  EXPECT_EQ(kept["tableName"], "A1");

  del = srv.client().Delete(path, till.token());
  EXPECT_EQ(del.status, 204);
  EXPECT_EQ(del.body, "");
  // The second delete finds nothing. Release then gives 404 as well, not the 409 of a table in the
  // wrong state.
  EXPECT_EQ(srv.client().Delete(path, till.token()).status, 404);
  EXPECT_EQ(actRaw(id, "release", "").status, 404);
  EXPECT_EQ(till.Get("/pos/v1/tables").body, "[]\n");
}

TEST_F(TableTest, IdsMustBeIntegers) {
  // The body is an empty object for every action, so the answer must come from the id before the
  // body is examined.
  for (std::string action : {"open", "items", "merge", "transfer", "checkout", "release"}) {
    SCOPED_TRACE(action);
    HttpResult r = srv.client().Post("/pos/v1/tables/abc/" + action, Json::object(), till.token());
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.json(), (Json{{"message", "编号不合法"}}));
  }
  // "1x" starts with a digit; reading just the leading number would act on table 1.
  EXPECT_EQ(srv.client().Delete("/pos/v1/tables/1x", till.token()).json()["message"], "编号不合法");
}

// Two occupied tables move to the same free one at once. Exactly one may win, and the loser must
// keep its own table, order and table name. The race is repeated because a single round may happen
// to run one after the other.
TEST_F(TableTest, TwoTransfersToOneFreeTable) {
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE(round);
    std::string r = std::to_string(round);
    auto [a, x] = seat("A" + r, tea);
    auto [b, y] = seat("B" + r, tea);
    int64_t target = makeTable("T" + r);
    int statuses[2] = {0, 0};
    Together(srv, 2, [&](int i, Client& c) {
      // Each call writes the slot of its own index, so the threads share the array without a lock.
      statuses[i] = act(i == 0 ? a : b, "transfer", Json{{"toTableId", target}}, &c).status;
    });
    // The sum accepts either winner. ASSERT is needed because what follows takes one win for
    // granted.
    ASSERT_EQ(statuses[0] + statuses[1], 200 + 409);
    bool a_won = statuses[0] == 200;
    const std::string& winner = a_won ? x : y;
    const std::string& loser = a_won ? y : x;
    EXPECT_EQ(table(target)["orderNo"], winner);
    // The loser stays where it was, and the winner's old table is free.
    EXPECT_EQ(table(a_won ? b : a)["orderNo"], loser);
    EXPECT_EQ(table(a_won ? a : b)["status"], "free");
    EXPECT_EQ(order(winner)["tableName"], "T" + r);
    EXPECT_EQ(order(loser)["tableName"], (a_won ? "B" : "A") + r);
  }
}

// Two requests open the same table. The loser must leave nothing behind, so the order count rises
// by one and not two.
TEST_F(TableTest, TwoOpensOfOneFreeTable) {
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE(round);
    int64_t id = makeTable("A" + std::to_string(round));
    int64_t before = orders();
    int statuses[2] = {0, 0};
    Together(srv, 2, [&](int i, Client& c) {
      statuses[i] = act(id, "open", Json{{"items", {line(tea, 1)}}}, &c).status;
    });
    EXPECT_EQ(statuses[0] + statuses[1], 200 + 409);
    EXPECT_EQ(orders(), before + 1);  // no order stranded by the loser
    // The newest order must be the one bound to this table; a loser's order left without a table
    // would show another name.
    EXPECT_EQ(till.Text("SELECT table_name FROM t_pos_order ORDER BY id DESC LIMIT 1"),
              "A" + std::to_string(round));
  }
}

// Whatever order the requests land in, no table holds two orders or a settled one, no order
// sits at two tables, and every order's figures match its lines and payments.
void expectConsistent(Till& till) {
  EXPECT_EQ(till.Int("SELECT COUNT(*) FROM (SELECT order_no FROM t_pos_table WHERE order_no<>'' "
                     "GROUP BY order_no HAVING COUNT(*)>1)"),
            0);
  // Free tables have an empty order number and join to nothing. An occupied table must point at a
  // held order that carries the same table name.
  EXPECT_EQ(till.Int("SELECT COUNT(*) FROM t_pos_table t JOIN t_pos_order o "
                     "ON o.order_no=t.order_no WHERE o.status<>'held' OR o.table_name<>t.name"),
            0);
  // Void orders are included, since a merged order keeps its lines and so its total must still
  // match them. COALESCE makes an order without lines count as 0.
  EXPECT_EQ(till.Int("SELECT COUNT(*) FROM t_pos_order o WHERE total_amount<>(SELECT "
                     "COALESCE(SUM(amount),0) FROM t_pos_order_item WHERE order_id=o.id)"),
            0);
  EXPECT_EQ(till.Int("SELECT COUNT(*) FROM t_pos_order o WHERE status='paid' AND "
                     "payable_amount<>(SELECT COALESCE(SUM(amount),0) FROM t_pos_payment "
                     "WHERE order_id=o.id)"),
            0);
  // A held or void order must have no payment rows, so a refused checkout cannot leave money
  // recorded.
  EXPECT_EQ(till.Int("SELECT COUNT(*) FROM t_pos_payment p JOIN t_pos_order o ON o.id=p.order_id "
                     "WHERE o.status<>'paid'"),
            0);
}

// Adding a cake races with paying for the tea. Both may succeed if the cake comes first, but a
// paid bill must never differ from what was on it when it was paid.
TEST_F(TableTest, AddingWhileCheckingOut) {
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE(round);
    auto [id, no] = seat("A" + std::to_string(round), tea);
    int statuses[2] = {0, 0};
    Together(srv, 2, [&](int i, Client& c) {
      statuses[i] = i == 0 ? act(id, "items", Json{{"items", {line(cake, 1)}}}, &c).status
                           : act(id, "checkout", Json::object(), &c).status;
    });
    Json o = order(no);
    if (statuses[1] == 200) {
      // With the cake the bill is 1234 + 1000 = 2234, without it 1234. A success for both requests
      // with 1234 paid would mean a dish that nobody was charged for.
      EXPECT_EQ(o["status"], "paid");
      // Added before the payment (and in it), or refused after it: never added to a paid bill.
      EXPECT_EQ(o["payableMinor"], statuses[0] == 200 ? 2234 : 1234);
    } else {
      // The dishes came in while the bill was being paid: the payment is refused, the table
      // stays open with the new total.
      EXPECT_EQ(statuses[0], 200);
      // A refused payment must leave the order held and at its table, so the cashier can check out
      // again.
      EXPECT_EQ(o["status"], "held");
      EXPECT_EQ(table(id)["orderNo"], no);
    }
    expectConsistent(till);
  }
}

// Dishes added between reading the bill and paying it: the cashier sent no payments, so the
// answer is the conflict a reload mends, and nothing is paid or freed.
TEST_F(TableTest, CheckoutThatLosesToAddedDishesIsAConflict) {
  auto [id, no] = seat("A1", tea);
  // Freeing the table is the payment's first write; the trigger adds a dish's worth to the bill
  // right there, as an add that won the race would have.
  till.Exec(
      "CREATE TEMP TRIGGER dishes_meanwhile AFTER UPDATE ON t_pos_table WHEN NEW.status='free' "
      "BEGIN UPDATE t_pos_order SET total_amount=total_amount+1000, "
      "payable_amount=payable_amount+1000 WHERE order_no='" +
      no + "'; END");
  HttpResult r = act(id, "checkout", Json::object());
  EXPECT_EQ(r.status, 409) << r.body;
  EXPECT_EQ(r.json(), (Json{{"message", "订单状态冲突: 应收金额已变更，请刷新后重试"}}));
  // Left in place, the trigger would raise the bill again and the retry would be refused too.
  till.Exec("DROP TRIGGER dishes_meanwhile");
  EXPECT_EQ(order(no)["status"], "held");
  // 2234 here would mean that the refused payment was partly kept.
  EXPECT_EQ(order(no)["payableMinor"], 1234);  // the trigger's change went with the refusal
  EXPECT_EQ(table(id)["orderNo"], no);
  EXPECT_EQ(till.Int("SELECT COUNT(*) FROM t_pos_payment"), 0);
  // The retry pays the bill as it stands.
  EXPECT_EQ(act(id, "checkout", Json::object()).status, 200);
  EXPECT_EQ(order(no)["status"], "paid");
}

// Three requests compete: A merges into B, A moves to C, and B checks out. Several results are
// valid, so the checks depend on which requests succeeded, and the rules that hold for all of them
// come last.
TEST_F(TableTest, MergeWhileTransferringAndCheckingOut) {
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE(round);
    std::string r = std::to_string(round);
    auto [a, x] = seat("A" + r, tea);
    auto [b, y] = seat("B" + r, cake);
    int64_t c = makeTable("C" + r);
    int statuses[3] = {0, 0, 0};
    Together(srv, 3, [&](int i, Client& cli) {
      if (i == 0) statuses[i] = act(a, "merge", Json{{"intoTableId", b}}, &cli).status;
      if (i == 1) statuses[i] = act(a, "transfer", Json{{"toTableId", c}}, &cli).status;
      if (i == 2) statuses[i] = act(b, "checkout", Json::object(), &cli).status;
    });
    Json ox = order(x);
    Json oy = order(y);
    if (statuses[0] == 200) {
      // Merge and transfer both need A's order at A, so whichever comes first leaves nothing for
      // the other.
      EXPECT_NE(statuses[1], 200);
      EXPECT_EQ(ox["status"], "void");
      // The cake at 1000 and the merged tea at 1234, whether B was paid afterwards or is still
      // open.
      EXPECT_EQ(oy["totalMinor"], 2234);
    }
    if (statuses[1] == 200) {
      EXPECT_EQ(ox["status"], "held");
      // The merge cannot have taken this order, so it is still held and now sits at table C.
      EXPECT_EQ(table(c)["orderNo"], x);
    }
    // X's dishes are billed once: on Y (merged) or on X itself, never on both.
    int64_t billed = till.Int(
        "SELECT COALESCE(SUM(i.qty),0) FROM t_pos_order_item i JOIN t_pos_order o "
        "ON o.id=i.order_id WHERE o.status IN ('held','paid') AND i.product_id=? AND "
        "o.order_no IN (?, ?)",
        {std::to_string(tea), x, y});
    // One tea was ordered. After a merge it has a line on both orders, but the void one is left
    // out by its status; 2 would be a double charge and 0 a lost dish.
    EXPECT_EQ(billed, 1);
    expectConsistent(till);
  }
}

}  // namespace
}  // namespace tillhop::testing

// The kitchen screens against the real server: tickets queued with each sale, the event stream's
// resume rule (every ticket exactly once across a dropped connection), bumping and recalling,
// and serving once every station is done.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <thread>

#include "kitchen/routes.h"
#include "support/auth_support.h"
#include "support/order_support.h"
#include "support/sse_client.h"
#include "support/test_server.h"

namespace tillhop::testing {
namespace {

using namespace std::chrono_literals;

class Screens : public ::testing::Test {
 protected:
  // The shift is opened before anything is sold. Tea and cake are put in different categories so
  // that stations can be told apart by what they receive. The cook is an ordinary cashier account,
  // and the screen requests below are made with its token.
  Screens() : till(srv) {
    till.OpenShift();
    tea = till.Product("杨枝甘露", 1800, 0, "饮品");
    cake = till.Product("芝士蛋糕", 2250, 0, "甜品");
    cook = CreateCashier(srv, till.token(), "chufang", "135790");
  }
  // An empty category text makes a station that receives the lines of all categories. The
  // manager's token is used here, and the new id comes back under "ID", in capitals.
  int64_t Station(const std::string& name, const std::string& categories) {
    auto r = srv.client().Post(
        "/pos/v1/kitchen/stations",
        Json{{"name", name}, {"printer", "后厨打印机"}, {"categories", categories}}, till.token());
    EXPECT_EQ(r.status, 201) << r.body;
    return r.json()["ID"].get<int64_t>();
  }
  // Lines as (product, qty).
  std::string Sale(const std::vector<std::pair<int64_t, int64_t>>& lines) {
    Json items = Json::array();
    // Product ids travel as strings and quantities as numbers.
    for (auto [p, q] : lines) items.push_back({{"productId", std::to_string(p)}, {"qty", q}});
    auto r = till.Order(Json{{"items", items}});
    EXPECT_EQ(r.status, 201) << r.body;
    return r.json()["orderNo"].get<std::string>();
  }
  Json Board(int64_t station) {
    auto r = srv.client().Get("/pos/v1/kitchen/display?station=" + std::to_string(station), cook);
    EXPECT_EQ(r.status, 200) << r.body;
    return r.json();
  }
  // Without a body the action applies to the whole ticket; {"line": 0} names one line, counted
  // from 0. The result is returned unchecked, so tests can also look at refusals.
  HttpResult Act(int64_t ticket, const std::string& what, Json body = Json::object()) {
    return srv.client().Post("/pos/v1/kitchen/tickets/" + std::to_string(ticket) + "/" + what, body,
                             cook);
  }

  // Must stay above till, which is built from it: members are constructed in the order they are
  // declared and destroyed in reverse.
  TestServer srv;
  Till till;
  int64_t tea = 0, cake = 0;
  std::string cook;
};

TEST_F(Screens, EachStationGetsItsLinesOldestFirst) {
  // Two stations whose categories overlap: a tea line goes to both, a cake line only to the one
  // without categories.
  int64_t bar = Station("水吧", "饮品");
  int64_t all = Station("总厨", "");
  std::string first = Sale({{tea, 2}, {cake, 1}});
  std::string second = Sale({{cake, 3}});

  Json b = Board(bar);
  // The second sale has no drink in it, so the bar gets no ticket for it, not even an empty one.
  // From the first sale it sees the tea alone.
  ASSERT_EQ(b["tickets"].size(), 1u);
  EXPECT_EQ(b["tickets"][0]["orderNo"], first);
  EXPECT_EQ(b["tickets"][0]["lines"],
            Json::parse(R"([{"name":"杨枝甘露","qty":2,"parts":[],"doneAt":0}])"));

  Json a = Board(all);
  ASSERT_EQ(a["tickets"].size(), 2u);
  EXPECT_EQ(a["tickets"][0]["orderNo"], first);
  EXPECT_EQ(a["tickets"][1]["orderNo"], second);
  EXPECT_EQ(a["tickets"][0]["lines"].size(), 2u);
  // No minutes were set in this test, so this is the default.
  EXPECT_EQ(a["warnMinutes"], 8);
  // A client passes this number to the event stream as its starting point, so nothing made between
  // loading the board and opening the stream is missed.
  EXPECT_GT(a["lastEventId"].get<int64_t>(), 0);
}

TEST_F(Screens, ShopMinutesComeWithTheBoard) {
  int64_t s = Station("总厨", "");
  ASSERT_EQ(
      srv.client()
          .Put("/pos/v1/settings",
               Json{{"kitchen_warn_minutes", "5"}, {"kitchen_late_minutes", "12"}}, till.token())
          .status,
      200);
  Json b = Board(s);
  EXPECT_EQ(b["warnMinutes"], 5);
  EXPECT_EQ(b["lateMinutes"], 12);
}

// Calls the parser directly, without a server. The two values are read separately, so a bad one
// falls back to its own default, 8 or 15, and the other is kept.
TEST(DisplayMinutes, DefaultsForWhatIsNoCountAndRedNeverBeforeAmber) {
  struct Case {
    const char *warn, *late;
    // Late is raised to warn when it would be smaller: "20" with an empty late gives 15, then 20,
    // and "10" with "4" gives 10 and 10. "2.5" is not a whole number, so warn becomes 8 while the
    // 9 stays.
    int64_t want_warn, want_late;
  } cases[] = {
      {"", "", 8, 15},    {"5", "12", 5, 12},  {"0", "-3", 8, 15}, {"abc", "20", 8, 20},
      {"20", "", 20, 20}, {"10", "4", 10, 10}, {"2.5", "9", 8, 9},
  };
  for (const Case& c : cases) {
    kitchen::DisplayMinutes m = kitchen::ParseDisplayMinutes(c.warn, c.late);
    EXPECT_EQ(m.warn, c.want_warn) << c.warn << " / " << c.late;
    EXPECT_EQ(m.late, c.want_late) << c.warn << " / " << c.late;
  }
}

// A tablet drops off the Wi-Fi in the middle of a rush and comes back: every ticket reaches it
// once, none twice, in the order they were made.
TEST_F(Screens, StreamResumesAfterADropWithoutLossOrRepeat) {
  int64_t s = Station("总厨", "");
  // Taken before the first sale, so all thirty tickets lie after this position.
  int64_t start = Board(s)["lastEventId"].get<int64_t>();
  const int kSales = 30;
  // Sales go on in a second thread, with a client of its own, so that tickets can appear while the
  // screen is connected, while it is cut off and while it reconnects.
  std::thread tills([&] {
    Client c = srv.NewClient();
    for (int i = 0; i < kSales; ++i) {
      auto r = c.Post("/pos/v1/orders", Till::Cart(tea, 1 + i % 3), till.token());
      EXPECT_EQ(r.status, 201) << r.body;
    }
  });

  // Counts deliveries per order number. A lost ticket leaves the map too small, a repeated one
  // raises a count to 2.
  std::map<std::string, int> seen;
  int64_t last = start;
  // Reads until the given number of different orders has been seen, over both connections
  // together. It returns false when the stream gives no event in time.
  auto take = [&](SseClient& c, int upto) {
    while (static_cast<int>(seen.size()) < upto) {
      auto ev = c.Next();
      if (!ev) return false;
      EXPECT_EQ(ev->event, "ticket");
      // last outlives the first connection, so the order is checked across the gap too. A replay
      // from the first position would bring an id that is not greater and fail here.
      EXPECT_GT(ev->id, last) << "events in order";
      last = ev->id;
      ++seen[Json::parse(ev->data)["orderNo"].get<std::string>()];
    }
    return true;
  };
  const std::string target = "/pos/v1/kitchen/display/events?station=" + std::to_string(s);
  {
    SseClient first(srv.port(), target + "&after=" + std::to_string(start), cook);
    ASSERT_NE(first.head().find("200"), std::string::npos) << first.head();
    EXPECT_NE(first.head().find("text/event-stream"), std::string::npos);
    // Stops after 8 of the 30 tickets, so the rest must come through the second connection.
    ASSERT_TRUE(take(first, 8));
    first.Drop();
  }
  // The query still names the first position: the header's later one must win.
  SseClient again(srv.port(), target + "&after=" + std::to_string(start), cook,
                  std::to_string(last));
  // The eight orders already seen count towards the total, so this waits for the remaining 22.
  ASSERT_TRUE(take(again, kSales));
  tills.join();
  EXPECT_EQ(seen.size(), static_cast<size_t>(kSales));
  for (const auto& [no, n] : seen) EXPECT_EQ(n, 1) << no;
  // Nothing more is owed.
  EXPECT_FALSE(again.Next(300ms).has_value());
}

TEST_F(Screens, BumpAndRecall) {
  int64_t s = Station("总厨", "");
  std::string no = Sale({{tea, 2}, {cake, 1}});
  int64_t id = Board(s)["tickets"][0]["id"].get<int64_t>();
  // Opened at the board's current position, so the sale itself is not replayed and the events
  // counted below come only from the bumps.
  SseClient stream(srv.port(),
                   "/pos/v1/kitchen/display/events?station=" + std::to_string(s) +
                       "&after=" + std::to_string(Board(s)["lastEventId"].get<int64_t>()),
                   cook);

  // One line, tapped twice, is open again; the ticket stays open while a line is.
  EXPECT_GT(Act(id, "bump", {{"line", 0}}).json()["lines"][0]["doneAt"].get<int64_t>(), 0);
  // The second tap clears the time again: doneAt 0 means open.
  EXPECT_EQ(Act(id, "bump", {{"line", 0}}).json()["lines"][0]["doneAt"], 0);
  auto one = Act(id, "bump", {{"line", 1}}).json();
  EXPECT_EQ(one["bumpedAt"], 0);
  srv.clock().Advance(5s);

  // The whole ticket: every line done, and the screens are told.
  auto done = Act(id, "bump").json();
  int64_t bumped = done["bumpedAt"].get<int64_t>();
  EXPECT_GT(bumped, 0);
  int updates = 0;
  while (auto ev = stream.Next(2s)) {
    if (Json::parse(ev->data)["bumpedAt"].get<int64_t>() == bumped) break;
    ++updates;
  }
  EXPECT_EQ(updates, 3) << "one event per change";

  // Recall within the minute opens what the last bump finished (line 0), not line 1.
  srv.clock().Advance(30s);
  auto back = Act(id, "recall");
  ASSERT_EQ(back.status, 200) << back.body;
  EXPECT_EQ(back.json()["bumpedAt"], 0);
  EXPECT_EQ(back.json()["lines"][0]["doneAt"], 0);
  EXPECT_GT(back.json()["lines"][1]["doneAt"].get<int64_t>(), 0);

  // Done again; after the minute it stays done and leaves the board.
  ASSERT_EQ(Act(id, "bump").status, 200);
  EXPECT_EQ(Board(s)["tickets"].size(), 1u) << "still shown for recall";
  // One second past the minute. The same step takes the ticket off the board and makes the recall
  // in the first row below fail.
  srv.clock().Advance(61s);
  EXPECT_EQ(Board(s)["tickets"].size(), 0u);

  struct Case {
    const char* name;
    int64_t ticket;
    const char* what;
    Json body;
    int status;
    const char* message;
  };
  const Case cases[] = {
      {"recall after the minute", id, "recall", Json::object(), 409,
       "只能召回一分钟内完成的后厨单"},
      {"no such ticket", 9999, "bump", Json::object(), 404, "后厨单不存在"},
      {"line not a number", id, "bump", {{"line", "x"}}, 400, "请求体不是合法 JSON"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = Act(c.ticket, c.what, c.body);
    EXPECT_EQ(r.status, c.status) << r.body;
    EXPECT_EQ(r.json().value("message", ""), c.message);
  }
  std::string open_no = Sale({{tea, 1}});
  // The first ticket has left the board, so index 0 is the new one.
  int64_t open_id = Board(s)["tickets"][0]["id"].get<int64_t>();
  EXPECT_EQ(Act(open_id, "recall").status, 409) << "an open ticket has nothing to recall";
  // The ticket has a single line, so 0 is its one valid index, and 5 is refused although it is a
  // proper number.
  EXPECT_EQ(Act(open_id, "bump", {{"line", 5}}).status, 400);
  (void)no;
  (void)open_no;
}

TEST_F(Screens, OrderIsServedWhenEveryStationIsDone) {
  // Stock is taken at serving and printing does not serve: the screens decide.
  till.Setting("stock_deduct_timing", "on_serve");
  // With the trigger on manual, nothing but the bumps below can serve this order, so a change in
  // stock is traced to them.
  till.Setting("serve_trigger", "manual");
  till.Track(tea, 10);
  int64_t bar = Station("水吧", "饮品");
  int64_t pastry = Station("甜点", "甜品");
  std::string no = Sale({{tea, 2}, {cake, 1}});
  // Adds up the served quantity over all lines, so 0 means nothing was served and 3 means both
  // teas and the cake were.
  auto served = [&] {
    Json o = till.Get("/pos/v1/orders/" + no).json();
    int64_t n = 0;
    for (const Json& it : o["items"]) n += it["servedQty"].get<int64_t>();
    return n;
  };

  ASSERT_EQ(Act(Board(bar)["tickets"][0]["id"].get<int64_t>(), "bump").status, 200);
  // The bar has finished its teas, yet they do not count as served: the order waits for its last
  // station, and the stock stays at 10.
  EXPECT_EQ(served(), 0) << "the pastry station is not done";
  EXPECT_EQ(till.StockOf(tea), 10);

  ASSERT_EQ(Act(Board(pastry)["tickets"][0]["id"].get<int64_t>(), "bump").status, 200);
  EXPECT_EQ(served(), 3);
  // 10 less the 2 teas sold.
  EXPECT_EQ(till.StockOf(tea), 8) << "stock taken by the serve path";
}

// A station prints, shows on its screens, or both (without a choice); the choice decides each
// sale's paper and screen tickets and nothing else.
TEST_F(Screens, EachStationsOutputDecidesPaperAndScreen) {
  int64_t bar = Station("水吧", "饮品");
  int64_t pastry = Station("甜点", "甜品");
  int64_t all = Station("总厨", "");
  // The token is a parameter so that the same call can be tried by a cashier in the table below.
  auto put = [&](int64_t id, const std::string& output, const std::string& token) {
    return srv.client().Put("/pos/v1/kitchen/outputs/" + std::to_string(id),
                            Json{{"output", output}}, token);
  };
  // Each station ends up with a different output: bar on screen, pastry on paper, and the third is
  // never set, so it must behave as both.
  ASSERT_EQ(put(bar, "screen", till.token()).status, 200);
  auto r = put(pastry, "print", till.token());
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.json(),
            Json::parse(R"({"stationId":)" + std::to_string(pastry) + R"(,"output":"print"})"));
  std::string no = Sale({{tea, 1}, {cake, 1}});

  auto paper = [&](const std::string& station) {
    // The job's key is made of the order number, "kitchen", the printer and the station. All three
    // stations share one printer, so the station name is what separates their papers.
    return till.Int("SELECT COUNT(*) FROM t_pos_print_job WHERE order_no = ? AND idem_key = ?",
                    {no, no + ":kitchen:后厨打印机:" + station});
  };
  EXPECT_EQ(paper("水吧"), 0);
  EXPECT_EQ(paper("甜点"), 1);
  EXPECT_EQ(paper("总厨"), 1);
  EXPECT_EQ(Board(bar)["tickets"].size(), 1u);
  EXPECT_EQ(Board(pastry)["tickets"].size(), 0u);
  EXPECT_EQ(Board(all)["tickets"].size(), 1u);

  // Read with the cashier's token: the outputs may be seen by a cashier but, as the last row below
  // shows, not changed.
  auto list = srv.client().Get("/pos/v1/kitchen/outputs", cook);
  ASSERT_EQ(list.status, 200);
  std::map<int64_t, std::string> got;
  for (const Json& o : list.json()) got[o["stationId"].get<int64_t>()] = o["output"];
  // The station without a choice is listed as well, with "both" filled in.
  EXPECT_EQ(got,
            (std::map<int64_t, std::string>{{bar, "screen"}, {pastry, "print"}, {all, "both"}}));

  struct Case {
    const char* name;
    int64_t station;
    std::string output;
    std::string token;
    int status;
  };
  const Case cases[] = {
      {"unknown output", bar, "paper", till.token(), 400},
      {"unknown station", 9999, "both", till.token(), 404},
      {"a cashier", bar, "both", cook, 403},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(put(c.station, c.output, c.token).status, c.status);
  }
}

// A set meal shows with the parts this station makes beneath it, quantities multiplied out.
TEST_F(Screens, SetMealsShowTheirPartsForTheStation) {
  int64_t bar = Station("水吧", "饮品");
  // The meal holds one tea and one cake, and the bar makes only the tea. Sold twice, the part
  // shows 2 x 1 = 2, and the cake does not appear on this screen.
  int64_t meal = till.Bundle("下午茶套餐", 3500, {{tea, 1, 0}, {cake, 1, 0}});
  Sale({{meal, 2}});
  Json b = Board(bar);
  ASSERT_EQ(b["tickets"].size(), 1u);
  EXPECT_EQ(
      b["tickets"][0]["lines"],
      Json::parse(
          R"([{"name":"下午茶套餐","qty":2,"parts":[{"name":"杨枝甘露","qty":2}],"doneAt":0}])"));
}

TEST_F(Screens, Refusals) {
  struct Case {
    const char* name;
    std::string path;
    std::string token;
    int status;
  };
  // The last row has no token and expects 401, not an answer about the station, so the login is
  // checked first. The row with after=x expects 400 for an event number that is not a number.
  const Case cases[] = {
      {"no station", "/pos/v1/kitchen/display", cook, 400},
      {"unknown station", "/pos/v1/kitchen/display?station=77", cook, 404},
      {"stream of an unknown station", "/pos/v1/kitchen/display/events?station=77", cook, 404},
      {"bad event number", "/pos/v1/kitchen/display/events?station=0&after=x", cook, 400},
      {"not signed in", "/pos/v1/kitchen/display?station=0", "", 401},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(srv.client().Get(c.path, c.token).status, c.status);
  }
}

}  // namespace
}  // namespace tillhop::testing

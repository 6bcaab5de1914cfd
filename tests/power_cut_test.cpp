// A power cut at every sync of a run of sales: the server (in-process, over a VFS that keeps
// track of what reached the disk) rings up sales from a few tills at once; the cut drops every
// write not yet synced (or tears the last one). The file left behind must open whole and hold
// every sale the server acknowledged before the power went: an answer is sent only after the
// commit that holds the sale is durable, however commits are grouped.
//
// TILLHOP_POWERCUT_SALES (default 4 per till) makes a longer run.
#include "support/power_cut.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "support/order_support.h"

namespace tillhop::testing {
namespace {

constexpr int kTills = 3;

struct Acked {
  std::string key, order_no;
  int64_t payable = 0;
};

int salesPerTill() {
  const char* v = std::getenv("TILLHOP_POWERCUT_SALES");
  return v && *v ? std::atoi(v) : 4;
}

// The first column of the first row, as text ("" when there is none).
std::string scalar(sqlite3* db, const std::string& sql, const std::string& arg = "") {
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
    ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db);
    return "";
  }
  if (!arg.empty()) sqlite3_bind_text(st, 1, arg.c_str(), -1, SQLITE_TRANSIENT);
  std::string out;
  int rc = sqlite3_step(st);
  if (rc == SQLITE_ROW && sqlite3_column_text(st, 0)) {
    out = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
  } else if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
    ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db);
  }
  sqlite3_finalize(st);
  return out;
}

// Checks the image a cut left: it opens whole, holds each acknowledged sale with its line and
// payment, and the stock agrees with its moves; then the server starts on it.
void checkImage(const std::string& db_path, const std::vector<Acked>& acked, int64_t product,
                int64_t stock_start) {
  SCOPED_TRACE(db_path);
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open_v2(db_path.c_str(), &db, SQLITE_OPEN_READWRITE, "unix"), SQLITE_OK);
  EXPECT_EQ(scalar(db, "PRAGMA integrity_check"), "ok");
  for (const Acked& a : acked) {
    EXPECT_EQ(scalar(db, "SELECT order_no FROM t_pos_order WHERE idem_key=?", a.key), a.order_no)
        << "acknowledged sale lost: " << a.key;
    EXPECT_EQ(scalar(db,
                     "SELECT SUM(p.amount) FROM t_pos_payment p JOIN t_pos_order o ON "
                     "o.id=p.order_id WHERE o.order_no=?",
                     a.order_no),
              std::to_string(a.payable))
        << a.order_no;
    EXPECT_EQ(scalar(db,
                     "SELECT COUNT(*) FROM t_pos_order_item i JOIN t_pos_order o ON "
                     "o.id=i.order_id WHERE o.order_no=?",
                     a.order_no),
              "1")
        << a.order_no;
  }
  std::string id = std::to_string(product);
  EXPECT_EQ(std::atoll(scalar(db, "SELECT qty FROM t_pos_stock WHERE product_id=?", id).c_str()),
            stock_start + std::atoll(scalar(db,
                                            "SELECT COALESCE(SUM(qty_delta),0) FROM "
                                            "t_pos_stock_move WHERE product_id=?",
                                            id)
                                         .c_str()));
  sqlite3_close(db);

  app::Config cfg;
  cfg.addr = "127.0.0.1:0";
  cfg.db = db_path;
  cfg.console = nullptr;
  cfg.clock = FixedClock(DefaultTestTime()).clock();
  cfg.admin_pin = TestServer::kAdminPin;
  cfg.no_backup = true;
  auto reopened = app::App::Start(cfg);
  EXPECT_TRUE(reopened) << (reopened ? "" : reopened.error().text);
}

class PowerCutTest : public ::testing::TestWithParam<PowerCut::Mode> {};

TEST_P(PowerCutTest, EveryAcknowledgedSaleSurvivesACutAtEachSync) {
  PowerCut::Install();
  const int sales = salesPerTill();
  int cuts = 0;
  for (int nth = 1;; ++nth) {
    SCOPED_TRACE("cut at sync " + std::to_string(nth));
    TempDir image;
    std::vector<Acked> acked;
    int64_t product = 0;
    bool fired = false;
    {
      TestServer srv;
      Till till(srv);
      till.Setting("print_mode", "none");  // receipts are not what this is about
      product = till.Product("奶茶", 1300);
      till.Track(product, 1000);

      PowerCut::Arm(nth, GetParam(), image.str());
      std::mutex mu;
      Together(srv, kTills, [&](int t, Client& c) {
        for (int s = 0; s < sales; ++s) {
          std::string key =
              "cut" + std::to_string(nth) + "-" + std::to_string(t) + "-" + std::to_string(s);
          HttpResult r =
              c.Post("/pos/v1/orders",
                     Till::Cart(product, 1 + s % 2, Json{{"idempotencyKey", key}}), till.token());
          if (r.status != 201 && r.status != 200) continue;
          std::lock_guard lock(mu);
          acked.push_back({key, r.json().value("orderNo", ""), r.json().value("payableMinor", 0)});
        }
      });
      fired = PowerCut::Fired();
      if (!fired) {
        // The run ended before that sync: every sync point has had its cut, and the last one
        // comes right after the last answer.
        EXPECT_EQ(acked.size(), static_cast<size_t>(kTills * sales));
        PowerCut::CutNow(GetParam(), image.str());
      }
    }
    PowerCut::Disarm();
    checkImage(image.str("pos.db"), acked, product, 1000);
    if (!fired || ::testing::Test::HasFailure()) break;
    ++cuts;
  }
  // Each sale's commit is a sync at least.
  EXPECT_GE(cuts, kTills * sales / 2);
  std::cout << "[ power cut ] " << cuts << " sync points cut\n";
}

INSTANTIATE_TEST_SUITE_P(Modes, PowerCutTest,
                         ::testing::Values(PowerCut::Mode::Clean, PowerCut::Mode::Torn),
                         [](const auto& info) {
                           return info.param == PowerCut::Mode::Clean ? "Clean" : "TornSector";
                         });

}  // namespace
}  // namespace tillhop::testing

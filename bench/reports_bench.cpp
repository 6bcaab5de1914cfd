// Report latency on a shop's whole history: generates N orders (default 1,000,000) spread over
// three years straight into SQLite — lines, payments, refunds, voids, held and cancelled
// orders, losses and points — then times the daily, monthly and cost reports over HTTP, one
// request after another. In the same run it times GET /version (what a request costs by
// itself) and the reports again with the report indexes dropped (what the indexes are worth).
// The monthly report is also timed in process, in alternating rounds, from the per-day totals
// against the same figures summed from the lines (what the totals replaced), and the upgrade
// that builds the totals from the history is timed on a copy of the file.
//
//   reports_bench [--dir DIR] [--orders N] [--requests K] [--rounds R] [--keep]
//
// --keep leaves the generated database in DIR and uses it again on the next run.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "bench.h"
#include "bench_server.h"
#include "report/report.h"
#include "store/db.h"
#include "util/clock.h"

namespace {

namespace fs = std::filesystem;
constexpr const char* kTool = "reports_bench";
// Days are counted from 2024-01-01. With the leap day in 2024, the last index, 1094, falls on
// 2026-12-30.
constexpr int kDays = 365 * 3;

// Indexes the reports add beyond the sales indexes; dropped for the comparison run.
constexpr const char* kReportIndexes[] = {"idx_loss_created", "idx_member_txn_kind_created"};

// Adds whole days to local noon, not midnight, so a clock change of an hour cannot push the result
// onto a neighbouring date. Day 0 gives 20240101 and day 547 gives 20250701.
std::string bizDateOf(int day) {
  tillhop::TimePoint t = tillhop::LocalTime(2024, 1, 1, 12) + std::chrono::hours(24 * day);
  return tillhop::BizDate(t);
}

// Expects eight digits, as bizDateOf returns them: 20250701 becomes 2025-07-01, the form the
// created_at timestamps start with.
std::string dashed(const std::string& d) {
  return d.substr(0, 4) + "-" + d.substr(4, 2) + "-" + d.substr(6, 2);
}

void check(const tillhop::Status& st, const std::string& what) {
  if (!st) tillhop::bench::Die(kTool, what + ": " + st.error().text);
}
// Takes the result by value and moves its payload out, so it also serves handles that cannot be
// copied. Die has to end the process, since the value is read straight after it.
template <class T>
T check(tillhop::Result<T> r, const std::string& what) {
  if (!r) tillhop::bench::Die(kTool, what + ": " + r.error().text);
  return std::move(*r);
}

// Snapshot of a catalogue row plus a made-up cost. The id is a number here but is written as text
// into order lines and losses.
struct Product {
  int64_t id;
  std::string name;
  int64_t price;
  int64_t cost;
};

// Builds the whole history in one transaction on a database that already holds products. Amounts
// are kept consistent across tables: the order total equals the sum of its lines and its single
// payment, and a refund row repeats the order's refund_amount.
void generate(const std::string& path, int64_t orders) {
  auto db = check(tillhop::store::Db::Open(path), "open");
  auto rows = check(db->Query("SELECT id, name, price FROM t_pos_product ORDER BY id"), "products");
  std::vector<Product> products;
  // The cost is 35% of the price in integer arithmetic, rounded down: a price of 999 gives 349.
  for (const auto& r : rows)
    products.push_back({r.Int(0), r.Text(1), r.Int(2), r.Int(2) * 35 / 100});
  if (products.empty()) tillhop::bench::Die(kTool, "no products");
  // The fixed seed makes runs repeatable. All choices below draw from this one sequence, so
  // adding, removing or moving a draw changes every order after it.
  std::mt19937_64 rnd(42);
  auto tx = check(db->Begin(), "begin");
  // Rounds up so the days can hold all orders; the n < orders tests cut off the surplus. For
  // 1,000,000 orders this is 914 a day, which leaves 84 for the last day. Below 1095 orders it is
  // one a day, and the later days stay empty.
  int64_t per_day = orders / kDays + 1;
  int64_t n = 0;
  for (int day = 0; day < kDays && n < orders; ++day) {
    std::string biz = bizDateOf(day);
    std::string date = dashed(biz);
    for (int64_t k = 0; k < per_day && n < orders; ++k, ++n) {
      // Hours run from 8 to 23, so the timestamp stays on the same calendar date as biz_date.
      int hour = 8 + static_cast<int>(rnd() % 16);
      char ts[32];
      std::snprintf(ts, sizeof ts, "%s %02d:%02d:%02d", date.c_str(), hour,
                    static_cast<int>(rnd() % 60), static_cast<int>(rnd() % 60));
      char no[40];
      // The sequence restarts at 1 each day, as in L20240101-0001. The padding is a minimum width,
      // so a day with more than 9999 orders just gets longer numbers.
      std::snprintf(no, sizeof no, "L%s-%04lld", biz.c_str(), static_cast<long long>(k + 1));
      // Of the 100 possible rolls, 0 is void, 1 cancelled, 2 refunded, and the other 97 are paid.
      int roll = static_cast<int>(rnd() % 100);
      const char* status = roll < 1   ? "void"
                           : roll < 2 ? "cancelled"
                           : roll < 3 ? "refunded"
                                      : "paid";
      int lines = 1 + static_cast<int>(rnd() % 3);
      // Holds pointers into products, which must therefore not grow or be reordered once
      // generation starts. The same product can be picked twice and then makes two lines.
      std::vector<std::pair<const Product*, int64_t>> picked;
      int64_t total = 0;
      for (int l = 0; l < lines; ++l) {
        const Product& p = products[rnd() % products.size()];
        int64_t qty = 1 + static_cast<int64_t>(rnd() % 2);
        picked.push_back({&p, qty});
        total += p.price * qty;
      }
      bool member = rnd() % 20 == 0;
      // Refunded and void orders both give back the full total; paid and cancelled ones keep 0 and
      // get no refund row below.
      int64_t refund = std::string(status) == "refunded" ? total : 0;
      if (std::string(status) == "void") refund = total;
      auto ins = check(
          tx->Exec("INSERT INTO t_pos_order(shop_id, order_no, biz_date, status, total_amount, "
                   "discount_amount, payable_amount, cash_amount, change_amount, print_status, "
                   "created_at, "
                   "round_off, member_discount, member_id, points_earned, operator, refund_amount) "
                   "VALUES(1, ?, ?, ?, ?, 0, ?, ?, 0, 2, ?, 0, 0, ?, 0, '店长', ?)",
                   std::string(no), biz, std::string(status), total, total, member ? 0 : total,
                   std::string(ts), member ? 1 : 0, refund),
          "order");
      // Lines, payment and refund all refer to the order by this id, so the order row has to be
      // inserted first.
      int64_t id = ins.last_insert_id;
      for (auto [p, qty] : picked) {
        check(
            tx->Exec("INSERT INTO t_pos_order_item(order_id, product_id, name, price, qty, amount, "
                     "original_price, price_overridden, components, cost_minor, refunded_qty, "
                     "served_qty) "
                     "VALUES(?, ?, ?, ?, ?, ?, ?, 0, '', ?, ?, ?)",
                     id, std::to_string(p->id), p->name, p->price, qty, p->price * qty, p->price,
                     p->cost, refund > 0 && std::string(status) == "refunded" ? qty : 0, qty),
            "line");
      }
      // A member order skips the cash-or-wechat draw, so it uses one number fewer from the
      // sequence.
      const char* method = member ? "member" : (rnd() % 2 ? "cash" : "wechat");
      check(tx->Exec("INSERT INTO t_pos_payment(order_id, method, amount, created_at, member_id) "
                     "VALUES(?, ?, ?, ?, ?)",
                     id, std::string(method), total, std::string(ts), member ? 1 : 0),
            "payment");
      if (member) {
        // One point per 100 of the total, rounded down: 2550 earns 25.
        check(tx->Exec("INSERT INTO t_pos_member_txn(member_id, kind, amount, balance_after, "
                       "created_at) VALUES(1, 'points_earn', ?, 0, ?)",
                       total / 100, std::string(ts)),
              "points");
      }
      if (refund > 0) {
        bool is_void = std::string(status) == "void";
        check(tx->Exec("INSERT INTO t_pos_refund(order_id, order_no, amount, kind, created_at) "
                       "VALUES(?, ?, ?, ?, ?)",
                       id, std::string(no), refund, std::string(is_void ? "void" : "refund"),
                       std::string(ts)),
              "refund");
        // Only a refund records a loss, and always one unit of the first line's product, whatever
        // quantity was sold.
        if (!is_void) {
          check(tx->Exec("INSERT INTO t_pos_loss(product_id, qty, cost_minor, loss_type, "
                         "ref_type, ref_id, created_at) VALUES(?, 1, ?, 'refund', 'order', ?, ?)",
                         std::to_string(picked[0].first->id), picked[0].first->cost,
                         std::string(no), std::string(ts)),
                "loss");
        }
      }
    }
  }
  check(tx->Commit(), "commit");
  // Lets go of the finished transaction before the database under it is closed.
  tx.reset();
  check(db->Close(), "close");
  std::printf("generated %lld orders over %d business days\n", static_cast<long long>(n), kDays);
}

void print(const char* what, const tillhop::bench::Latency& l) {
  std::printf("%-44s p50 %8.3f ms  p99 %8.3f ms  max %8.3f ms\n", what, l.p50_ms, l.p99_ms,
              l.max_ms);
}

// Times n in-process monthly reports; the median in ms. Dies when two answers count different
// orders (the totals and the lines must agree).
double timeMonthly(tillhop::report::Service& svc, bool from_lines, const std::string& m, int n,
                   int64_t& orders_seen) {
  std::vector<double> ms;
  for (int i = 0; i < n; ++i) {
    auto t0 = std::chrono::steady_clock::now();
    auto r = from_lines ? svc.MonthlyFromLines(m) : svc.Monthly(m);
    auto t1 = std::chrono::steady_clock::now();
    if (!r) tillhop::bench::Die(kTool, "monthly: " + r.error().text);
    // A negative orders_seen means nothing has been counted yet. The caller passes the same
    // variable for both methods, so the first answer becomes the reference for all later ones,
    // from the totals or from the lines.
    if (orders_seen >= 0 && r->OrderCount != orders_seen) {
      tillhop::bench::Die(kTool, "monthly figures differ between totals and lines");
    }
    orders_seen = r->OrderCount;
    ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
  }
  return tillhop::bench::spread(ms).median;
}

// Opens a copy of the file as it was before the totals existed; the seconds the upgrade took.
double timeUpgrade(const std::string& path, const std::string& dir) {
  std::string copy = (fs::path(dir) / "upgrade.db").string();
  // Copies only the main database file, so the source must be closed first; otherwise recent
  // writes could still sit in its -wal file. Overwriting handles a copy left by an interrupted
  // run.
  fs::copy_file(path, copy, fs::copy_options::overwrite_existing);
  {
    auto db = check(tillhop::store::Db::Open(copy), "open copy");
    // Builds one DROP statement per matching schema entry, using its type as the keyword, so
    // tables and triggers go through the same loop.
    auto names = check(db->Query("SELECT 'DROP ' || type || ' ' || name FROM sqlite_master "
                                 "WHERE name LIKE 't_report_day%' OR name LIKE 'tr_report_%'"),
                       "list totals");
    for (const auto& r : names) check(db->Exec(r.Text(0)), "drop totals");
    // With its version row gone, the next Open treats V46 as not yet applied and runs it again
    // over the full history.
    check(db->Exec("DELETE FROM schema_version WHERE version='V46'"), "forget V46");
    check(db->Close(), "close copy");
  }
  // The figure covers the whole Open call, not just the script.
  auto t0 = std::chrono::steady_clock::now();
  auto db = check(tillhop::store::Db::Open(copy), "upgrade copy");
  double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  // Exactly one script must have run; with none, the time would be that of an ordinary open.
  if (db->ScriptsRun() != 1) tillhop::bench::Die(kTool, "the upgrade ran no script");
  check(db->Close(), "close upgraded");
  fs::remove(copy);
  fs::remove(copy + "-wal");
  fs::remove(copy + "-shm");
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  std::string dir;
  int64_t orders = 1000000;
  int requests = 100;
  int rounds = 5;
  bool keep = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // Advances i past the value, so the loop does not read it as an option.
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) tillhop::bench::Die(kTool, "missing value for " + a);
      return argv[++i];
    };
    if (a == "--dir") {
      dir = value();
    } else if (a == "--orders") {
      orders = std::stoll(value());
    } else if (a == "--requests") {
      requests = std::stoi(value());
    } else if (a == "--rounds") {
      rounds = std::stoi(value());
    } else if (a == "--keep") {
      keep = true;
    } else {
      tillhop::bench::Die(kTool, "unknown option " + a);
    }
  }
  if (dir.empty()) dir = (fs::temp_directory_path() / "tillhop-reports-bench").string();
  std::string path = (fs::path(dir) / "pos.db").string();
  // Without --keep, everything in DIR is deleted and rebuilt, not only pos.db. When a kept file is
  // reused, --orders has no effect.
  if (!keep || !fs::exists(path)) {
    fs::remove_all(dir);
    fs::create_directories(dir);
    generate(path, orders);
  } else {
    // A kept database: the first manager is seeded again with this run's PIN.
    auto db = check(tillhop::store::Db::Open(path), "open");
    check(db->Exec("DELETE FROM t_pos_session"), "sessions");
    check(db->Exec("DELETE FROM t_pos_staff"), "staff");
    check(db->Close(), "close");
  }

  // Runs before the server starts because the copy needs a database file nobody has open.
  std::printf("upgrade building the per-day totals from the history: %.2f s\n",
              timeUpgrade(path, dir));

  tillhop::bench::BenchServer srv(kTool, path);
  auto cli = srv.client();
  // The middle of the range, day 547: 20250701, and month 2025-07. At least 548 orders are needed
  // for that day to hold one.
  std::string day = "?date=" + bizDateOf(kDays / 2);
  std::string month =
      "?month=" + bizDateOf(kDays / 2).substr(0, 4) + "-" + bizDateOf(kDays / 2).substr(4, 2);
  auto time = [&](const std::string& path) {
    return tillhop::bench::TimeGets(*cli, srv.auth(), path, requests, kTool);
  };
  // The offsets skip the prefixes "?date=" and "?month=", 6 and 7 characters long.
  std::printf("%d requests each, day %s, month %s\n", requests, day.c_str() + 6, month.c_str() + 7);
  print("GET /version (baseline)", time("/version"));
  print("GET /pos/v1/reports/daily", time("/pos/v1/reports/daily" + day));
  print("GET /pos/v1/reports/monthly", time("/pos/v1/reports/monthly" + month));
  print("GET /pos/v1/reports/cost", time("/pos/v1/reports/cost" + day));
  {
    // Works on the server's own database object, so both ways of timing read the same data.
    tillhop::report::Service svc(srv.app().db());
    std::string m = month.substr(7);
    std::vector<double> totals, lines;
    int64_t seen = -1;
    // A tenth of the requests but at least 3: 100 gives 10, and 20 gives 3.
    int per_round = std::max(3, requests / 10);
    // Alternating the two methods spreads slow drift, such as a warming cache, over both instead
    // of favouring one.
    for (int r = 0; r < rounds; ++r) {
      totals.push_back(timeMonthly(svc, false, m, per_round, seen));
      lines.push_back(timeMonthly(svc, true, m, per_round, seen));
    }
    for (auto [what, v] : {std::pair{"monthly in process, per-day totals", &totals},
                           std::pair{"monthly in process, from the lines", &lines}}) {
      // Each value is already one round's median, so this shows how much the rounds differ, not
      // single calls.
      auto sp = tillhop::bench::spread(*v);
      std::printf("%-44s p50 of %d rounds × %d: min %.3f  median %.3f  max %.3f ms\n", what, rounds,
                  per_round, sp.min, sp.median, sp.max);
    }
  }
  // Has to come after the timings above, which need the indexes in place. The two reports that
  // follow repeat the same day and month, so only the indexes differ.
  for (const char* index : kReportIndexes) {
    check(srv.app().db().Exec(std::string("DROP INDEX IF EXISTS ") + index), "drop index");
  }
  print("daily, without the report indexes", time("/pos/v1/reports/daily" + day));
  print("monthly, without the report indexes", time("/pos/v1/reports/monthly" + month));
  cli.reset();
  if (!keep) fs::remove_all(dir);
  return 0;
}

// Checkout throughput: rings up sales over HTTP from N concurrent clients against the real
// server and prints orders per second with p50/p99 latency, next to the rate of the same rows
// written straight to SQLite (same pragmas, same directory, one connection as the server has).
// HTTP and raw runs alternate, pair after pair (the first of a pair alternating too), each on a
// fresh copy of the database, so that machine drift falls on both sides; the summary gives the
// min/median/max over the pairs. Each pair also rings up sales from one client, one after
// another: that latency is the server's service time, to set beside the raw single-thread
// latency (the 16-client latency is mostly queueing).
//
// Two sales: one cup of a tracked product, and a basket of three lines (the tracked cup, a set
// meal of two components, two of a plain product). Two databases: an empty one and one holding
// earlier orders, which it generates, so that a checkout that slows down with history shows as a
// falling ratio. Beside each run: flushes and bytes written per sale (all files, all threads),
// statements per sale, resident memory, and for the one-client run the median of a request
// that touches no database (GET /version), the part of its latency that is the loopback round
// trip, the HTTP layers and the server's threads waking.
//
//   checkout_bench [--dir DIR] [--clients N] [--orders M] [--history H] [--unindexed K]
//                  [--pairs P] [--sequential S]
//
// --history H,H2,... times one history database of each size, the databases taking turns pair
// by pair (100000,1000000 shows whether checkout stays flat as history grows: the rate on each
// over the first's, round by round); --history 0 skips them; --unindexed K also
// times K raw checkouts on each history database with the order indexes dropped (what the
// indexes are worth); --pairs P (at least 3) HTTP/raw pairs per sale; --sequential S sales from
// one client per pair.
#include <httplib.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "app/app.h"
#include "bench.h"
#include "store/db.h"
#include "support/power_cut.h"
#include "util/clock.h"
#include "util/text.h"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using Steady = std::chrono::steady_clock;
using tillhop::TimePoint;

constexpr int64_t kProduct = 1;  // the first product of the starter menu, tracked here
// The basket: the tracked cup, the set meal made here (one cheesecake and two tarts of the
// starter menu), and two coffees of the starter menu, untracked.
constexpr int64_t kBundle = 1000;
constexpr int64_t kCheese = 11, kTart = 12, kCoffee = 9;

struct Options {
  std::string dir;
  int clients = 16;
  int orders = 4000;
  std::vector<int64_t> histories = {1000000};
  int unindexed = 0;
  int pairs = 3;
  int sequential = 500;
};

struct Figures {
  double per_second = 0;
  double p50_ms = 0;
  double p99_ms = 0;
  int failed = 0;
  double syncs = 0;         // flushes of database and log files per sale, all threads
  double written_kib = 0;   // bytes written to database and log files per sale, all threads
  double statements = 0;    // statements per sale on the server's handle, all threads
  double rss_mb = 0;        // the process's resident memory at the end of the run
  double floor_p50_ms = 0;  // one client's GET /version before the sales
};

// Resident memory of this process now, in MiB (VmRSS).
double rssMB() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  }
  return 0;
}

using tillhop::bench::Die;

bool parse(int argc, char** argv, Options& o) {
  tillhop::bench::ArgReader args(argc, argv);
  while (args.Next()) {
    const std::string& a = args.Flag();
    auto value = [&] { return args.Value(); };
    if (a == "--dir") {
      o.dir = value();
    } else if (a == "--clients") {
      o.clients = std::stoi(value());
    } else if (a == "--orders") {
      o.orders = std::stoi(value());
    } else if (a == "--history") {
      o.histories.clear();
      for (const std::string& h : tillhop::Split(value(), ',')) {
        int64_t n = std::stoll(h);
        if (n < 0) return false;
        if (n > 0) o.histories.push_back(n);
      }
    } else if (a == "--unindexed") {
      o.unindexed = std::stoi(value());
    } else if (a == "--pairs") {
      o.pairs = std::stoi(value());
    } else if (a == "--sequential") {
      o.sequential = std::stoi(value());
    } else {
      return false;
    }
  }
  return o.clients > 0 && o.orders > 0 && o.unindexed >= 0 && o.pairs >= 3 && o.sequential > 0;
}

// ---- raw SQLite ------------------------------------------------------------------------------

class Raw {
 public:
  explicit Raw(const std::string& path) {
    if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) !=
        SQLITE_OK) {
      Die("open " + path);
    }
    // The server's connection settings.
    for (const char* pragma :
         {"PRAGMA busy_timeout=5000", "PRAGMA journal_mode=WAL", "PRAGMA foreign_keys=1",
          "PRAGMA synchronous=FULL", "PRAGMA cache_size=-32768", "PRAGMA temp_store=MEMORY"}) {
      exec(pragma);
    }
  }
  ~Raw() {
    for (auto& [sql, s] : stmts_) sqlite3_finalize(s);
    sqlite3_close(db_);
  }
  void exec(const std::string& sql) {
    char* err = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
      std::string msg = err ? err : "?";
      sqlite3_free(err);
      Die(sql + ": " + msg);
    }
  }
  // Prepared once per text, reset after use.
  sqlite3_stmt* stmt(const char* sql) {
    auto it = stmts_.find(sql);
    if (it != stmts_.end()) return it->second;
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &s, nullptr) != SQLITE_OK) {
      Die(std::string(sql) + ": " + sqlite3_errmsg(db_));
    }
    stmts_.emplace(sql, s);
    return s;
  }
  template <class... A>
  int64_t step(const char* sql, A... args) {
    sqlite3_stmt* s = stmt(sql);
    int i = 0;
    (bind(s, ++i, args), ...);
    int rc = sqlite3_step(s);
    int64_t out = rc == SQLITE_ROW ? sqlite3_column_int64(s, 0) : 0;
    while (rc == SQLITE_ROW) rc = sqlite3_step(s);
    if (rc != SQLITE_DONE) Die(std::string(sql) + ": " + sqlite3_errmsg(db_));
    sqlite3_reset(s);
    sqlite3_clear_bindings(s);
    return out;
  }
  int64_t lastID() const { return sqlite3_last_insert_rowid(db_); }

 private:
  static void bind(sqlite3_stmt* s, int i, int64_t v) { sqlite3_bind_int64(s, i, v); }
  static void bind(sqlite3_stmt* s, int i, int v) { sqlite3_bind_int64(s, i, v); }
  static void bind(sqlite3_stmt* s, int i, const std::string& v) {
    sqlite3_bind_text(s, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
  }
  static void bind(sqlite3_stmt* s, int i, std::nullptr_t) { sqlite3_bind_null(s, i); }

  sqlite3* db_ = nullptr;
  std::map<std::string, sqlite3_stmt*> stmts_;
};

std::string localTimestamp(TimePoint t) { return tillhop::LocalTimestamp(t); }

// The rows of one cash sale of one cup: the order (shift 0 = none, stored as NULL), its line,
// its payment and its stock move.
void writeSale(Raw& raw, const std::string& no, const std::string& biz, const std::string& idem,
               const std::string& ts, int64_t shift, int print_status) {
  raw.step(
      "INSERT INTO t_pos_order(shop_id, order_no, biz_date, status, total_amount, "
      "discount_amount, payable_amount, cash_amount, change_amount, idem_key, print_status, "
      "created_at, held_at, round_off, member_discount, member_id, points_earned, operator, "
      "shift_id) VALUES(1, ?, ?, 'paid', 1300, 0, 1300, 1300, 0, ?, ?, ?, NULL, 0, 0, 0, 0, "
      "'店长', NULLIF(?, 0))",
      no, biz, idem, print_status, ts, shift);
  int64_t id = raw.lastID();
  raw.step(
      "INSERT INTO t_pos_order_item(order_id, product_id, name, price, qty, amount, "
      "original_price, price_overridden, components, cost_minor) "
      "VALUES(?, '1', '珍珠奶茶', 1300, 1, 1300, 1300, 0, '', 0)",
      id);
  raw.step(
      "INSERT INTO t_pos_payment(order_id, method, amount, created_at, member_id) "
      "VALUES(?, 'cash', 1300, ?, 0)",
      id, ts);
  raw.step(
      "INSERT INTO t_pos_stock_move(product_id, qty_delta, cost_minor, move_type, ref_type, "
      "ref_id, reason, operator, created_at) VALUES(?, -1, 0, 'sale', 'order', ?, '', '店长', ?)",
      kProduct, no, ts);
}

std::string orderNo(const std::string& biz, int64_t n) {
  char no[64];
  std::snprintf(no, sizeof no, "L%s-%04lld", biz.c_str(), static_cast<long long>(n));
  return no;
}

// The reads that price one line outside the transaction: the product with its components, and
// its recipe for the cost.
void rawPrice(Raw& raw, int64_t product) {
  raw.step(
      "SELECT id, name, barcode, category, price, cost, hot, active, sort, source, kind, image "
      "FROM t_pos_product WHERE id=?",
      product);
  raw.step(
      "SELECT b.component_id, COALESCE(p.name, ''), b.qty, b.group_id FROM t_pos_product_bundle b "
      "LEFT JOIN t_pos_product p ON p.id = b.component_id WHERE b.product_id=? "
      "ORDER BY b.group_id, b.component_id",
      product);
  raw.step(
      "SELECT component_product_id, qty_milli, loss_bp, sort FROM t_pos_bom_item "
      "WHERE parent_product_id=? ORDER BY sort, id",
      product);
}

enum class Sale { Cup, Basket };

const char* saleName(Sale s) { return s == Sale::Cup ? "one cup" : "basket of three lines"; }

// The request body of one sale.
Json saleItems(Sale s) {
  if (s == Sale::Cup) return Json::array({Json{{"productId", "1"}, {"qty", 1}}});
  return Json::array({Json{{"productId", std::to_string(kProduct)}, {"qty", 1}},
                      Json{{"productId", std::to_string(kBundle)}, {"qty", 1}},
                      Json{{"productId", std::to_string(kCoffee)}, {"qty", 2}}});
}

// What the server's checkout reads and writes for one sale: the pricing reads, then in one
// transaction the shift, the number, the rows, and the stock of every piece taken.
void rawCheckout(Raw& raw, Sale sale, const std::string& biz, const std::string& now, int n) {
  if (sale == Sale::Cup) {
    rawPrice(raw, kProduct);
  } else {
    for (int64_t p : {kProduct, kBundle, kCheese, kTart, kCoffee}) rawPrice(raw, p);
  }
  raw.exec("BEGIN IMMEDIATE");
  int64_t shift =
      raw.step("SELECT id FROM t_pos_shift WHERE status='open' ORDER BY id DESC LIMIT 1");
  int64_t count = raw.step("SELECT COUNT(*) FROM t_pos_order WHERE biz_date=?", biz);
  std::string no = orderNo(biz, count + 1);
  std::string idem = "raw-" + std::to_string(n) + "-" + now;
  if (sale == Sale::Cup) {
    writeSale(raw, no, biz, idem, now, shift, 0);
    raw.step("SELECT qty FROM t_pos_stock WHERE product_id=?", kProduct);
    raw.step("UPDATE t_pos_stock SET qty=qty-1, updated_at=? WHERE product_id=?", now, kProduct);
    raw.exec("COMMIT");
    return;
  }
  raw.step(
      "INSERT INTO t_pos_order(shop_id, order_no, biz_date, status, total_amount, "
      "discount_amount, payable_amount, cash_amount, change_amount, idem_key, print_status, "
      "created_at, held_at, round_off, member_discount, member_id, points_earned, operator, "
      "shift_id) VALUES(1, ?, ?, 'paid', 6200, 0, 6200, 6200, 0, ?, 0, ?, NULL, 0, 0, 0, 0, "
      "'店长', NULLIF(?, 0))",
      no, biz, idem, now, shift);
  int64_t id = raw.lastID();
  const char* item =
      "INSERT INTO t_pos_order_item(order_id, product_id, name, price, qty, amount, "
      "original_price, price_overridden, components, cost_minor) VALUES(?, ?, ?, ?, ?, ?, ?, 0, "
      "?, 0)";
  raw.step(item, id, std::string("1"), std::string("珍珠奶茶"), 1300, 1, 1300, 1300, std::string());
  raw.step(item, id, std::to_string(kBundle), std::string("下午茶套餐"), 2500, 1, 2500, 2500,
           std::string("[{\"componentId\":\"11\",\"name\":\"海盐芝士\",\"category\":\"甜品\","
                       "\"qty\":1},{\"componentId\":\"12\",\"name\":\"蛋挞\",\"category\":"
                       "\"甜品\",\"qty\":2}]"));
  raw.step(item, id, std::string("9"), std::string("美式咖啡"), 1200, 2, 2400, 1200, std::string());
  raw.step(
      "INSERT INTO t_pos_payment(order_id, method, amount, created_at, member_id) "
      "VALUES(?, 'cash', 6200, ?, 0)",
      id, now);
  // Pieces taken: the cup, the coffees and the meal's components; only the cup is tracked.
  const std::pair<int64_t, int64_t> pieces[] = {
      {kProduct, 1}, {kCoffee, 2}, {kCheese, 1}, {kTart, 2}};
  for (auto [product, qty] : pieces) {
    if (raw.step("SELECT COUNT(*) FROM t_pos_stock WHERE product_id=?", product) > 0) {
      raw.step("UPDATE t_pos_stock SET qty=qty-?, updated_at=? WHERE product_id=?", qty, now,
               product);
    }
  }
  for (auto [product, qty] : pieces) {
    raw.step(
        "INSERT INTO t_pos_stock_move(product_id, qty_delta, cost_minor, move_type, ref_type, "
        "ref_id, reason, operator, created_at) VALUES(?, ?, 0, 'sale', 'order', ?, '', '店长', ?)",
        product, -qty, no, now);
  }
  raw.exec("COMMIT");
}

Figures rawRun(const std::string& path, Sale sale, int orders) {
  Raw raw(path);
  int syncs0 = tillhop::testing::PowerCut::Syncs();
  int64_t written0 = tillhop::testing::PowerCut::Written();
  std::vector<double> lat;
  lat.reserve(orders);
  auto start = Steady::now();
  for (int i = 0; i < orders; ++i) {
    auto t0 = Steady::now();
    TimePoint now = std::chrono::system_clock::now();
    rawCheckout(raw, sale, tillhop::BizDate(now), localTimestamp(now), i);
    lat.push_back(std::chrono::duration<double, std::milli>(Steady::now() - t0).count());
  }
  double secs = std::chrono::duration<double>(Steady::now() - start).count();
  std::sort(lat.begin(), lat.end());
  double syncs = double(tillhop::testing::PowerCut::Syncs() - syncs0) / orders;
  double kib = double(tillhop::testing::PowerCut::Written() - written0) / 1024 / orders;
  return Figures{
      orders / secs, lat[lat.size() / 2], lat[lat.size() * 99 / 100], 0, syncs, kib, 0, 0};
}

// ---- preparing a database ---------------------------------------------------------------------

void removeDb(const std::string& path) {
  std::error_code ec;
  for (const char* ext : {"", "-wal", "-shm"}) fs::remove(path + ext, ec);
}

// Creates the schema through the server's own Open, tracks the product, adds the set meal, and
// writes `history`
// earlier paid orders (1,000 a business date, each with a line, a payment and a stock move).
void prepare(const std::string& path, int64_t history) {
  removeDb(path);
  {
    auto db = tillhop::store::Db::Open(path);
    if (!db) Die(db.error().text);
  }
  Raw raw(path);
  raw.exec(
      "INSERT OR REPLACE INTO t_pos_stock(product_id, qty, warn_qty, updated_at) "
      "VALUES(1, 1000000000, 0, datetime('now','localtime'))");
  raw.exec(
      "INSERT INTO t_pos_product(id, shop_id, name, category, price, cost, hot, active, sort, "
      "kind, created_at, updated_at) VALUES(" +
      std::to_string(kBundle) +
      ", 1, '下午茶套餐', '套餐', 2500, 0, 0, 1, 130, 'bundle', datetime('now','localtime'), "
      "datetime('now','localtime'))");
  raw.exec("INSERT INTO t_pos_product_bundle(product_id, component_id, qty, group_id) VALUES(" +
           std::to_string(kBundle) + ", " + std::to_string(kCheese) + ", 1, 0), (" +
           std::to_string(kBundle) + ", " + std::to_string(kTart) + ", 2, 0)");
  if (history == 0) return;
  auto t0 = Steady::now();
  TimePoint today = std::chrono::system_clock::now();
  raw.exec("BEGIN");
  for (int64_t i = 0; i < history; ++i) {
    int64_t day = history / 1000 - i / 1000;  // oldest first, ending yesterday
    TimePoint at = today - std::chrono::hours(24 * day) + std::chrono::seconds(i % 1000);
    std::string biz = tillhop::BizDate(at);
    std::string ts = localTimestamp(at);
    writeSale(raw, orderNo(biz, i % 1000 + 1), biz, "hist-" + std::to_string(i), ts, 0, 2);
  }
  raw.exec("COMMIT");
  raw.exec("PRAGMA wal_checkpoint(TRUNCATE)");
  std::printf("  generated %lld earlier orders in %.1f s\n", static_cast<long long>(history),
              std::chrono::duration<double>(Steady::now() - t0).count());
}

void copyDb(const std::string& from, const std::string& to) {
  removeDb(to);
  std::error_code ec;
  fs::copy_file(from, to, ec);
  if (ec) Die("copy " + from + ": " + ec.message());
}

// ---- over HTTP -------------------------------------------------------------------------------

std::string randomPin() {
  std::random_device rd;
  std::string pin;
  for (int i = 0; i < 8; ++i) pin += static_cast<char>('0' + rd() % 10);
  return pin;
}

// The median time of n GET /version one after another on one keep-alive connection.
double floorP50(int port, int n) {
  httplib::Client cli("127.0.0.1", port);
  cli.set_keep_alive(true);
  cli.set_tcp_nodelay(true);
  std::vector<double> lat;
  lat.reserve(n);
  for (int i = 0; i < n; ++i) {
    auto t0 = Steady::now();
    auto res = cli.Get("/version");
    lat.push_back(std::chrono::duration<double, std::milli>(Steady::now() - t0).count());
    if (!res || res->status != 200) Die("GET /version failed");
  }
  std::sort(lat.begin(), lat.end());
  return lat[lat.size() / 2];
}

Figures httpRun(const std::string& path, Sale sale, int clients, int orders) {
  tillhop::app::Config cfg;
  cfg.addr = "127.0.0.1:0";
  cfg.db = path;
  cfg.console = nullptr;
  cfg.no_backup = true;
  cfg.admin_pin = randomPin();
  auto app = tillhop::app::App::Start(cfg);
  if (!app) Die(app.error().text);
  int port = (*app)->Port();

  httplib::Client login("127.0.0.1", port);
  auto r =
      login.Post("/pos/v1/auth/login", Json{{"username", "admin"}, {"pin", cfg.admin_pin}}.dump(),
                 "application/json");
  if (!r || r->status != 200) Die("login failed");
  std::string auth = "Bearer " + Json::parse(r->body)["token"].get<std::string>();

  // The floor under one client's latency: a request that touches no database, on the same kind
  // of connection.
  double floor_p50 = clients == 1 ? floorP50(port, 1000) : 0;
  std::vector<std::vector<double>> lat(clients);
  std::atomic<int> failed{0};
  std::atomic<int> next{0};
  int syncs0 = tillhop::testing::PowerCut::Syncs();
  int64_t written0 = tillhop::testing::PowerCut::Written();
  uint64_t stmts0 = (*app)->db().StatementsRun();
  std::vector<std::thread> threads;
  auto start = Steady::now();
  for (int c = 0; c < clients; ++c) {
    threads.emplace_back([&, c] {
      httplib::Client cli("127.0.0.1", port);
      cli.set_keep_alive(true);
      cli.set_tcp_nodelay(true);
      httplib::Headers h{{"Authorization", auth}};
      while (true) {
        int n = next++;
        if (n >= orders) break;
        Json body{{"idempotencyKey", "bench-" + std::to_string(n) + "-" + cfg.admin_pin},
                  {"items", saleItems(sale)}};
        auto t0 = Steady::now();
        auto res = cli.Post("/pos/v1/orders", h, body.dump(), "application/json");
        lat[c].push_back(std::chrono::duration<double, std::milli>(Steady::now() - t0).count());
        if (!res || res->status != 201) ++failed;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  double secs = std::chrono::duration<double>(Steady::now() - start).count();
  std::vector<double> all;
  for (auto& v : lat) all.insert(all.end(), v.begin(), v.end());
  std::sort(all.begin(), all.end());
  // The receipts printed too: their bookkeeping belongs to the sales.
  for (int i = 0; i < 2000; ++i) {
    auto left = (*app)->db().QueryInt("SELECT COUNT(*) FROM t_pos_print_job WHERE status<>'done'");
    if (!left || *left == 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  Figures f{orders / secs, all[all.size() / 2], all[all.size() * 99 / 100], failed.load()};
  f.syncs = double(tillhop::testing::PowerCut::Syncs() - syncs0) / orders;
  f.written_kib = double(tillhop::testing::PowerCut::Written() - written0) / 1024 / orders;
  f.statements = double((*app)->db().StatementsRun() - stmts0) / orders;
  f.rss_mb = rssMB();
  f.floor_p50_ms = floor_p50;
  (*app)->RequestStop();
  (void)(*app)->Wait();
  return f;
}

void report(const char* what, const Figures& f) {
  std::printf(
      "    %-24s %9.0f orders/s   p50 %7.3f ms   p99 %7.3f ms   syncs/sale %.2f   "
      "written/sale %.1f KiB   statements/sale %.1f   RSS %.0f MiB%s\n",
      what, f.per_second, f.p50_ms, f.p99_ms, f.syncs, f.written_kib, f.statements, f.rss_mb,
      f.failed ? ("   FAILED " + std::to_string(f.failed)).c_str() : "");
}

void reportSpread(const char* what, const std::vector<double>& v, const char* unit) {
  tillhop::bench::Spread s = tillhop::bench::spread(v);
  std::printf("  %-34s min %9.3f   median %9.3f   max %9.3f %s\n", what, s.min, s.median, s.max,
              unit);
}

// One database the sales are timed on: a base file, copied afresh for every run.
struct Target {
  std::string name;
  int64_t history = 0;
  std::string base, http_db, raw_db;
};

Target target(const std::string& name, int64_t history, const Options& o) {
  Target t{name, history, (fs::path(o.dir) / ("base-" + name + ".db")).string(),
           (fs::path(o.dir) / ("http-" + name + ".db")).string(),
           (fs::path(o.dir) / ("raw-" + name + ".db")).string()};
  prepare(t.base, history);
  return t;
}

// One sale's figures on one database, pair after pair.
struct Series {
  std::vector<double> http_rate, raw_rate, ratio, http_p50, seq_p50, seq_p99, raw_p50, floors,
      seq_ratio;
};

// Pair k of `sale` on `t`: the HTTP runs (N clients, then one) and the raw run, on fresh copies;
// which side goes first alternates with k.
void runPair(const Target& t, Sale sale, const Options& o, int k, Series& s) {
  Figures http, seq, raw;
  auto runHTTP = [&] {
    copyDb(t.base, t.http_db);
    http = httpRun(t.http_db, sale, o.clients, o.orders);
    copyDb(t.base, t.http_db);
    seq = httpRun(t.http_db, sale, 1, o.sequential);
  };
  auto runRaw = [&] {
    copyDb(t.base, t.raw_db);
    raw = rawRun(t.raw_db, sale, o.orders);
  };
  if (k % 2 == 0) {
    runHTTP();
    runRaw();
  } else {
    runRaw();
    runHTTP();
  }
  std::printf("   %s, pair %d%s\n", t.name.c_str(), k + 1,
              k % 2 == 0 ? " (HTTP first)" : " (raw first)");
  report(("HTTP, " + std::to_string(o.clients) + " clients").c_str(), http);
  report("HTTP, 1 client in turn", seq);
  report("raw SQLite, one thread", raw);
  std::fflush(stdout);
  s.http_rate.push_back(http.per_second);
  s.raw_rate.push_back(raw.per_second);
  s.ratio.push_back(http.per_second / raw.per_second);
  s.http_p50.push_back(http.p50_ms);
  s.seq_p50.push_back(seq.p50_ms);
  s.seq_p99.push_back(seq.p99_ms);
  s.raw_p50.push_back(raw.p50_ms);
  s.floors.push_back(seq.floor_p50_ms);
  s.seq_ratio.push_back(seq.p50_ms / raw.p50_ms);
}

void summary(const Series& s, const Options& o) {
  reportSpread(("HTTP orders/s, " + std::to_string(o.clients) + " clients").c_str(), s.http_rate,
               "");
  reportSpread("raw orders/s", s.raw_rate, "");
  reportSpread("ratio HTTP / raw (per pair)", s.ratio, "");
  reportSpread(("HTTP p50, " + std::to_string(o.clients) + " clients (queueing)").c_str(),
               s.http_p50, "ms");
  reportSpread("HTTP p50, 1 client in turn", s.seq_p50, "ms");
  reportSpread("HTTP p99, 1 client in turn", s.seq_p99, "ms");
  reportSpread("raw p50, one thread", s.raw_p50, "ms");
  reportSpread("ratio 1 client p50 / raw p50", s.seq_ratio, "");
  reportSpread("GET /version p50, 1 client (floor)", s.floors, "ms");
}

// Times both sales on every database of `set`. The databases take turns pair by pair, so that a
// slow spell of the machine falls on each of them and the rate on a larger history over that on
// the first (flat with history) is taken from pairs run minutes, not a whole scenario, apart.
void scenarios(const std::vector<Target>& set, const Options& o) {
  for (Sale sale : {Sale::Cup, Sale::Basket}) {
    std::printf(" %s, %d clients, %d orders, %d pairs\n", saleName(sale), o.clients, o.orders,
                o.pairs);
    std::vector<Series> series(set.size());
    for (int k = 0; k < o.pairs; ++k) {
      for (size_t i = 0; i < set.size(); ++i) runPair(set[i], sale, o, k, series[i]);
    }
    for (size_t i = 0; i < set.size(); ++i) {
      std::printf("  %s (%lld earlier orders), %s\n", set[i].name.c_str(),
                  static_cast<long long>(set[i].history), saleName(sale));
      summary(series[i], o);
    }
    for (size_t i = 1; i < set.size(); ++i) {
      std::vector<double> http, raw;
      for (int k = 0; k < o.pairs; ++k) {
        http.push_back(series[i].http_rate[k] / series[0].http_rate[k]);
        raw.push_back(series[i].raw_rate[k] / series[0].raw_rate[k]);
      }
      std::string what = set[i].name + " / " + set[0].name;
      reportSpread(("HTTP orders/s " + what + " (per round)").c_str(), http, "");
      reportSpread(("raw orders/s " + what + " (per round)").c_str(), raw, "");
    }
    std::fflush(stdout);
  }
  for (const Target& t : set) {
    if (t.history == 0 || o.unindexed == 0) continue;
    std::string bare = (fs::path(o.dir) / ("bare-" + t.name + ".db")).string();
    copyDb(t.base, bare);
    {
      Raw r(bare);
      for (const char* idx :
           {"idx_order_biz_status", "idx_order_shift", "idx_order_held", "idx_order_no"}) {
        r.exec(std::string("DROP INDEX IF EXISTS ") + idx);
      }
    }
    report(("raw SQLite, no order index, " + t.name).c_str(), rawRun(bare, Sale::Cup, o.unindexed));
  }
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  tillhop::bench::program = "checkout_bench";
  // The server's own allocator settings; the raw side shares the process and has them too.
  tillhop::app::TuneAllocator();
  // Counts the flushes of every connection opened from here on.
  tillhop::testing::PowerCut::Install(tillhop::testing::PowerCut::Track::SyncsOnly);
  Options o;
  if (!parse(argc, argv, o)) {
    std::cerr << "usage: checkout_bench [--dir DIR] [--clients N] [--orders M] [--history H] "
                 "[--unindexed K] [--pairs P>=3] [--sequential S]\n";
    return 2;
  }
  bool own_dir = o.dir.empty();
  if (own_dir) {
    o.dir = (fs::temp_directory_path() / ("tillhop-bench-" + std::to_string(::getpid()))).string();
  }
  fs::create_directories(o.dir);
  std::printf("empty database\n");
  scenarios({target("empty", 0, o)}, o);
  if (!o.histories.empty()) {
    std::vector<Target> set;
    set.reserve(o.histories.size());
    for (int64_t h : o.histories) set.push_back(target("history-" + std::to_string(h), h, o));
    std::printf("history databases, taking turns\n");
    scenarios(set, o);
  }
  if (own_dir) {
    std::error_code ec;
    fs::remove_all(o.dir, ec);
  }
  return 0;
}

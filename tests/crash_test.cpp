// The real executable killed with SIGKILL at random moments while sixteen tills write: cash and
// stored-value sales, table open / add / checkout, refunds, top-ups and stock adjustments. Every
// write the server acknowledged is recorded; after the last restart the database must hold each
// of them and still add up (journals against balances, payments against payables, stock against
// its moves, tables against their held orders, no print job left in delivery).
//
// TILLHOP_CRASH_ROUNDS (default 8) and TILLHOP_CRASH_CLIENTS (default 16) make a longer run;
// bench/crash.sh runs it that way.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/process.h"
#include "support/test_server.h"

namespace tillhop::testing {
namespace {

using namespace std::chrono_literals;

constexpr const char* kPin = "246810";

int envInt(const char* name, int def) {
  const char* v = std::getenv(name);
  return v && *v ? std::atoi(v) : def;
}

// The server process over one data directory; each start takes a fresh free port and tries
// again when that port was taken meanwhile.
class Server {
 public:
  explicit Server(const std::string& dir) : dir_(dir) {}

  void Start() {
    for (int attempt = 0; attempt < 10; ++attempt) {
      int port = FreePort();
      proc_ = std::make_unique<Process>(
          TillhopBinary(),
          std::vector<std::string>{"-addr", "127.0.0.1:" + std::to_string(port), "-db", "pos.db",
                                   "-admin-pin", kPin, "-no-backup", "-no-open"},
          dir_, std::vector<std::string>{"TZ=Asia/Shanghai"});
      if (healthy(port)) {
        port_ = port;
        return;
      }
      if (proc_->Running()) FAIL() << "no health answer: " << proc_->Stderr();
    }
    FAIL() << "the server did not start: " << proc_->Stderr();
  }
  void Kill() {
    proc_->Signal(SIGKILL);
    EXPECT_EQ(proc_->Wait(), 128 + SIGKILL);
  }
  void Stop() {
    proc_->Signal(SIGTERM);
    EXPECT_EQ(proc_->Wait(), 0) << proc_->Stderr();
  }
  int port() const { return port_; }
  std::string Stderr() const { return proc_ ? proc_->Stderr() : ""; }

 private:
  // Health answered, or false once the process has ended (a port taken by someone else).
  bool healthy(int port) {
    httplib::Client cli("127.0.0.1", port);
    cli.set_connection_timeout(0, 200000);
    for (;;) {
      auto r = cli.Get("/pos/v1/health");
      if (r && r->status == 200) return true;
      if (!proc_->Running()) return false;
      std::this_thread::sleep_for(20ms);
    }
  }

  std::string dir_;
  std::unique_ptr<Process> proc_;
  int port_ = 0;
};

// Read-only SQL on the database file once the server has stopped.
class Sql {
 public:
  explicit Sql(const std::string& path) {
    if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
      ADD_FAILURE() << "open " << path << ": " << sqlite3_errmsg(db_);
    }
  }
  ~Sql() { sqlite3_close(db_); }
  // Every row of a query, each column as text ("" for NULL).
  std::vector<std::vector<std::string>> Rows(const std::string& sql,
                                             const std::vector<std::string>& args = {}) {
    std::vector<std::vector<std::string>> out;
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
      ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db_);
      return out;
    }
    for (size_t i = 0; i < args.size(); ++i) {
      sqlite3_bind_text(st, static_cast<int>(i + 1), args[i].c_str(), -1, SQLITE_TRANSIENT);
    }
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
      std::vector<std::string> row;
      for (int c = 0; c < sqlite3_column_count(st); ++c) {
        auto* t = sqlite3_column_text(st, c);
        row.emplace_back(t ? reinterpret_cast<const char*>(t) : "");
      }
      out.push_back(std::move(row));
    }
    if (rc != SQLITE_DONE) ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db_);
    sqlite3_finalize(st);
    return out;
  }
  std::string Text(const std::string& sql, const std::vector<std::string>& args = {}) {
    auto rows = Rows(sql, args);
    return rows.empty() || rows[0].empty() ? "" : rows[0][0];
  }
  int64_t Int(const std::string& sql, const std::vector<std::string>& args = {}) {
    return std::atoll(Text(sql, args).c_str());
  }

 private:
  sqlite3* db_ = nullptr;
};

// What the server acknowledged, gathered from every till.
struct Sale {
  std::string key, order_no;
  int64_t payable = 0;
  bool replayed = false;  // answered 200: an earlier attempt cut off by a kill had sold it
};
struct Refund {
  std::string order_no, reason;
  int64_t amount = 0;
};
struct Note {  // a top-up (member, note, minor) or a stock adjustment (product, reason, delta)
  int64_t id = 0;
  std::string text;
  int64_t amount = 0;
};
struct Acked {
  std::mutex mu;
  std::vector<Sale> sales;
  std::vector<Refund> refunds;
  std::vector<Note> topups, adjusts;
  std::map<std::string, int> table_lines;  // table order → lines acknowledged on it
  std::set<std::string> table_paid;
  int unanswered = 0;  // writes cut off by a kill (their outcome is unknown)
};

struct Shop {
  std::string token;
  std::vector<int64_t> products;  // the first two are tracked
  std::vector<int64_t> prices;
  std::vector<int64_t> members;
  std::vector<int64_t> tables;
};

// The server's current port while it is up; 0 while it is down.
std::atomic<int> live_port{0};

// The "id" of an answer (products carry it as text).
int64_t idOf(const HttpResult& r) {
  Json j = r.json();
  if (!j.is_object() || !j.contains("id")) return 0;
  const Json& id = j["id"];
  return id.is_string() ? std::stoll(id.get<std::string>()) : id.get<int64_t>();
}

Shop setUp(int port, int clients) {
  Shop s;
  Client c(port);
  HttpResult login = c.Post("/pos/v1/auth/login", Json{{"username", "admin"}, {"pin", kPin}});
  EXPECT_EQ(login.status, 200) << login.body;
  s.token = login.json().value("token", "");
  const std::vector<std::pair<std::string, int64_t>> goods = {
      {"奶茶", 1300}, {"蛋糕", 800}, {"矿泉水", 300}};
  for (const auto& [name, price] : goods) {
    HttpResult r =
        c.Post("/pos/v1/products", Json{{"name", name}, {"price", price / 100.0}}, s.token);
    EXPECT_EQ(r.status, 201) << r.body;
    s.products.push_back(idOf(r));
    s.prices.push_back(price);
  }
  for (int i = 0; i < 2; ++i) {
    HttpResult r = c.Put("/pos/v1/stock/" + std::to_string(s.products[i]),
                         Json{{"qty", 1000000}, {"warnQty", 0}}, s.token);
    EXPECT_EQ(r.status, 200) << r.body;
  }
  for (int i = 0; i < 4; ++i) {
    HttpResult r =
        c.Post("/pos/v1/members",
               Json{{"phone", "1390000000" + std::to_string(i)}, {"name", "会员"}}, s.token);
    EXPECT_EQ(r.status, 201) << r.body;
    s.members.push_back(idOf(r));
    HttpResult t = c.Post("/pos/v1/members/" + std::to_string(s.members.back()) + "/topup",
                          Json{{"amount", 100000}, {"note", "开卡"}}, s.token);
    EXPECT_EQ(t.status, 200) << t.body;
  }
  for (int i = 0; i < clients; ++i) {
    HttpResult r = c.Post("/pos/v1/tables", Json{{"name", "T" + std::to_string(i)}}, s.token);
    EXPECT_EQ(r.status, 201) << r.body;
    s.tables.push_back(idOf(r));
  }
  return s;
}

// One till: a fixed rotation of writes, each answer recorded; a write cut off by a kill is
// counted as unanswered (a sale is sent again with its key once the server is back).
class Till {
 public:
  Till(int n, const Shop& shop, Acked& acked)
      : n_(n), shop_(shop), acked_(acked), rng_(static_cast<unsigned>(n) * 7919u) {}

  void Run(const std::atomic<bool>& stop) {
    for (int step = 0; !stop; ++step) {
      if (!connect(stop)) return;
      switch (step % 6) {
        case 0:
          sale(false);
          break;
        case 1:
          sale(true);
          break;
        case 2:
          table();
          break;
        case 3:
          refund();
          break;
        case 4:
          topUp();
          break;
        case 5:
          adjust();
          break;
      }
    }
  }

 private:
  // A client on the live server; waits while it is down.
  bool connect(const std::atomic<bool>& stop) {
    while (live_port == 0) {
      if (stop) return false;
      std::this_thread::sleep_for(5ms);
    }
    if (!cli_ || port_ != live_port) {
      port_ = live_port;
      cli_ = std::make_unique<Client>(port_);
    }
    return true;
  }
  // Sends until the server answers; a connection lost to a kill returns nullopt unless `retry`.
  std::optional<HttpResult> post(const std::string& path, const Json& body, bool retry) {
    for (;;) {
      HttpResult r = cli_->Post(path, body, shop_.token);
      if (r.status > 0) return r;
      cli_.reset();
      {
        std::lock_guard lock(acked_.mu);
        ++acked_.unanswered;
      }
      if (!retry) return std::nullopt;
      std::atomic<bool> never{false};
      connect(never);
    }
  }
  void expectStatus(const HttpResult& r, int want, const std::string& what) {
    EXPECT_EQ(r.status, want) << what << ": " << r.body;
  }

  void sale(bool member) {
    size_t p = rng_() % shop_.products.size();
    int64_t qty = 1 + rng_() % 3;
    std::string key = "till" + std::to_string(n_) + "-" + std::to_string(++seq_);
    Json body{
        {"idempotencyKey", key},
        {"items",
         Json::array({Json{{"productId", std::to_string(shop_.products[p])}, {"qty", qty}}})}};
    if (member) {
      body["payments"] = Json::array({Json{{"method", "member"},
                                           {"amountMinor", shop_.prices[p] * qty},
                                           {"memberId", shop_.members[n_ % 4]}}});
    }
    // A sale is the write a till retries after a lost answer: the key makes it sell once.
    auto r = post("/pos/v1/orders", body, true);
    if (r->status != 200) expectStatus(*r, 201, "sale");
    if (r->status != 200 && r->status != 201) return;
    Json o = r->json();
    Sale s{key, o.value("orderNo", ""), o.value("payableMinor", int64_t{-1}), r->status == 200};
    EXPECT_EQ(s.payable, shop_.prices[p] * qty) << r->body;
    std::lock_guard lock(acked_.mu);
    acked_.sales.push_back(s);
    if (!member) refundable_.push_back(s);
  }

  void table() {
    std::string path = "/pos/v1/tables/" + std::to_string(shop_.tables[n_]);
    Json items =
        Json::array({Json{{"productId", std::to_string(shop_.products[rng_() % 3])}, {"qty", 1}}});
    if (table_order_.empty() && !table_unknown_) {
      auto r = post(path + "/open", Json{{"guests", 2}, {"items", items}}, false);
      if (!r) return void(table_unknown_ = true);
      expectStatus(*r, 200, "open");
      Json j = r->json();
      std::string no =
          j.contains("order") ? j["order"].value("orderNo", "") : j.value("orderNo", "");
      EXPECT_FALSE(no.empty()) << r->body;
      table_order_ = no;
      table_adds_ = 0;
      std::lock_guard lock(acked_.mu);
      acked_.table_lines[no] = 1;
    } else if (table_unknown_) {
      // A cut-off open, add or checkout: learn from the table where it stands.
      HttpResult r = cli_->Get("/pos/v1/tables", shop_.token);
      if (r.status != 200) return cli_.reset();
      for (const Json& t : r.json()) {
        if (t.value("id", int64_t{0}) != shop_.tables[n_]) continue;
        std::string status = t.value("status", "");
        table_order_ = status == "occupied" ? t.value("orderNo", "") : "";
        // A claimed table without its order is what a crash must never leave behind.
        EXPECT_FALSE(status == "occupied" && table_order_.empty()) << t.dump();
        table_unknown_ = status == "occupied" && table_order_.empty();
        if (table_unknown_) return;
      }
      table_adds_ = 0;
    } else if (table_adds_ < 2) {
      auto r = post(path + "/items", Json{{"items", items}}, false);
      if (!r) return void(table_unknown_ = true);
      expectStatus(*r, 200, "add");
      ++table_adds_;
      std::lock_guard lock(acked_.mu);
      ++acked_.table_lines[table_order_];
    } else {
      auto r = post(path + "/checkout", Json::object(), false);
      if (!r) return void(table_unknown_ = true);
      expectStatus(*r, 200, "checkout");
      std::lock_guard lock(acked_.mu);
      acked_.table_paid.insert(table_order_);
      table_order_.clear();
    }
  }

  void refund() {
    if (refundable_.empty()) return;
    Sale s = refundable_.back();
    refundable_.pop_back();
    std::string reason = "退" + std::to_string(n_) + "-" + std::to_string(++seq_);
    Json body{{"reason", reason}, {"mode", seq_ % 2 ? "cancel_unmade" : "waste_made"}};
    auto r = post("/pos/v1/orders/" + s.order_no + "/refund", body, false);
    if (!r) return;
    expectStatus(*r, 200, "refund " + s.order_no);
    std::lock_guard lock(acked_.mu);
    acked_.refunds.push_back({s.order_no, reason, s.payable});
  }

  void topUp() {
    int64_t member = shop_.members[rng_() % shop_.members.size()];
    std::string note = "充" + std::to_string(n_) + "-" + std::to_string(++seq_);
    int64_t yuan = 1 + rng_() % 50;
    auto r = post("/pos/v1/members/" + std::to_string(member) + "/topup",
                  Json{{"amount", yuan}, {"note", note}}, false);
    if (!r) return;
    expectStatus(*r, 200, "top-up");
    std::lock_guard lock(acked_.mu);
    acked_.topups.push_back({member, note, yuan * 100});
  }

  void adjust() {
    int64_t product = shop_.products[rng_() % 2];
    std::string reason = "调" + std::to_string(n_) + "-" + std::to_string(++seq_);
    int64_t delta = static_cast<int64_t>(rng_() % 9) - 4;
    if (delta == 0) delta = 5;
    auto r = post("/pos/v1/stock/" + std::to_string(product) + "/adjust",
                  Json{{"delta", delta}, {"reason", reason}}, false);
    if (!r) return;
    expectStatus(*r, 200, "adjust");
    std::lock_guard lock(acked_.mu);
    acked_.adjusts.push_back({product, reason, delta});
  }

  int n_;
  const Shop& shop_;
  Acked& acked_;
  std::mt19937 rng_;
  std::unique_ptr<Client> cli_;
  int port_ = 0;
  int seq_ = 0;
  std::vector<Sale> refundable_;
  std::string table_order_;
  int table_adds_ = 0;
  bool table_unknown_ = false;
};

TEST(Crash, AcknowledgedWritesSurviveKillNine) {
  const int rounds = envInt("TILLHOP_CRASH_ROUNDS", 8);
  const int clients = envInt("TILLHOP_CRASH_CLIENTS", 16);
  TempDir tmp;
  Server server(tmp.str());
  server.Start();
  ASSERT_FALSE(::testing::Test::HasFatalFailure());
  Shop shop = setUp(server.port(), clients);
  ASSERT_FALSE(::testing::Test::HasFailure());

  // The starting figures, read from the file with the server stopped.
  server.Stop();
  std::map<int64_t, int64_t> stock_start;
  int64_t audit_start = 0;
  {
    Sql sql(tmp.str("pos.db"));
    for (int i = 0; i < 2; ++i) {
      stock_start[shop.products[i]] = sql.Int("SELECT qty FROM t_pos_stock WHERE product_id=?",
                                              {std::to_string(shop.products[i])});
    }
    audit_start = sql.Int("SELECT COALESCE(MAX(id),0) FROM t_pos_audit");
  }
  server.Start();
  ASSERT_FALSE(::testing::Test::HasFatalFailure());
  live_port = server.port();

  Acked acked;
  std::atomic<bool> stop{false};
  std::vector<std::thread> tills;
  for (int i = 0; i < clients; ++i) {
    tills.emplace_back([&, i] { Till(i, shop, acked).Run(stop); });
  }
  std::mt19937 rng(std::random_device{}());
  size_t writes_before = 0;
  std::vector<double> restarts;  // ms from the kill to the first health answer
  for (int round = 0; round < rounds; ++round) {
    // Let some writes land (at least one more each round), then kill at a random moment.
    for (;;) {
      std::lock_guard lock(acked.mu);
      if (acked.sales.size() > writes_before) break;
      if (::testing::Test::HasFailure()) break;
      acked.mu.unlock();
      std::this_thread::sleep_for(10ms);
      acked.mu.lock();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300 + rng() % 2500));
    live_port = 0;
    auto killed = std::chrono::steady_clock::now();
    server.Kill();
    {
      std::lock_guard lock(acked.mu);
      writes_before = acked.sales.size();
    }
    server.Start();
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    restarts.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - killed)
            .count());
    live_port = server.port();
    if (::testing::Test::HasFailure()) break;
  }
  std::this_thread::sleep_for(300ms);
  stop = true;
  for (auto& t : tills) t.join();

  // Every acknowledged sale answers its key again with the same order.
  {
    Client c(server.port());
    for (const Sale& s : acked.sales) {
      HttpResult r = c.Post(
          "/pos/v1/orders",
          Json{{"idempotencyKey", s.key},
               {"items",
                Json::array({Json{{"productId", std::to_string(shop.products[2])}, {"qty", 1}}})}},
          shop.token);
      EXPECT_EQ(r.status, 200) << s.key << ": " << r.body;
      EXPECT_EQ(r.json().value("orderNo", ""), s.order_no) << s.key;
    }
  }
  // The print worker (printing to a file here) delivers every receipt the kills left queued
  // or in delivery; read from the file beside the running server.
  {
    Sql reader(tmp.str("pos.db"));
    int64_t undelivered = -1;
    for (int i = 0; i < 6000 && undelivered != 0; ++i) {
      undelivered = reader.Int("SELECT COUNT(*) FROM t_pos_print_job WHERE status<>'done'");
      if (undelivered != 0) std::this_thread::sleep_for(20ms);
    }
    EXPECT_EQ(undelivered, 0) << "receipts stranded in the queue";
  }
  server.Stop();

  Sql sql(tmp.str("pos.db"));
  EXPECT_EQ(sql.Text("PRAGMA integrity_check"), "ok");
  EXPECT_EQ(sql.Text("PRAGMA foreign_key_check"), "");

  for (const Sale& s : acked.sales) {
    auto rows =
        sql.Rows("SELECT payable_amount, idem_key FROM t_pos_order WHERE order_no=?", {s.order_no});
    ASSERT_EQ(rows.size(), 1u) << "acknowledged sale lost: " << s.order_no;
    EXPECT_EQ(rows[0][0], std::to_string(s.payable)) << s.order_no;
    EXPECT_EQ(rows[0][1], s.key) << s.order_no;
    // The receipt is queued before a first answer goes out. A sale whose first answer was cut
    // off may have lost its receipt with the process (the hook runs after the commit); it must
    // then not claim one.
    int64_t jobs = sql.Int("SELECT COUNT(*) FROM t_pos_print_job WHERE order_no=?", {s.order_no});
    if (s.replayed) {
      EXPECT_EQ(sql.Int("SELECT print_status FROM t_pos_order WHERE order_no=?", {s.order_no}),
                jobs ? 2 : 0)
          << s.order_no;
    } else {
      EXPECT_EQ(jobs, 1) << "acknowledged sale without its receipt: " << s.order_no;
    }
  }
  for (const Refund& r : acked.refunds) {
    EXPECT_EQ(
        sql.Int("SELECT COALESCE(SUM(amount),0) FROM t_pos_refund WHERE order_no=? AND reason=?",
                {r.order_no, r.reason}),
        r.amount)
        << "acknowledged refund lost: " << r.order_no;
  }
  for (const Note& t : acked.topups) {
    EXPECT_EQ(sql.Int("SELECT COUNT(*) FROM t_pos_member_txn WHERE member_id=? AND kind='topup' "
                      "AND note=? AND amount=?",
                      {std::to_string(t.id), t.text, std::to_string(t.amount)}),
              1)
        << "acknowledged top-up lost: " << t.text;
  }
  for (const Note& a : acked.adjusts) {
    EXPECT_EQ(sql.Int("SELECT COUNT(*) FROM t_pos_audit WHERE action='stock_adjust' AND "
                      "product_id=? AND detail LIKE '%' || ?",
                      {std::to_string(a.id), " " + a.text}),
              1)
        << "acknowledged adjustment lost: " << a.text;
  }
  for (const auto& [no, lines] : acked.table_lines) {
    EXPECT_GE(sql.Int("SELECT COUNT(*) FROM t_pos_order_item i JOIN t_pos_order o ON "
                      "o.id=i.order_id WHERE o.order_no=?",
                      {no}),
              lines)
        << "acknowledged table dishes lost: " << no;
  }
  for (const std::string& no : acked.table_paid) {
    EXPECT_EQ(sql.Text("SELECT status FROM t_pos_order WHERE order_no=?", {no}), "paid") << no;
  }

  // Balances and points are the sums of their journals.
  for (const auto& row : sql.Rows(
           "SELECT m.id, m.balance, m.points, "
           " (SELECT COALESCE(SUM(CASE WHEN kind IN ('topup','bonus','refund') THEN amount "
           "   WHEN kind='consume' THEN -amount ELSE 0 END),0) FROM t_pos_member_txn t "
           "   WHERE t.member_id=m.id), "
           " (SELECT COALESCE(SUM(CASE WHEN kind IN ('points_earn','points_refund') THEN amount "
           "   WHEN kind IN ('points_use','points_expire') THEN -amount ELSE 0 END),0) "
           "   FROM t_pos_member_txn t WHERE t.member_id=m.id) FROM t_pos_member m")) {
    EXPECT_EQ(row[1], row[3]) << "member " << row[0] << " balance against its journal";
    EXPECT_EQ(row[2], row[4]) << "member " << row[0] << " points against their journal";
  }
  // A paid order's payments are its payable; refunds stay within the payable and quantities.
  EXPECT_EQ(sql.Text("SELECT group_concat(o.order_no) FROM t_pos_order o WHERE o.status IN "
                     "('paid','refunded') AND o.payable_amount <> (SELECT COALESCE(SUM(amount),0) "
                     "FROM t_pos_payment p WHERE p.order_id=o.id)"),
            "");
  EXPECT_EQ(sql.Text("SELECT group_concat(o.order_no) FROM t_pos_order o WHERE o.refund_amount > "
                     "o.payable_amount OR o.refund_amount <> (SELECT COALESCE(SUM(amount),0) FROM "
                     "t_pos_refund r WHERE r.order_id=o.id)"),
            "");
  EXPECT_EQ(sql.Int("SELECT COUNT(*) FROM t_pos_order_item WHERE refunded_qty > qty OR "
                    "refunded_qty < 0"),
            0);
  // Stock is its start plus its moves and the adjustments written since.
  for (const auto& [product, start] : stock_start) {
    std::string id = std::to_string(product);
    int64_t moves =
        sql.Int("SELECT COALESCE(SUM(qty_delta),0) FROM t_pos_stock_move WHERE product_id=?", {id});
    int64_t adjusted = sql.Int(
        "SELECT COALESCE(SUM(CAST(substr(detail,1,instr(detail,' ')-1) AS INTEGER)),0) FROM "
        "t_pos_audit WHERE action='stock_adjust' AND product_id=? AND id>?",
        {id, std::to_string(audit_start)});
    EXPECT_EQ(sql.Int("SELECT qty FROM t_pos_stock WHERE product_id=?", {id}),
              start + moves + adjusted)
        << "product " << product;
  }
  // Tables and their held orders point at each other.
  EXPECT_EQ(sql.Text("SELECT group_concat(name) FROM t_pos_table t WHERE status='occupied' AND "
                     "NOT EXISTS (SELECT 1 FROM t_pos_order o WHERE o.order_no=t.order_no AND "
                     "o.status='held' AND o.table_name=t.name)"),
            "")
      << "occupied tables without their held order";
  EXPECT_EQ(sql.Text("SELECT group_concat(order_no) FROM t_pos_order o WHERE status='held' AND "
                     "NOT EXISTS (SELECT 1 FROM t_pos_table t WHERE t.order_no=o.order_no AND "
                     "t.status='occupied')"),
            "")
      << "held orders on no table";
  EXPECT_EQ(sql.Text("SELECT group_concat(name) FROM t_pos_table WHERE status='free' AND "
                     "order_no<>''"),
            "");
  // A receipt queued is a receipt delivered.
  EXPECT_EQ(sql.Text("SELECT group_concat(order_no) FROM t_pos_order WHERE print_status=1"), "");

  std::cout << "[ crash ] " << rounds << " kills, " << acked.sales.size() << " sales, "
            << acked.refunds.size() << " refunds, " << acked.topups.size() << " top-ups, "
            << acked.adjusts.size() << " adjustments, " << acked.table_lines.size()
            << " table orders acknowledged; " << acked.unanswered << " writes cut off\n";
  if (!restarts.empty()) {
    std::sort(restarts.begin(), restarts.end());
    std::cout << "[ crash ] kill to health answered, ms: min " << restarts.front() << " median "
              << restarts[restarts.size() / 2] << " max " << restarts.back() << "\n";
  }
  EXPECT_GT(acked.sales.size(), static_cast<size_t>(rounds));
}

}  // namespace
}  // namespace tillhop::testing

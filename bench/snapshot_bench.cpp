// Sale latency while a snapshot of a large database runs, against sales with no snapshot, in
// alternating rounds of one run: each sale is one write transaction on the shared handle (an
// order, two lines, a payment), as the server's checkout makes it, timed from asking for the
// connection to the commit, and beside each sale a SELECT 1, whose time is the wait for the
// connection alone (a sale's commit also waits for the disk, which a large copy keeps busy).
// The snapshot arm runs the service's snapshot (stepwise online
// backup, then its check on a connection of its own); --vacuum adds an arm with one
// VACUUM INTO on the handle, the way snapshots were taken before.
//   ./build-rel/bench/snapshot_bench [--mb 300] [--rounds 3] [--dir /tmp] [--vacuum]
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <thread>

#include "backup/backup.h"
#include "bench.h"
#include "store/db.h"

namespace fs = std::filesystem;
using namespace tillhop;
using Steady = std::chrono::steady_clock;

namespace {

int64_t seq = 0;

double saleMs(store::Db& db) {
  auto t0 = Steady::now();
  auto st = db.InTx([](store::Tx& tx) -> Status {
    ++seq;
    auto o = tx.Exec(
        "INSERT INTO t_pos_order(shop_id, order_no, biz_date, status, total_amount, "
        "discount_amount, payable_amount, cash_amount, change_amount, created_at) "
        "VALUES(1, ?, '20261220', 'paid', 2500, 0, 2500, 3000, 500, '2026-12-20 10:00:00')",
        std::string("B").append(std::to_string(seq)));
    if (!o) return Fail(o.error());
    for (int i = 0; i < 2; ++i) {
      auto r = tx.Exec(
          "INSERT INTO t_pos_order_item(order_id, product_id, name, price, qty, amount) "
          "VALUES(?, '1', '奶茶', 1250, 1, 1250)",
          o->last_insert_id);
      if (!r) return Fail(r.error());
    }
    auto p = tx.Exec(
        "INSERT INTO t_pos_payment(order_id, method, amount, created_at) "
        "VALUES(?, 'cash', 2500, '2026-12-20 10:00:00')",
        o->last_insert_id);
    if (!p) return Fail(p.error());
    return {};
  });
  if (!st) bench::Die("sale: " + st.error().text);
  return std::chrono::duration<double, std::milli>(Steady::now() - t0).count();
}

// A statement that only needs the connection (what health answers with): its time is the
// wait for the connection, apart from the disk flush a sale's commit also waits for.
double pingMs(store::Db& db) {
  auto t0 = Steady::now();
  if (!db.QueryInt("SELECT 1")) bench::Die("ping");
  return std::chrono::duration<double, std::milli>(Steady::now() - t0).count();
}

struct Samples {
  std::vector<double> sale, ping;
  void add(const Samples& o) {
    sale.insert(sale.end(), o.sale.begin(), o.sale.end());
    ping.insert(ping.end(), o.ping.begin(), o.ping.end());
  }
};

// A ping and a sale every 5 ms while `busy` says the other work runs (at least `min_sales`).
Samples salesWhile(store::Db& db, const std::atomic<bool>& busy, int min_sales) {
  Samples out;
  while (busy || static_cast<int>(out.sale.size()) < min_sales) {
    out.ping.push_back(pingMs(db));
    out.sale.push_back(saleMs(db));
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (!busy && static_cast<int>(out.sale.size()) >= min_sales) break;
  }
  return out;
}

void print(const char* arm, const std::vector<double>& v) {
  bench::Spread s = bench::spread(v);
  std::printf("%-22s n=%4zu  min %7.2f ms  median %7.2f ms  max %8.2f ms\n", arm, s.n, s.min,
              s.median, s.max);
}

}  // namespace

int main(int argc, char** argv) {
  bench::program = "snapshot_bench";
  int mb = 300, rounds = 3;
  bool vacuum = false;
  std::string base = fs::temp_directory_path().string();
  bench::ArgReader args(argc, argv);
  while (args.Next()) {
    if (args.Flag() == "--mb")
      mb = std::stoi(args.Value());
    else if (args.Flag() == "--rounds")
      rounds = std::stoi(args.Value());
    else if (args.Flag() == "--dir")
      base = args.Value();
    else if (args.Flag() == "--vacuum")
      vacuum = true;
    else
      bench::Die("unknown flag " + args.Flag());
  }
  fs::path dir = fs::path(base) / ("snapshot-bench-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  auto opened = store::Db::Open((dir / "pos.db").string());
  if (!opened) bench::Die(opened.error().text);
  store::Db& db = **opened;
  std::cout << "filling " << mb << " MB…\n";
  if (!db.Exec("CREATE TABLE ballast(b BLOB)")) bench::Die("ballast");
  if (!db.Exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?) "
               "INSERT INTO ballast SELECT randomblob(4000) FROM n",
               mb * 256)) {
    bench::Die("ballast");
  }
  (void)db.ExecScript("PRAGMA wal_checkpoint(TRUNCATE)");
  std::cout << "database " << fs::file_size(dir / "pos.db") / (1 << 20) << " MB\n";

  backup::Service svc(db, (dir / "backups").string(), 2, SystemClock(), Logger::Discard());
  Samples base_ms, snap_ms, vacuum_ms;
  std::vector<double> snap_total, snap_check;
  for (int r = 0; r < rounds; ++r) {
    std::atomic<bool> none{false};
    auto b = salesWhile(db, none, 200);
    base_ms.add(b);

    std::atomic<bool> busy{true};
    auto t0 = Steady::now();
    std::thread snap([&] {
      auto p = svc.RunOnce();
      if (!p) bench::Die("snapshot: " + p.error().text);
      busy = false;
    });
    auto s = salesWhile(db, busy, 1);
    snap.join();
    snap_total.push_back(std::chrono::duration<double, std::milli>(Steady::now() - t0).count());
    snap_check.push_back(static_cast<double>(svc.List()->front().check_ms));
    snap_ms.add(s);

    if (vacuum) {
      std::atomic<bool> vbusy{true};
      std::thread v([&] {
        fs::remove(dir / "vacuum.db");
        if (!db.Exec("VACUUM INTO ?", (dir / "vacuum.db").string())) bench::Die("vacuum");
        vbusy = false;
      });
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      auto vs = salesWhile(db, vbusy, 1);
      v.join();
      vacuum_ms.add(vs);
    }
    std::cout << "round " << r + 1 << " done\n";
  }
  std::cout << "\nsale latency (" << rounds << " alternating rounds)\n";
  print("no snapshot", base_ms.sale);
  print("during snapshot", snap_ms.sale);
  if (vacuum) print("during VACUUM INTO", vacuum_ms.sale);
  std::cout << "\nSELECT 1 latency (the wait for the connection)\n";
  print("no snapshot", base_ms.ping);
  print("during snapshot", snap_ms.ping);
  if (vacuum) print("during VACUUM INTO", vacuum_ms.ping);
  std::cout << "\n";
  print("snapshot total", snap_total);
  print("  of which the check", snap_check);
  fs::remove_all(dir);
  return 0;
}

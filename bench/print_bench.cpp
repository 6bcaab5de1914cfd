// Print worker timings the tests only bound loosely: how long a backlog of kitchen jobs takes to
// drain, how soon an idle worker takes a new job (it looks again every 300 ms tick), and how
// soon an idle worker stops.
//
//   print_bench [--jobs N] [--rounds N]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "print/print.h"
#include "print/printers.h"
#include "store/db.h"
#include "util/log.h"
#include "util/stop.h"

namespace {

namespace fs = std::filesystem;
using namespace tillhop;
using Steady = std::chrono::steady_clock;

double msSince(Steady::time_point t0) {
  return std::chrono::duration<double, std::milli>(Steady::now() - t0).count();
}

int64_t doneJobs(store::Db& db) {
  return db.QueryInt("SELECT COUNT(*) FROM t_pos_print_job WHERE status = 'done'").value_or(-1);
}

// Waits (polling every millisecond) until `n` jobs are done; false after 60 s.
bool waitDone(store::Db& db, int64_t n) {
  auto end = Steady::now() + std::chrono::seconds(60);
  while (Steady::now() < end) {
    if (doneJobs(db) >= n) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  int jobs = 30, rounds = 5;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string a = argv[i];
    if (a == "--jobs") jobs = std::atoi(argv[i + 1]);
    if (a == "--rounds") rounds = std::atoi(argv[i + 1]);
  }
  fs::path dir = fs::temp_directory_path() / ("print_bench-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::vector<double> drain, pickup, stop;
  for (int r = 0; r < rounds; ++r) {
    fs::path db_path = dir / ("pos" + std::to_string(r) + ".db");
    auto db = store::Db::Open(db_path.string());
    if (!db) {
      std::fprintf(stderr, "print_bench: %s\n", db.error().text.c_str());
      return 1;
    }
    auto file = std::make_shared<print::FilePrinter>((dir / "print.bin").string());
    print::Service svc(**db, file, Logger::Discard());
    for (int i = 0; i < jobs; ++i) {
      (void)svc.EnqueueKitchen("L1", "", "x", "k" + std::to_string(r) + "-" + std::to_string(i));
    }
    StopSignal signal;
    auto t0 = Steady::now();
    std::thread worker([&] { svc.Run(signal); });
    if (!waitDone(**db, jobs)) std::fprintf(stderr, "print_bench: backlog not drained\n");
    drain.push_back(msSince(t0));

    std::this_thread::sleep_for(std::chrono::milliseconds(450));  // idle, between two ticks
    t0 = Steady::now();
    (void)svc.EnqueueKitchen("L1", "", "late", "late" + std::to_string(r));
    if (!waitDone(**db, jobs + 1)) std::fprintf(stderr, "print_bench: late job not taken\n");
    pickup.push_back(msSince(t0));

    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    t0 = Steady::now();
    signal.Fire();
    worker.join();
    stop.push_back(msSince(t0));
  }
  std::printf("backlog of %d jobs drained: median %.1f ms (one job per tick would be %d ms)\n",
              jobs, median(drain), jobs * 300);
  std::printf("idle worker takes a new job: median %.1f ms (the tick is 300 ms)\n", median(pickup));
  std::printf("idle worker stops: median %.1f ms\n", median(stop));
  std::error_code ec;
  fs::remove_all(dir, ec);
  return 0;
}

// Receipt latency: rings up sales one after another against the real server whose default
// printer is a network printer on loopback, and prints the median and p99 of the time from the
// checkout's answer reaching the till to the receipt's first byte reaching the printer. A
// negative figure means the printer had the first byte before the till had its answer.
//
//   receipt_bench [--dir DIR] [--sales N]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "bench_server.h"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using Steady = std::chrono::steady_clock;
constexpr const char* kTool = "receipt_bench";

// A printer on 127.0.0.1: accepts each connection, notes when its first byte arrives and reads
// it to the end.
class Listener {
 public:
  Listener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(fd_, 64) != 0) {
      tillhop::bench::Die(kTool, "listener");
    }
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { loop(); });
  }
  ~Listener() {
    stop_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
  }
  int port() const { return port_; }
  // Waits for the first byte of the n-th connection (0-based); its arrival time.
  bool FirstByte(size_t n, Steady::time_point& at) {
    std::unique_lock lock(mu_);
    bool ok = cv_.wait_for(lock, std::chrono::seconds(10), [&] { return firsts_.size() > n; });
    if (ok) at = firsts_[n];
    return ok;
  }

 private:
  void loop() {
    while (!stop_) {
      int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      char buf[4096];
      bool first = true;
      for (;;) {
        ssize_t n = ::read(c, buf, sizeof buf);
        if (n <= 0) break;
        if (first) {
          first = false;
          std::lock_guard lock(mu_);
          firsts_.push_back(Steady::now());
          cv_.notify_all();
        }
      }
      ::close(c);
    }
  }

  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Steady::time_point> firsts_;
  std::thread thread_;
};

double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  size_t i = static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
  return v[std::min(i, v.size() - 1)];
}

}  // namespace

int main(int argc, char** argv) {
  std::string dir;
  int sales = 100;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string k = argv[i];
    if (k == "--dir")
      dir = argv[i + 1];
    else if (k == "--sales")
      sales = std::max(1, std::atoi(argv[i + 1]));
  }
  bool own_dir = dir.empty();
  if (own_dir)
    dir = (fs::temp_directory_path() / ("receipt_bench." + std::to_string(getpid()))).string();
  fs::create_directories(dir);

  Listener printer;
  std::vector<double> ms;
  {
    tillhop::bench::BenchServer srv(kTool, (fs::path(dir) / "pos.db").string(),
                                    "tcp://127.0.0.1:" + std::to_string(printer.port()));
    auto cli = srv.client();
    for (int n = 0; n < sales; ++n) {
      Json body{{"idempotencyKey", "receipt-bench-" + std::to_string(n)},
                {"items", Json::array({Json{{"productId", "1"}, {"qty", 1}}})}};
      auto r = cli->Post("/pos/v1/orders", srv.auth(), body.dump(), "application/json");
      Steady::time_point answered = Steady::now();
      if (!r || r->status != 201) {
        tillhop::bench::Die(kTool,
                            "sale " + std::to_string(n) + ": " + (r ? r->body : "no answer"));
      }
      Steady::time_point first;
      if (!printer.FirstByte(static_cast<size_t>(n), first)) {
        tillhop::bench::Die(kTool, "receipt " + std::to_string(n) + " never reached the printer");
      }
      ms.push_back(std::chrono::duration<double, std::milli>(first - answered).count());
    }
  }
  std::printf("receipts %d  answer-to-first-byte  median %.2f ms  p99 %.2f ms  max %.2f ms\n",
              sales, percentile(ms, 0.5), percentile(ms, 0.99),
              *std::max_element(ms.begin(), ms.end()));
  if (own_dir) fs::remove_all(dir);
  return 0;
}

// Large catalogue: builds a catalogue of N products through the CSV import route of a real
// tillhop process and prints
//  - the import time, and the latency of health requests sent one after another during it (and
//    again for a second file of as many rows, imported after the searches);
//  - the latency of listing every product (one client, sequential), without and with gzip;
//  - the latency of keyword searches (an exact barcode, a Chinese word, a code fragment);
//  - the resident memory of the server idle, at the end of a load of C clients listing every
//    product for S seconds, and again after the load has ended (--gzip-load: the clients ask for
//    gzip, as browsers do).
//
//   catalog_bench --bin PATH [--bin PATH ...] [--products N] [--clients C] [--seconds S]
//                 [--rounds R] [--dir DIR] [--gzip-load]
//
// Every --bin is a server executable (say the build before a change and the build after it); the
// rounds visit them in turn, so machine drift falls on all of them alike, and the summary gives
// the median of the rounds per executable.
#include <arpa/inet.h>
#include <fcntl.h>
#include <httplib.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench.h"

namespace {

using tillhop::bench::Spread;
using tillhop::bench::spread;

namespace fs = std::filesystem;
using Json = nlohmann::json;
using Steady = std::chrono::steady_clock;

struct Options {
  std::vector<std::string> bins;
  std::string dir;
  int products = 20000;
  int clients = 16;
  int seconds = 10;
  int rounds = 3;
  bool gzip_load = false;
};

using tillhop::bench::Die;

bool parse(int argc, char** argv, Options& o) {
  tillhop::bench::ArgReader args(argc, argv);
  while (args.Next()) {
    const std::string& a = args.Flag();
    auto value = [&] { return args.Value(); };
    if (a == "--bin") {
      o.bins.push_back(fs::absolute(value()).string());
    } else if (a == "--dir") {
      o.dir = value();
    } else if (a == "--products") {
      o.products = std::stoi(value());
    } else if (a == "--clients") {
      o.clients = std::stoi(value());
    } else if (a == "--seconds") {
      o.seconds = std::stoi(value());
    } else if (a == "--rounds") {
      o.rounds = std::stoi(value());
    } else if (a == "--gzip-load") {
      o.gzip_load = true;
    } else {
      return false;
    }
  }
  return !o.bins.empty() && o.products > 0 && o.clients > 0 && o.seconds > 0 && o.rounds > 0;
}

double msSince(Steady::time_point t0) {
  return std::chrono::duration<double, std::milli>(Steady::now() - t0).count();
}

double median(std::vector<double> v) { return spread(std::move(v)).median; }

// ---- the server process -----------------------------------------------------------------------

// A port free at the moment of the call; the start is retried on another when it is taken.
int freePort() {
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    Die("no free port");
  }
  int port = ntohs(a.sin_port);
  ::close(s);
  return port;
}

class Server {
 public:
  Server(const std::string& bin, const std::string& dir) {
    pin_ = std::to_string(10000000 + std::random_device{}() % 90000000);
    for (int attempt = 0; attempt < 5 && pid_ < 0; ++attempt) start(bin, dir);
    if (pid_ < 0) Die("the server did not start: " + bin);
  }
  ~Server() {
    if (pid_ < 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  int port() const { return port_; }
  const std::string& pin() const { return pin_; }

  // Resident set size in KiB, from /proc.
  long rssKiB() const {
    std::ifstream in("/proc/" + std::to_string(pid_) + "/status");
    std::string line;
    while (std::getline(in, line)) {
      if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
    }
    return -1;
  }

 private:
  void start(const std::string& bin, const std::string& dir) {
    int port = freePort();
    std::string addr = "127.0.0.1:" + std::to_string(port);
    std::string db = (fs::path(dir) / "pos.db").string();
    std::string log = (fs::path(dir) / "server.out").string();
    pid_t pid = ::fork();
    if (pid < 0) Die("fork");
    if (pid == 0) {
      int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
      if (fd >= 0) {
        ::dup2(fd, 1);
        ::dup2(fd, 2);
      }
      ::setenv("TILLHOP_ADMIN_PIN", pin_.c_str(), 1);
      ::execl(bin.c_str(), bin.c_str(), "-addr", addr.c_str(), "-db", db.c_str(), "-no-backup",
              "-no-open", "-no-tray", static_cast<char*>(nullptr));
      std::_Exit(127);
    }
    httplib::Client cli("127.0.0.1", port);
    cli.set_connection_timeout(0, 200000);
    for (auto t0 = Steady::now(); msSince(t0) < 15000;) {
      int status = 0;
      if (::waitpid(pid, &status, WNOHANG) == pid) return;  // it ended (port taken?): retry
      if (auto r = cli.Get("/pos/v1/health"); r && r->status == 200) {
        pid_ = pid;
        port_ = port;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }

  pid_t pid_ = -1;
  int port_ = 0;
  std::string pin_;
};

// ---- the catalogue ----------------------------------------------------------------------------

const std::vector<std::string> kWords = {"奶茶", "咖啡",   "面包",   "蛋糕",  "矿泉水", "可乐",
                                         "薯片", "饼干",   "巧克力", "牛奶",  "酸奶",   "果汁",
                                         "啤酒", "方便面", "火腿肠", "口香糖"};

std::string barcodeOf(int i) {
  char b[32];
  std::snprintf(b, sizeof b, "69%011d", i);
  return b;
}

// A convenience store's list: a brand-like word pair, a size, a code; a barcode on each row.
std::string catalogueCSV(int n, int first = 0) {
  std::mt19937 rng(12);
  std::string out = "名称,条码,类目,售价,成本,热销\n";
  for (int i = first; i < first + n; ++i) {
    const std::string& a = kWords[rng() % kWords.size()];
    const std::string& b = kWords[rng() % kWords.size()];
    int price = 100 + static_cast<int>(rng() % 9900);
    int cost = static_cast<int>(rng() % price);
    out += a + b + " " + std::to_string(100 + rng() % 900) + "g SKU" + std::to_string(i) + "," +
           barcodeOf(i) + "," + b + "," + std::to_string(price / 100) + "." +
           std::to_string(price % 100 / 10) + std::to_string(price % 10) + "," +
           std::to_string(cost / 100) + "." + std::to_string(cost % 100) + "," +
           (i % 17 == 0 ? "是" : "否") + "\n";
  }
  return out;
}

// ---- one round on one executable --------------------------------------------------------------

struct Round {
  double import_ms = 0;
  Spread health_ms;  // health requests sent during the import
  int imported = 0;
  size_t list_bytes = 0;
  Spread list_ms;       // without compression: the catalogue's own cost
  Spread list_gzip_ms;  // what a browser asks for
  std::map<std::string, Spread> search_ms;
  long rss_idle = 0, rss_load_end = 0, rss_after = 0;
  // A second file of as many rows, once searches have run (the name index, where there is one,
  // is then kept up to date by every insert).
  double import2_ms = 0;
  Spread health2_ms;
  double load_per_second = 0;
  int load_failed = 0;
};

std::string login(int port, const std::string& pin) {
  httplib::Client cli("127.0.0.1", port);
  auto r = cli.Post("/pos/v1/auth/login", Json{{"username", "admin"}, {"pin", pin}}.dump(),
                    "application/json");
  if (!r || r->status != 200) Die("login failed");
  return "Bearer " + Json::parse(r->body)["token"].get<std::string>();
}

Round runRound(const std::string& bin, const std::string& dir, const Options& o,
               const std::string& csv) {
  fs::remove_all(dir);
  fs::create_directories(dir);
  Round out;
  Server srv(bin, dir);
  int port = srv.port();
  std::string token = login(port, srv.pin());
  httplib::Headers auth{{"Authorization", token}, {"Accept-Encoding", "identity"}};
  httplib::Headers auth_gzip{{"Authorization", token}, {"Accept-Encoding", "gzip"}};

  // An import, with health requests one after another until it has answered.
  auto importTimed = [&](const std::string& file, double& ms, Spread& health_ms) {
    std::atomic<bool> importing{true};
    std::vector<double> health;
    std::thread prober([&] {
      httplib::Client cli("127.0.0.1", port);
      cli.set_keep_alive(true);
      cli.set_read_timeout(300, 0);
      while (importing) {
        auto t0 = Steady::now();
        auto r = cli.Get("/pos/v1/health");
        if (!r || r->status != 200) Die("health failed during the import");
        health.push_back(msSince(t0));  // sent during the import, however late it answered
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    });
    httplib::Client cli("127.0.0.1", port);
    cli.set_read_timeout(600, 0);
    auto t0 = Steady::now();
    auto r = cli.Post("/pos/v1/products/import", auth, file, "text/csv; charset=utf-8");
    ms = msSince(t0);
    importing = false;
    prober.join();
    if (!r || r->status != 200) Die("import failed: " + (r ? r->body : std::string("no answer")));
    health_ms = spread(health);
    return Json::parse(r->body)["imported"].get<int>();
  };
  out.imported = importTimed(csv, out.import_ms, out.health_ms);

  httplib::Client cli("127.0.0.1", port);
  cli.set_keep_alive(true);
  cli.set_read_timeout(60, 0);
  auto timed = [&](const std::string& path, int times, size_t* bytes = nullptr,
                   const httplib::Headers* headers = nullptr) {
    std::vector<double> v;
    for (int i = 0; i < times; ++i) {
      auto t0 = Steady::now();
      auto r = cli.Get(path, headers ? *headers : auth);
      double ms = msSince(t0);
      if (!r || r->status != 200) Die("GET " + path + " failed");
      if (bytes) *bytes = r->body.size();
      v.push_back(ms);
    }
    return spread(v);
  };
  timed("/pos/v1/products", 3);  // warm the page cache
  out.list_ms = timed("/pos/v1/products", 30, &out.list_bytes);
  out.list_gzip_ms = timed("/pos/v1/products", 10, nullptr, &auth_gzip);
  const std::vector<std::pair<std::string, std::string>> searches = {
      {"barcode", barcodeOf(o.products / 2)},
      {"word 奶茶", httplib::detail::encode_query_param("奶茶")},
      {"code SKU1234", "SKU1234"},
  };
  for (const auto& [name, kw] : searches) {
    out.search_ms[name] = timed("/pos/v1/products?keyword=" + kw, 200);
  }

  // The load: C clients listing every product for S seconds.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  out.rss_idle = srv.rssKiB();
  std::atomic<bool> loading{true};
  std::atomic<int> answers{0}, failed{0};
  std::vector<std::thread> clients;
  auto t0 = Steady::now();
  for (int c = 0; c < o.clients; ++c) {
    clients.emplace_back([&] {
      httplib::Client lc("127.0.0.1", port);
      lc.set_keep_alive(true);
      lc.set_read_timeout(30, 0);
      while (loading) {
        auto r = lc.Get("/pos/v1/products", o.gzip_load ? auth_gzip : auth);
        if (r && r->status == 200) {
          ++answers;
        } else {
          ++failed;
        }
      }
    });
  }
  std::this_thread::sleep_for(std::chrono::seconds(o.seconds));
  out.rss_load_end = srv.rssKiB();
  loading = false;
  for (std::thread& t : clients) t.join();
  out.load_per_second = answers / std::chrono::duration<double>(Steady::now() - t0).count();
  out.load_failed = failed;
  std::this_thread::sleep_for(std::chrono::seconds(1));
  out.rss_after = srv.rssKiB();
  importTimed(catalogueCSV(o.products, o.products), out.import2_ms, out.health2_ms);
  return out;
}

void printRound(const Round& r) {
  auto sp = [](const Spread& s) {
    char b[96];
    std::snprintf(b, sizeof b, "min %8.3f  median %8.3f  max %8.3f ms", s.min, s.median, s.max);
    return std::string(b);
  };
  std::printf("    import %d rows        %9.1f ms\n", r.imported, r.import_ms);
  std::printf("    health during import  %s  (%zu requests)\n", sp(r.health_ms).c_str(),
              r.health_ms.n);
  std::printf("    list (%zu bytes)  %s\n", r.list_bytes, sp(r.list_ms).c_str());
  std::printf("    list, gzip            %s\n", sp(r.list_gzip_ms).c_str());
  for (const auto& [name, s] : r.search_ms) {
    std::printf("    search %-14s %s\n", name.c_str(), sp(s).c_str());
  }
  std::printf("    list load             %9.1f answers/s%s\n", r.load_per_second,
              r.load_failed ? ("   FAILED " + std::to_string(r.load_failed)).c_str() : "");
  std::printf("    second import         %9.1f ms   health during it max %.1f ms\n", r.import2_ms,
              r.health2_ms.max);
  std::printf("    RSS idle %6ld MiB   end of load %6ld MiB   1 s after %6ld MiB\n",
              r.rss_idle / 1024, r.rss_load_end / 1024, r.rss_after / 1024);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  tillhop::bench::program = "catalog_bench";
  Options o;
  if (!parse(argc, argv, o)) {
    std::cerr << "usage: catalog_bench --bin PATH [--bin PATH ...] [--products N] [--clients C] "
                 "[--seconds S] [--rounds R] [--dir DIR] [--gzip-load]\n";
    return 2;
  }
  ::signal(SIGPIPE, SIG_IGN);
  bool own_dir = o.dir.empty();
  if (own_dir) {
    o.dir =
        (fs::temp_directory_path() / ("tillhop-catalog-" + std::to_string(::getpid()))).string();
  }
  std::string csv = catalogueCSV(o.products);
  std::printf("catalogue of %d products (CSV %zu bytes), %d list clients%s for %d s, %d rounds\n",
              o.products, csv.size(), o.clients, o.gzip_load ? " asking for gzip" : "", o.seconds,
              o.rounds);
  std::vector<std::vector<Round>> rounds(o.bins.size());
  for (int k = 0; k < o.rounds; ++k) {
    for (size_t b = 0; b < o.bins.size(); ++b) {
      // Alternate the order from round to round as well.
      size_t i = k % 2 == 0 ? b : o.bins.size() - 1 - b;
      std::printf("round %d, %s\n", k + 1, o.bins[i].c_str());
      rounds[i].push_back(runRound(o.bins[i], (fs::path(o.dir) / "data").string(), o, csv));
      printRound(rounds[i].back());
    }
  }
  std::printf("\nmedians over %d rounds\n", o.rounds);
  for (size_t i = 0; i < o.bins.size(); ++i) {
    auto med = [&](auto field) {
      std::vector<double> v;
      for (const Round& r : rounds[i]) v.push_back(field(r));
      return median(v);
    };
    std::printf("  %s\n", o.bins[i].c_str());
    std::printf(
        "    import %.1f ms, health during import max %.1f ms, list median %.2f ms (gzip %.2f "
        "ms)\n",
        med([](const Round& r) { return r.import_ms; }),
        med([](const Round& r) { return r.health_ms.max; }),
        med([](const Round& r) { return r.list_ms.median; }),
        med([](const Round& r) { return r.list_gzip_ms.median; }));
    std::printf("    second import (after searches) %.1f ms, health during it max %.1f ms\n",
                med([](const Round& r) { return r.import2_ms; }),
                med([](const Round& r) { return r.health2_ms.max; }));
    for (const auto& [name, s] : rounds[i].front().search_ms) {
      std::string key = name;
      std::printf("    search %s median %.3f ms\n", key.c_str(),
                  med([&](const Round& r) { return r.search_ms.at(key).median; }));
    }
    std::printf(
        "    load %.1f answers/s, RSS idle %.0f MiB, end of load %.0f MiB, after %.0f MiB\n",
        med([](const Round& r) { return r.load_per_second; }),
        med([](const Round& r) { return r.rss_idle / 1024.0; }),
        med([](const Round& r) { return r.rss_load_end / 1024.0; }),
        med([](const Round& r) { return r.rss_after / 1024.0; }));
  }
  if (own_dir) {
    std::error_code ec;
    fs::remove_all(o.dir, ec);
  }
  return 0;
}

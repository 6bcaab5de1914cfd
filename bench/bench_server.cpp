/*
 * Runs the server inside the bench process and measures request latency against it. The
 * constructor starts the app, learns its port, logs in and keeps the bearer token, which Post then
 * sends on one shared client. TimeGets works on whatever client and headers the caller passes. Any
 * failure ends the process through Die, so callers get no error values to check.
 */
#include "bench_server.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <nlohmann/json.hpp>
#include <random>

namespace tillhop::bench {

namespace {

using Json = nlohmann::json;

std::string randomPin() {
  std::random_device rd;
  std::string pin;
  for (int i = 0; i < 8; ++i) pin += static_cast<char>('0' + rd() % 10);
  return pin;
}

}  // namespace

void Die(const std::string& tool, const std::string& what) {
  std::cerr << tool << ": " << what << "\n";
  std::exit(1);
}

BenchServer::BenchServer(const std::string& tool, const std::string& db_path,
                         const std::string& printer)
    : tool_(tool) {
  app::TuneAllocator();  // as the server's main sets them
  app::Config cfg;
  cfg.printer = printer;
  cfg.addr = "127.0.0.1:0";
  cfg.db = db_path;
  cfg.console = nullptr;
  cfg.no_backup = true;
  cfg.admin_pin = randomPin();
  auto app = app::App::Start(cfg);
  if (!app) Die(tool_, app.error().text);
  app_ = std::move(*app);
  // Port 0 in the address lets the system choose, so the real port is known only after the start;
  // client() reads port_ and must come after this.
  port_ = app_->Port();
  cli_ = client();
  auto r =
      cli_->Post("/pos/v1/auth/login", Json{{"username", "admin"}, {"pin", cfg.admin_pin}}.dump(),
                 "application/json");
  if (!r || r->status != 200) Die(tool_, "login failed");
  auth_ = {{"Authorization", "Bearer " + Json::parse(r->body)["token"].get<std::string>()}};
}

std::unique_ptr<httplib::Client> BenchServer::client() const {
  auto cli = std::make_unique<httplib::Client>("127.0.0.1", port_);
  cli->set_keep_alive(true);
  cli->set_tcp_nodelay(true);
  cli->set_read_timeout(60, 0);
  return cli;
}

std::string BenchServer::Post(const std::string& path, const std::string& body, int want) {
  auto r = cli_->Post(path, auth_, body, "application/json");
  if (!r) Die(tool_, path + ": no answer");
  if (r->status != want) Die(tool_, path + ": " + std::to_string(r->status) + " " + r->body);
  return r->body;
}

Latency TimeGets(httplib::Client& cli, const httplib::Headers& h, const std::string& path, int n,
                 const std::string& tool) {
  using Steady = std::chrono::steady_clock;
  std::vector<double> ms;
  ms.reserve(n);
  // The five negative rounds must succeed too, but their times are dropped.
  for (int i = -5; i < n; ++i) {
    auto t0 = Steady::now();
    auto r = cli.Get(path, h);
    double took = std::chrono::duration<double, std::milli>(Steady::now() - t0).count();
    if (!r || r->status != 200) Die(tool, "GET " + path + " failed");
    if (i >= 0) ms.push_back(took);
  }
  std::sort(ms.begin(), ms.end());
  // Nearest-rank pick from the sorted times: with n = 200, 0.5 takes index 100 and 0.99 index 198.
  // Needs n of at least 1, as an empty list has no last element.
  auto at = [&](double q) {
    return ms[std::min(ms.size() - 1, static_cast<size_t>(q * ms.size()))];
  };
  return Latency{at(0.5), at(0.99), ms.back()};
}

}  // namespace tillhop::bench

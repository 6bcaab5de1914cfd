// The real server for a timing tool: started in-process on a free loopback port over a given
// database file, with the first manager signed in.
#pragma once
#include <httplib.h>

#include <memory>
#include <string>
#include <vector>

#include "app/app.h"

namespace tillhop::bench {

[[noreturn]] void Die(const std::string& tool, const std::string& what);

class BenchServer {
 public:
  // printer is the -printer option ("" prints to print.bin beside the database).
  BenchServer(const std::string& tool, const std::string& db_path, const std::string& printer = "");
  int port() const { return port_; }
  app::App& app() { return *app_; }
  // Headers with the manager's bearer token.
  const httplib::Headers& auth() const { return auth_; }
  // A keep-alive client of this server.
  std::unique_ptr<httplib::Client> client() const;
  // POST with the manager's token; dies unless the answer has the status wanted.
  std::string Post(const std::string& path, const std::string& body, int want);

 private:
  std::string tool_;
  std::unique_ptr<app::App> app_;
  std::unique_ptr<httplib::Client> cli_;
  httplib::Headers auth_;
  int port_ = 0;
};

struct Latency {
  double p50_ms = 0;
  double p99_ms = 0;
  double max_ms = 0;
};
// Times n GETs of path one after another on one connection (after a few unmeasured ones).
Latency TimeGets(httplib::Client& cli, const httplib::Headers& h, const std::string& path, int n,
                 const std::string& tool);

}  // namespace tillhop::bench

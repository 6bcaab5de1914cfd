// The whole server in one object: start-up and wiring (data directory, database, log, services,
// routes, the listener and the background tasks), waiting, and the orderly stop. run() is the
// process around it; tests start an App of their own on a free loopback port.
#pragma once
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/options.h"
#include "http/request.h"
#include "http/router.h"
#include "http/server.h"
#include "setting/readers.h"
#include "setting/setting.h"
#include "staff/staff.h"
#include "store/db.h"
#include "util/error.h"
#include "util/log.h"
#include "util/stop.h"

namespace tillhop::print {
class Service;
}
namespace tillhop::catalog {
class Service;
}
namespace tillhop::stock {
class Service;
}
namespace tillhop::order {
class Service;
}
namespace tillhop::shift {
class Service;
}
namespace tillhop::member {
class Service;
}

namespace tillhop::app {

class App {
 public:
  // Runs the start-up sequence; on success the listener is serving and the tasks run.
  static Result<std::unique_ptr<App>> Start(Config cfg);
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // Waits for the stop condition or the listener's end, then stops: the shutdown's result.
  Status Wait();
  // Fires the stop condition (what the interrupt signal does).
  void RequestStop() { stop_.Fire(); }

  int Port() const { return server_ ? server_->Port() : 0; }
  const std::string& ListenAddr() const { return listen_addr_; }
  const std::string& DataDir() const { return data_dir_; }
  store::Db& db() { return *db_; }
  Logger& logger() { return *logger_; }
  http::Router& router() { return router_; }
  setting::Service& settings() { return *settings_; }
  // The typed setting readers (permissions, rounding, points, stock policy, operator).
  const setting::Readers& readers() const { return *readers_; }
  staff::Service& staff() { return *staff_; }
  // requireManager for the manager-only routes (valid once the staff service is built in wire).
  http::Gate managerGate() const;

 private:
  explicit App(Config cfg) : cfg_(std::move(cfg)) {}
  Status start();
  Status openLog();
  Status wire();
  // -locale stored at every start; English also switches a fresh currency to US dollars.
  void applyLocaleOption();
  // English shop name and manager name for a shop that kept the Chinese defaults.
  void applyEnglishDefaults();
  void wirePrint(const http::Gate& manager);
  void wireOrders(catalog::Service& products, stock::Service& stocks);
  // Kitchen stations, labels and the hooks that print after sales, reprints, voids and closes.
  void wirePrintHooks(const http::Gate& manager, catalog::Service& products,
                      shift::Service& shifts);
  // Members: the service (also handed to the order service), its routes with the top-up bonus
  // rules of the settings.
  void wireMembers();
  // One pass of the points expiry with today's local date; logs the outcome.
  void expirePointsPass();
  void wireTables(const http::Gate& manager);
  void wireReports(const http::Gate& manager);
  void startTasks();
  // Stops the listener (3 s limit) and the tasks; idempotent.
  Status shutdown();

  Config cfg_;
  std::string listen_addr_;
  std::string data_dir_;
  std::unique_ptr<store::Db> db_;
  std::FILE* log_file_ = nullptr;
  std::unique_ptr<Logger> logger_;
  http::Router router_;
  std::unique_ptr<http::Server> server_;
  StopSignal stop_;
  std::thread listener_;
  std::mutex listener_mu_;
  bool listener_ended_ = false;
  Status listener_result_;
  std::vector<std::thread> tasks_;
  bool shut_down_ = false;
  print::Service* print_ = nullptr;   // owned through keep_
  order::Service* orders_ = nullptr;  // owned through keep_
  member::Service* members_ = nullptr;  // owned through keep_
  // Services owned by the app, released before the database closes.
  std::vector<std::shared_ptr<void>> keep_;
  setting::Service* settings_ = nullptr;
  setting::Readers* readers_ = nullptr;
  staff::Service* staff_ = nullptr;
  // The access gate around the router: what the listener calls.
  http::Handler root_;
};

// The listen address after the -lan rewrite.
std::string ListenAddress(const Config& cfg);
// The URL the cashier window opens: the listen address with "0.0.0.0" made local.
std::string LocalURL(std::string_view listen_addr);

// The process: parse, start, wait. Returns the exit status (0, 1 or 2).
int run(const std::vector<std::string>& args);

}  // namespace tillhop::app

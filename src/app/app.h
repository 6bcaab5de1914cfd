// The whole server in one object: start-up and wiring (data directory, database, log, services,
// routes, the listener and the background tasks), waiting, and the orderly stop. run() is the
// process around it; tests start an App of their own on a free loopback port.
#pragma once
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/options.h"
#include "http/origin.h"
#include "http/request.h"
#include "http/router.h"
#include "http/server.h"
#include "setting/setting.h"
#include "staff/staff.h"
#include "store/db.h"
#include "util/error.h"
#include "util/log.h"
#include "util/stop.h"

namespace tillhop::backup {
class Service;
}
namespace tillhop::catalog {
class Service;
}
namespace tillhop::category {
class Service;
}
namespace tillhop::kitchen {
class Display;
class Service;
}  // namespace tillhop::kitchen
namespace tillhop::member {
class Handler;
class Service;
}  // namespace tillhop::member
namespace tillhop::order {
class Policy;
class Service;
}  // namespace tillhop::order
namespace tillhop::print {
class Service;
}
namespace tillhop::purchase {
class Service;
}
namespace tillhop::report {
class Service;
}
namespace tillhop::shift {
class Service;
}
namespace tillhop::stock {
class Service;
}
namespace tillhop::stocktake {
class Service;
}
namespace tillhop::table {
class Service;
}

namespace tillhop::receipt {
class PrintHooks;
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
  store::Db& db() { return *db_; }
  Logger& logger() { return *logger_; }
  http::Router& router() { return router_; }
  setting::Service& settings() { return *settings_; }
  // The rules of the order and table routes (permissions, rounding, points, member tiers).
  const order::Policy& policy() const { return *policy_; }
  staff::Service& staff() { return *staff_; }
  // requireManager for the manager-only routes (valid once the staff service is built in wire).
  http::Gate ManagerGate() const;

 private:
  explicit App(Config cfg);
  Status start();
  Status openLog();
  Status wire();
  // -locale stored at every start; English also switches a fresh currency to US dollars.
  void applyLocaleOption();
  // English shop name and manager name for a shop that kept the Chinese defaults.
  void applyEnglishDefaults();
  void wirePrint(const http::Gate& manager);
  void wireOrders();
  // Kitchen stations, labels and the hooks that print after sales, reprints, voids and closes.
  void wirePrintHooks(const http::Gate& manager);
  // The kitchen screens: their tickets, streams and routes; the last station done serves.
  void wireKitchenScreens(const http::Gate& manager);
  // Members: the service (also handed to the order service), its routes with the top-up bonus
  // rules of the settings.
  void wireMembers();
  // One pass of the points expiry with today's local date; logs the outcome.
  void expirePointsPass();
  void wireTables(const http::Gate& manager);
  void wireReports(const http::Gate& manager);
  // The names the server answers to: loopback, -allow-host, the listen host, and the machine's
  // addresses when it listens beyond loopback.
  http::HostPolicy hostPolicy() const;
  void startTasks();
  // On the desktop: the cashier window and the tray icon with its open and quit actions.
  void startDesktop();
  // Opens the cashier window on the local URL, or the URL in the default browser.
  void openCashierWindow();
  // Stops the listener (3 s limit) and the tasks; idempotent.
  Status shutdown();

  struct CloseFile {
    void operator()(std::FILE* f) const { std::fclose(f); }
  };

  // Members are declared in the order they are built, each after what it uses, so that their
  // destruction (in reverse) takes down every user before what it uses: the threads are joined
  // by shutdown() first, then the listener, the routes, the services, the log and the database.
  Config cfg_;
  std::string listen_addr_;
  std::string data_dir_;
  std::unique_ptr<store::Db> db_;
  std::unique_ptr<std::FILE, CloseFile> log_file_;
  std::unique_ptr<Logger> logger_;
  std::unique_ptr<setting::Service> settings_;
  std::unique_ptr<shift::Service> shifts_;
  std::unique_ptr<staff::Service> staff_;
  std::unique_ptr<catalog::Service> catalog_;
  std::unique_ptr<print::Service> print_;
  std::unique_ptr<stock::Service> stocks_;
  std::unique_ptr<purchase::Service> purchases_;
  std::unique_ptr<stocktake::Service> stocktakes_;
  std::unique_ptr<category::Service> categories_;
  std::unique_ptr<member::Service> members_;
  std::unique_ptr<member::Handler> member_routes_;
  std::unique_ptr<order::Policy> policy_;
  std::unique_ptr<order::Service> orders_;
  std::unique_ptr<kitchen::Service> stations_;
  std::unique_ptr<kitchen::Display> screens_;
  std::unique_ptr<receipt::PrintHooks> print_hooks_;
  std::unique_ptr<table::Service> tables_;
  std::unique_ptr<report::Service> reports_;
  std::unique_ptr<backup::Service> backups_;  // none with -nobackup
  http::Router router_;
  // The access gate around the router: what the listener calls.
  http::Handler root_;
  std::unique_ptr<http::Server> server_;
  StopSignal stop_;
  std::mutex listener_mu_;
  bool listener_ended_ = false;
  Status listener_result_;
  bool shut_down_ = false;
  std::thread listener_;
  std::vector<std::thread> tasks_;
  bool cashier_window_ = false;  // closing it is a clean-up step
};

// The listen address after the -lan rewrite.
std::string ListenAddress(const Config& cfg);
// The URL the cashier window opens: the listen address with "0.0.0.0" made local.
std::string LocalURL(std::string_view listen_addr);

// -restore: puts the snapshot in place of the database (snapshotting the current one first)
// while no server has it open, then asks to be started again. The exit status (0 or 1).
int RunRestore(const Config& cfg);

// The process: parse, start, wait. Returns the exit status (0, 1 or 2).
int run(const std::vector<std::string>& args);

// The allocator settings of the process, SQLite's among them; called first thing in main (and
// by the benchmarks, which start the server in their own process).
void TuneAllocator();

}  // namespace tillhop::app

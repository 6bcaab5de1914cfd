#include "app/app.h"

#include <fcntl.h>
#include <sys/stat.h>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>

#include "app/policy.h"
#include "app/system_routes.h"
#include "audit/routes.h"
#include "backup/routes.h"
#include "catalog/catalog.h"
#include "catalog/csv.h"
#include "catalog/routes.h"
#include "category/category.h"
#include "category/routes.h"
#include "images/images.h"
#include "images/routes.h"
#include "kitchen/display.h"
#include "kitchen/kitchen.h"
#include "kitchen/routes.h"
#include "member/member.h"
#include "member/routes.h"
#include "order/routes.h"
#include "platform/platform.h"
#include "print/preview.h"
#include "print/print.h"
#include "print/routes.h"
#include "purchase/purchase.h"
#include "purchase/routes.h"
#include "receipt/hooks.h"
#include "report/routes.h"
#include "setting/routes.h"
#include "setting/setting.h"
#include "shift/routes.h"
#include "shift/shift.h"
#include "staff/gate.h"
#include "stock/routes.h"
#include "stock/stock.h"
#include "stocktake/routes.h"
#include "stocktake/stocktake.h"
#include "table/routes.h"
#include "templates/routes.h"
#include "templates/templates.h"
#include "util/file.h"
#include "util/text.h"
#include "webui/webui.h"

namespace tillhop::app {

namespace fs = std::filesystem;

namespace {

constexpr auto kShutdownLimit = std::chrono::seconds(3);

// Shows a generated first-manager PIN once, never in the log file: on the console, or — on the
// desktop, which has no console — in a notice window.
std::function<void(const std::string&)> announcePin(std::FILE* console) {
  return [console](const std::string& pin) {
    std::string text = "首次启动：已创建店长账号 admin，初始 PIN 为 " + pin +
                       "（只显示这一次）\n请用它登录后在「员工」页面修改 PIN。\n"
                       "First start: manager account admin created with initial PIN " +
                       pin + " (shown only once). Sign in and change it under Staff.\n";
    if (platform::IsDesktop() && platform::ShowNotice("Tillhop", text)) return;
    if (!console) return;
    std::fputs(text.c_str(), console);
    std::fflush(console);
  };
}

// The directory part of a path ("data/pos.db" -> "data", "pos.db" -> "").
std::string dirOf(const std::string& path) { return Utf8(FsPath(path).parent_path()); }

// The health route's view of the shift: the latest one while it is open; a failed read is none.
std::function<std::optional<OpenShift>()> openShiftReader(shift::Service& shifts) {
  return [&shifts]() -> std::optional<OpenShift> {
    auto latest = shifts.LatestRow();
    if (!latest || !*latest || (*latest)->Status != shift::kStatusOpen) return std::nullopt;
    return OpenShift{(*latest)->ShiftNo, (*latest)->Status};
  };
}

}  // namespace

std::string ListenAddress(const Config& cfg) {
  // -lan opens the default address to every interface; an address given by hand stays as it is.
  if (cfg.lan && (cfg.addr == "127.0.0.1:8080" || cfg.addr.empty())) return "0.0.0.0:8080";
  return cfg.addr;
}

std::string LocalURL(std::string_view listen_addr) {
  std::string addr(listen_addr);
  if (size_t pos = addr.find("0.0.0.0"); pos != std::string::npos)
    addr.replace(pos, 7, "127.0.0.1");
  return "http://" + addr + "/";
}

App::App(Config cfg) : cfg_(std::move(cfg)) {}

Result<std::unique_ptr<App>> App::Start(Config cfg) {
  std::unique_ptr<App> app(new App(std::move(cfg)));
  if (auto st = app->start(); !st) return Fail(st.error());
  return app;
}

Status App::start() {
  listen_addr_ = ListenAddress(cfg_);

  // Data directory.
  data_dir_ = dirOf(cfg_.db);
  if (!data_dir_.empty() && data_dir_ != ".") {
    std::error_code ec;
    fs::create_directories(FsPath(data_dir_), ec);
    if (ec) return Fail(Kind::Other, "创建数据目录失败: mkdir " + data_dir_ + ": " + ec.message());
    fs::permissions(FsPath(data_dir_), fs::perms(0755), fs::perm_options::replace, ec);
  }
  if (data_dir_.empty()) data_dir_ = ".";

  // A restore's copy left beside the database by a process that died is not the database.
  backup::RemoveStaleRestore(cfg_.db);
  auto db = store::Db::Open(cfg_.db);
  if (!db) return Fail(db.error());
  db_ = std::move(*db);

  if (auto st = openLog(); !st) return st;
  if (auto st = wire(); !st) return st;

  server_ = std::make_unique<http::Server>(
      [this](http::Request& req, http::Response& res) { root_(req, res); }, http::Limits{},
      *logger_);
  if (auto st = server_->Bind(listen_addr_); !st) return st;

  if (cfg_.watch_signals) platform::WatchStopSignals(stop_);
  startTasks();

  logger_->Info("tillhop 已启动", {{"addr", listen_addr_}, {"db", cfg_.db}, {"version", kVersion}});
  if (cfg_.lan) {
    for (const std::string& url : lanURLs(listen_addr_))
      logger_->Info("手机访问地址", {{"url", url}});
    logger_->Info("手机访问提示",
                  {{"说明", "手机与电脑连同一个 Wi-Fi；Windows 防火墙需放行 tillhop"}});
  }
  startDesktop();
  return {};
}

void App::openCashierWindow() {
  std::string url = LocalURL(listen_addr_);
  if (auto st = platform::openAppWindow(url)) {
    logger_->Info("已打开独立收银窗口", {{"browser", url}});
  } else {
    platform::openBrowser(url);
  }
}

void App::startDesktop() {
  if (!cfg_.no_open && platform::IsDesktop()) {
    openCashierWindow();
    cashier_window_ = true;
  }
  if (cfg_.no_tray || !platform::IsDesktop()) return;
  auto st = platform::startTray(
      "Tillhop 单机收银",
      [this] {
        platform::closeAppWindow();
        openCashierWindow();
      },
      [] {
        // Ends the shop's program at once, as the person at the till asked: requests in
        // flight are not waited for (each sale is one transaction, committed or not).
        platform::closeAppWindow();
        std::_Exit(0);
      });
  if (st) {
    logger_->Info("托盘图标已创建", {{"提示", "双击打开收银台，右键退出"}});
  } else {
    logger_->Warn("托盘图标创建失败（不影响收银）", {{"err", st.error().text}});
  }
}

Status App::openLog() {
  std::string log_path = cfg_.log;
  bool desktop = platform::IsDesktop();
  if (log_path.empty() && desktop) log_path = Utf8(FsPath(data_dir_) / "tillhop.log");
  std::FILE* console = cfg_.console;
  if (!log_path.empty()) {
    int fd = ::open(log_path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0) log_file_.reset(::fdopen(fd, "a"));
    // A desktop process has no console to copy the log to.
    if (log_file_ && platform::IsDesktop()) console = nullptr;
  }
  logger_ = std::make_unique<Logger>(console, log_file_.get(), cfg_.clock);
  return {};
}

http::Gate App::ManagerGate() const { return staff::ManagerGate(*staff_); }

Status App::wire() {
  settings_ = std::make_unique<setting::Service>(*db_, cfg_.clock);
  applyLocaleOption();
  // The demo menu in the shop's language (after the locale setting is up to date).
  templates::localizeSeedDemo(*db_, *settings_);

  shifts_ = std::make_unique<shift::Service>(*db_, cfg_.clock);
  SystemDeps sys{*db_, *settings_, cfg_.clock, listen_addr_, openShiftReader(*shifts_)};
  RegisterHealthAndNet(router_, sys);

  auto staff = staff::Service::Open(*db_, cfg_.clock, {cfg_.admin_pin, announcePin(cfg_.console)});
  if (!staff) return Fail(staff.error());
  staff_ = std::move(*staff);
  const http::Gate manager = ManagerGate();
  RegisterFirewall(router_, manager);
  applyEnglishDefaults();
  staff::Register(router_, *staff_);

  setting::Register(router_, *settings_, manager);
  audit::Register(router_, *db_, manager);
  RegisterVersion(router_, sys);
  shift::Register(router_, *shifts_);
  router_.Handle("/", webui::Handler());

  // The catalogue (also handed to the order service); writes behind the manager gate.
  catalog_ = std::make_unique<catalog::Service>(*db_);
  catalog::Register(router_, *catalog_, manager);
  catalog::RegisterCSV(router_, *catalog_, manager);

  wirePrint(manager);

  // Inventory: stock levels (also handed to the order service), purchases, stocktakes.
  stocks_ = std::make_unique<stock::Service>(*db_, cfg_.clock);
  purchases_ = std::make_unique<purchase::Service>(*db_, cfg_.clock);
  stocktakes_ = std::make_unique<stocktake::Service>(*db_, cfg_.clock);
  purchase::Register(router_, *purchases_, manager);
  stocktake::Register(router_, *stocktakes_, manager);
  stock::Register(router_, *stocks_, manager);

  categories_ = std::make_unique<category::Service>(*db_);
  category::Register(router_, *categories_, manager);

  wireMembers();
  wireOrders();
  wirePrintHooks(manager);
  wireTables(manager);
  wireReports(manager);

  // Pictures: the folder is served read-only; start-up goes on without it.
  if (auto st = images::EnsureDir(Utf8(FsPath(data_dir_) / images::kDirName)); !st) {
    logger_->Warn("创建图片目录失败", {{"err", st.error().text}});
  }
  images::RegisterServing(router_, data_dir_);
  templates::registerTemplates(router_, *settings_, *logger_, manager,
                               [db = db_.get()](const std::vector<catalog::ImportItem>& items) {
                                 return catalog::ImportTemplate(*db, items);
                               });
  images::RegisterUploads(router_, {manager,
                                    [svc = catalog_.get()](int64_t id, const std::string& rel) {
                                      return svc->SetImage(id, rel);
                                    },
                                    *settings_, data_dir_});

  if (!cfg_.no_backup) {
    backups_ = std::make_unique<backup::Service>(*db_, Utf8(FsPath(data_dir_) / "backups"),
                                                 cfg_.backup_keep, cfg_.clock, *logger_);
    setting::Service* settings = settings_.get();
    backups_->SetCopyDir([settings] { return TrimSpace(settings->CurrentOr()->BackupCopyDir()); });
    tasks_.push_back(backups_->Start(stop_));
    backup::Register(router_, *backups_, manager);
  }
  root_ = http::GuardOrigin(
      hostPolicy(), staff::Middleware(*staff_, [this](http::Request& req, http::Response& res) {
        router_.Serve(req, res);
      }));
  return {};
}

http::HostPolicy App::hostPolicy() const {
  http::HostPolicy p;
  p.port = [this] { return server_ ? server_->Port() : 0; };
  p.names = cfg_.allow_hosts;
  // A listen address given by name (or one address) is a name the server answers to.
  if (auto hp = SplitHostPort(listen_addr_);
      hp && !hp->first.empty() && hp->first != "0.0.0.0" && hp->first != "::") {
    p.names.push_back(hp->first);
  }
  // Phones and tablets reach the till by one of the machine's addresses.
  if (cfg_.lan || lanEnabled(listen_addr_)) p.machine_addresses = lanAddresses;
  p.refused = [this](const std::string& host) {
    logger_->Warn("拒绝未知的访问地址（可用 -allow-host 加入）", {{"host", host}});
  };
  return p;
}

void App::applyLocaleOption() {
  if (cfg_.locale.empty()) return;
  if (auto st = settings_->Set("locale", cfg_.locale); !st) {
    logger_->Warn("写入语言设置失败", {{"locale", cfg_.locale}, {"err", st.error().text}});
  }
  auto c = settings_->Current();
  if (ToLower(cfg_.locale).starts_with("en") && c && (*c)->Currency() == "CNY") {
    (void)settings_->Set("currency", "USD");
    (void)settings_->Set("currency_symbol", "$");
    (void)settings_->Set("timezone", "America/New_York");
  }
}

void App::applyEnglishDefaults() {
  // Failures here are ignored: the shop can still rename both by hand.
  auto c = settings_->Current();
  if (!c || !ToLower((*c)->Locale()).starts_with("en")) return;
  const std::string& name = (*c)->Shop().name;
  if (name.empty() || name == setting::kDefaultShopName) {
    (void)settings_->Set("shop_name", "Old Street Cafe");
  }
  auto first = staff_->Get(1);
  if (first && first->Name == staff::kAdminName) {
    (void)staff_->Update(first->ID, "Manager", first->Username, "", first->Role);
  }
}

void App::wirePrint(const http::Gate& manager) {
  // Without -printer everything printed is appended to print.bin, for working without paper.
  // A "tcp://" address names a network printer; any other name is a print queue.
  std::shared_ptr<print::Printer> printer;
  if (cfg_.printer.empty()) {
    printer = std::make_shared<print::FilePrinter>(Utf8(FsPath(data_dir_) / "print.bin"));
  } else if (auto resolved = print::Resolve(cfg_.printer)) {
    printer = std::move(*resolved);
  } else {
    printer = std::make_shared<print::Spooler>(cfg_.printer);
  }
  print_ =
      std::make_unique<print::Service>(*db_, printer, *logger_, print::kDefaultMaxTry, cfg_.clock);
  print_->SetPrinterFactory(print::PrinterCallback(*logger_));
  logger_->Info("出票通道", {{"name", printer->Name()}});
  print::Register(router_, *print_, manager);
}

void App::wireMembers() {
  members_ = std::make_unique<member::Service>(*db_, cfg_.clock);
  member_routes_ = std::make_unique<member::Handler>(*members_);
  setting::Service* settings = settings_.get();
  // Read at every top-up, so a change of the rules applies to the next one.
  member_routes_->SetBonusRuleSource(
      [settings] { return member::ParseBonusRules(settings->CurrentOr()->TopupBonusRules()); });
  member_routes_->Register(router_);
}

void App::wireOrders() {
  // The print hooks (after a sale, a void, a reprint) are set by wirePrintHooks.
  orders_ = std::make_unique<order::Service>(*db_, *catalog_, cfg_.clock);
  orders_->SetStock(stocks_.get());
  orders_->SetMembers(members_.get());
  setting::Service* settings = settings_.get();
  orders_->SetDeductOnServe([settings] { return settings->CurrentOr()->DeductOnServe(); });
  orders_->SetRestockOnRefund([settings] { return settings->CurrentOr()->RestockOnRefund(); });
  // The rules of the order and table routes: the settings, with the member tiers for benefits.
  policy_ = std::make_unique<ShopPolicy>(*settings_, *members_);
  order::Register(router_, *orders_, *policy_);
}

void App::wirePrintHooks(const http::Gate& manager) {
  stations_ = std::make_unique<kitchen::Service>(*db_);
  kitchen::Register(router_, *stations_, manager);

  member::Service* members = members_.get();
  catalog::Service& products = *catalog_;
  auto member = [members](store::Conn& c, int64_t id) -> Result<receipt::MemberPoints> {
    auto m = members->GetOn(c, id);
    if (!m) return Fail(m.error());
    return receipt::MemberPoints{m->Points, m->PointsExpireAt, m->PointsNotifiedAt};
  };
  auto mark_notified = [members](store::Conn& c, int64_t id) {
    return members->MarkPointsNotifiedOn(c, id);
  };
  receipt::PrintDeps deps{*settings_, *print_,   *stations_, *orders_, products,
                          *logger_,   data_dir_, cfg_.clock, member,   mark_notified};
  wireKitchenScreens(manager);
  deps.screens = screens_.get();
  print_hooks_ = std::make_unique<receipt::PrintHooks>(std::move(deps));
  receipt::PrintHooks* h = print_hooks_.get();
  // The receipt job is stored by the sale's own transaction; the rest follows its commit.
  orders_->SetReceipt(
      {[h] { return h->ReceiptWanted(); },
       [h](store::Tx& tx, const order::Order& o) { return h->StoreReceiptTx(tx, o); }});
  orders_->OnCreated([h](const order::Order& o) { h->AfterPaid(o); });
  orders_->OnReprint([h](const order::Order& o) { h->OnReprint(o); });
  orders_->OnVoid([h](const order::Order& o) { h->OnVoid(o); });
  shifts_->OnClosed([h](const shift::Shift& s) { h->OnClosed(s); });

  order::Service* orders = orders_.get();
  print::LabelSource label_source{[&products](int64_t id) -> Result<print::LabelProduct> {
                                    auto p = products.Get(id);
                                    if (!p) return Fail(p.error());
                                    return print::LabelProduct{p->Name, p->Price, p->Barcode};
                                  },
                                  [settings = settings_.get()] {
                                    auto shop = settings->Shop();
                                    return shop ? shop->name
                                                : std::string(setting::kDefaultShopName);
                                  },
                                  [h] { return h->Paper(); }};
  print::RegisterPreview(router_, {*db_, manager,
                                   [h, orders](const std::string& no) -> Result<std::string> {
                                     auto o = orders->Get(no);
                                     if (!o) return Fail(o.error());
                                     return print::renderTicket(h->buildTicket(*o));
                                   },
                                   [h](const print::SettingEdits& edits) {
                                     return print::renderTicket(h->SampleTicket(edits));
                                   },
                                   label_source});
  print::RegisterLabels(router_, *print_, std::move(label_source));
  print::RegisterDrawer(router_, *print_, manager, [h] { return h->Drawer(); });
}

void App::wireKitchenScreens(const http::Gate& manager) {
  screens_ = std::make_unique<kitchen::Display>(*db_, cfg_.clock);
  order::Service* orders = orders_.get();
  Logger* log = logger_.get();
  // The last station done serves the order the way the serve route does.
  screens_->SetServe([orders, log](const std::string& no) -> Status {
    auto served = orders->Serve(no);
    if (!served) {
      log->Warn("出餐失败", {{"order", no}, {"err", served.error().text}});
      return Fail(served.error());
    }
    return {};
  });
  setting::Service* settings = settings_.get();
  kitchen::RegisterDisplay(router_, *screens_, *stations_, manager, [settings] {
    auto c = settings->CurrentOr();
    return kitchen::ParseDisplayMinutes(c->KitchenWarnMinutes(), c->KitchenLateMinutes());
  });
}

void App::wireTables(const http::Gate& manager) {
  tables_ = std::make_unique<table::Service>(*db_);
  table::Register(router_, {*tables_, *orders_, manager, *policy_});
}

void App::wireReports(const http::Gate& manager) {
  reports_ = std::make_unique<report::Service>(*db_);
  report::Register(router_, *reports_, manager, cfg_.clock);
}

void App::expirePointsPass() {
  auto n = members_->ExpirePoints(LocalDate(cfg_.clock()));
  if (!n) {
    logger_->Warn("积分过期扫描失败", {{"err", n.error().text}});
  } else if (*n > 0) {
    logger_->Info("积分过期处理完成", {{"members", std::to_string(*n)}});
  }
}

void App::startTasks() {
  // The log is copied back into the database file beside the sales, not inside one of them.
  db_->StartCheckpoints();
  // Jobs a previous process left mid-delivery go back in the queue before the worker looks.
  if (auto st = print_->RequeueInterrupted(); !st) {
    logger_->Warn("未送达的出票重新排队失败", {{"err", st.error().text}});
  }
  tasks_.emplace_back([this] { print_->Run(stop_); });
  // Printers last seen out of paper, open or offline are asked again, so the till's notice
  // clears once they are fixed.
  tasks_.push_back(StartLoop(stop_, std::chrono::seconds(5), [this] { print_->RecheckFaults(); }));
  listener_ = std::thread([this] {
    Status st = server_->Serve();
    {
      std::lock_guard lock(listener_mu_);
      listener_ended_ = true;
      listener_result_ = st;
    }
    stop_.Fire();
  });
  // Points past their lapse date: at start, then every 6 hours.
  tasks_.push_back(StartLoop(stop_, std::chrono::hours(6), [this] { expirePointsPass(); }));
  // Held counter orders left unpaid too long: at start, then every minute.
  tasks_.push_back(StartLoop(stop_, std::chrono::seconds(60), [this] {
    orders_->ExpireHeldPass(settings_->CurrentOr()->HoldExpireMinutes(), *logger_);
  }));
}

Status App::Wait() {
  while (!stop_.WaitFor(std::chrono::hours(24))) {
  }
  {
    std::lock_guard lock(listener_mu_);
    if (listener_ended_ && !shut_down_) {
      shut_down_ = true;
      if (listener_.joinable()) listener_.join();
      for (std::thread& t : tasks_) t.join();
      tasks_.clear();
      return listener_result_;
    }
  }
  return shutdown();
}

Status App::shutdown() {
  if (shut_down_) return {};
  shut_down_ = true;
  stop_.Fire();
  Status result;
  if (server_) result = server_->Shutdown(kShutdownLimit);
  // The listener returns once every connection is closed and its threads are joined (a handler
  // past the limit is let finish first, so nothing is freed under it).
  if (listener_.joinable()) listener_.join();
  for (std::thread& t : tasks_) t.join();
  tasks_.clear();
  return result;
}

App::~App() {
  (void)shutdown();
  if (cashier_window_) platform::closeAppWindow();
  if (cfg_.watch_signals) platform::StopWatching();
  // The members go in reverse order of declaration: the database closes last.
}

void TuneAllocator() {
  store::Db::ConfigureLibrary();
#if defined(__GLIBC__)
  // Large answers (the list of a big catalogue is megabytes) get pages of their own, handed back
  // to the system when freed. Left to itself glibc raises its threshold after the first such free
  // and serves them from per-thread arenas, where the memory of sixteen answers at once stays
  // resident long after the load has ended.
  mallopt(M_MMAP_THRESHOLD, 256 * 1024);
  // Smaller blocks come and go by the hundred kilobytes in every sale (SQLite's statement
  // journals and scratch tables). With the default 128 KiB threshold each such free handed the
  // top of the thread's arena back to the system and the next sale asked for it again, an
  // madvise and a flush of every core's address cache each time. A little slack at the top of
  // each arena is kept instead.
  mallopt(M_TOP_PAD, 512 * 1024);
  mallopt(M_TRIM_THRESHOLD, 2 * 1024 * 1024);
#endif
}

int run(const std::vector<std::string>& args) {
  Config cfg;
  ParseResult parsed = ParseArgs(args, cfg);
  if (parsed.outcome == ParseOutcome::Help) {
    std::cerr << Usage();
    return 0;
  }
  if (parsed.outcome == ParseOutcome::Bad) {
    std::cerr << parsed.message << "\n" << Usage();
    return 2;
  }
  if (cfg.version) {
    std::cout << "tillhop " << kVersion << "\n";
    return 0;
  }
  if (!cfg.restore.empty()) return RunRestore(cfg);
  // The first manager's PIN may come from the environment (an installer, a service unit).
  if (cfg.admin_pin.empty()) {
    if (const char* pin = std::getenv("TILLHOP_ADMIN_PIN")) cfg.admin_pin = pin;
  }
  cfg.watch_signals = true;
  platform::BlockStopSignals();
  auto app = App::Start(std::move(cfg));
  if (!app) {
    std::cerr << "错误: " << app.error().text << "\n";
    return 1;
  }
  Status st = (*app)->Wait();
  app->reset();
  if (!st) std::cerr << "错误: " << st.error().text << "\n";
  return st ? 0 : 1;
}

}  // namespace tillhop::app

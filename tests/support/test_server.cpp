/*
 * Runs the real server inside the test process and talks to it over loopback HTTP.
 * TestServer::start builds a configuration, starts the app, reads the port it was given and then
 * makes a client for that port, so the client must be rebuilt after each start. Client turns each
 * httplib answer into a plain HttpResult, including requests that got no answer at all. The temp
 * directory outlives the app, which is what lets Restart reopen the same data.
 */
#include "support/test_server.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <random>

namespace tillhop::testing {

namespace fs = std::filesystem;

// The process id separates test binaries running at once, the counter separates directories within
// one process, and the random part avoids leftovers from an earlier process with the same id.
TempDir::TempDir() {
  static std::atomic<int> counter{0};
  std::random_device rd;
  path_ = fs::temp_directory_path() /
          ("tillhop-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + "-" +
           std::to_string(rd() % 100000));
  fs::create_directories(path_);
}

TempDir::~TempDir() {
  // The error_code overload reports a failed removal without throwing, which a destructor must not
  // do.
  std::error_code ec;
  fs::remove_all(path_, ec);
}

std::string TempDir::str(const std::string& child) const {
  return child.empty() ? path_.string() : (path_ / child).string();
}

Json HttpResult::json() const { return Json::parse(body, nullptr, false); }

std::string HttpResult::Header(const std::string& name) const {
  for (const auto& [k, v] : headers) {
    // Header names are compared without regard to case, as HTTP requires; the first match wins.
    if (strcasecmp(k.c_str(), name.c_str()) == 0) return v;
  }
  return "";
}

Client::Client(int port) : cli_("127.0.0.1", port) {
  cli_.set_keep_alive(true);
  cli_.set_read_timeout(30, 0);
  cli_.set_tcp_nodelay(true);
}

namespace {
HttpResult toResult(const httplib::Result& r) {
  HttpResult out;
  if (!r) {
    // No HTTP answer arrived: -1 cannot be mistaken for a real status, and the body carries the
    // transport error for the test's failure message.
    out.status = -1;
    out.body = httplib::to_string(r.error());
    return out;
  }
  out.status = r->status;
  out.body = r->body;
  out.headers = r->headers;
  return out;
}

httplib::Headers authHeaders(const std::string& token) {
  httplib::Headers h;
  if (!token.empty()) h.emplace("Authorization", "Bearer " + token);
  return h;
}
}  // namespace

HttpResult Client::Get(const std::string& path, const std::string& token) {
  return toResult(cli_.Get(path.c_str(), authHeaders(token)));
}

HttpResult Client::Delete(const std::string& path, const std::string& token) {
  return toResult(cli_.Delete(path.c_str(), authHeaders(token)));
}

HttpResult Client::Post(const std::string& path, const Json& body, const std::string& token) {
  return Send("POST", path, body.dump(), "application/json", token);
}

HttpResult Client::Put(const std::string& path, const Json& body, const std::string& token) {
  return Send("PUT", path, body.dump(), "application/json", token);
}

HttpResult Client::Send(const std::string& method, const std::string& path,
                        const std::string& body, const std::string& content_type,
                        const std::string& token) {
  httplib::Request req;
  req.method = method;
  req.path = path;
  req.headers = authHeaders(token);
  if (!content_type.empty()) req.headers.emplace("Content-Type", content_type);
  req.body = body;
  return toResult(cli_.send(req));
}

TimePoint DefaultTestTime() { return LocalTime(2026, 12, 20, 10, 0, 0); }

TestServer::TestServer(std::function<void(app::Config&)> tweak)
    : clock_(DefaultTestTime()), tweak_(std::move(tweak)) {
  start();
}

TestServer::~TestServer() {
  client_.reset();
  app_.reset();
}

void TestServer::start() {
  app::Config cfg;
  cfg.addr = "127.0.0.1:0";
  cfg.db = dbPath();
  cfg.console = nullptr;
  cfg.clock = clock_.clock();
  cfg.admin_pin = kAdminPin;
  cfg.no_backup = true;
  // The tweak runs after the defaults, so it can override each of them, and it runs again on
  // Restart.
  if (tweak_) tweak_(cfg);
  auto app = app::App::Start(cfg);
  if (!app) {
    ADD_FAILURE() << "server did not start: " << app.error().text;
    std::abort();
  }
  app_ = std::move(*app);
  port_ = app_->Port();
  // This replaces the previous client, so a reference taken from client() before Stop or Restart
  // must not be used afterwards.
  client_ = std::make_unique<Client>(port_);
}

void TestServer::Restart() {
  Stop();
  start();
}

void TestServer::Stop() {
  client_.reset();
  app_.reset();
}

std::string TillhopBinary() {
  const char* env = std::getenv("TILLHOP_BIN");
  return env ? env : "./tillhop";
}

}  // namespace tillhop::testing

#include "support/test_server.h"

#ifdef _WIN32
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#endif

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <random>

namespace tillhop::testing {

namespace fs = std::filesystem;

TempDir::TempDir() {
  static std::atomic<int> counter{0};
  std::random_device rd;
  path_ =
      fs::temp_directory_path() / ("tillhop-test-" + std::to_string(::getpid()) + "-" +
                                   std::to_string(counter++) + "-" + std::to_string(rd() % 100000));
  fs::create_directories(path_);
}

TempDir::~TempDir() {
  std::error_code ec;
  fs::remove_all(path_, ec);
}

std::string TempDir::str(const std::string& child) const {
  return child.empty() ? path_.string() : (path_ / child).string();
}

Json HttpResult::json() const { return Json::parse(body, nullptr, false); }

std::string HttpResult::Header(const std::string& name) const {
  for (const auto& [k, v] : headers) {
    if (strcasecmp(k.c_str(), name.c_str()) == 0) return v;
  }
  return "";
}

#ifdef _WIN32
struct Client::Conn {
  boost::asio::io_context ioc;
  boost::beast::tcp_stream stream{ioc};
  int port = 0;
  bool open = false;
};

Client::Client(int port) : conn_(std::make_shared<Conn>()) { conn_->port = port; }

HttpResult Client::Get(const std::string& path, const std::string& token) {
  return Send("GET", path, "", "", token);
}

HttpResult Client::Delete(const std::string& path, const std::string& token) {
  return Send("DELETE", path, "", "", token);
}

HttpResult Client::Send(const std::string& method, const std::string& path, const std::string& body,
                        const std::string& content_type, const std::string& token) {
  namespace http = boost::beast::http;
  using tcp = boost::asio::ip::tcp;
  http::request<http::string_body> req(http::string_to_verb(method), path, 11);
  req.set(http::field::host, "127.0.0.1:" + std::to_string(conn_->port));
  if (!token.empty()) req.set(http::field::authorization, "Bearer " + token);
  if (!content_type.empty()) req.set(http::field::content_type, content_type);
  if (!body.empty() || method == "POST" || method == "PUT") {
    req.body() = body;
    req.prepare_payload();
  }
  HttpResult out;
  // A kept connection the server has closed meanwhile fails at once: one more try on a new one.
  for (int attempt = 0; attempt < 2; ++attempt) {
    boost::beast::error_code ec;
    Conn& c = *conn_;
    if (!c.open) {
      c.stream.expires_after(std::chrono::seconds(30));
      c.stream.connect(tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"),
                                     static_cast<unsigned short>(c.port)),
                       ec);
      if (ec) {
        out.status = -1;
        out.body = "Connection: " + ec.message();
        return out;
      }
      c.open = true;
    }
    c.stream.expires_after(std::chrono::seconds(30));
    http::write(c.stream, req, ec);
    boost::beast::flat_buffer buf;
    http::response_parser<http::string_body> parser;
    parser.body_limit(boost::none);
    parser.skip(method == "HEAD");  // its length is the GET's, with no body after the head
    if (!ec) http::read(c.stream, buf, parser, ec);
    if (ec) {
      boost::beast::error_code ignored;
      c.stream.socket().close(ignored);
      c.open = false;
      out.status = -1;
      out.body = "Read: " + ec.message();
      continue;
    }
    auto& res = parser.get();
    out.status = static_cast<int>(res.result_int());
    out.body = res.body();
    out.headers.clear();
    for (const auto& f : res)
      out.headers.emplace(std::string(f.name_string()), std::string(f.value()));
    if (!res.keep_alive()) {
      boost::beast::error_code ignored;
      c.stream.socket().close(ignored);
      c.open = false;
    }
    return out;
  }
  return out;
}
#else
Client::Client(int port) : cli_("127.0.0.1", port) {
  cli_.set_keep_alive(true);
  cli_.set_read_timeout(30, 0);
  cli_.set_tcp_nodelay(true);
}

namespace {
HttpResult toResult(const httplib::Result& r) {
  HttpResult out;
  if (!r) {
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

HttpResult Client::Send(const std::string& method, const std::string& path, const std::string& body,
                        const std::string& content_type, const std::string& token) {
  httplib::Request req;
  req.method = method;
  req.path = path;
  req.headers = authHeaders(token);
  if (!content_type.empty()) req.headers.emplace("Content-Type", content_type);
  req.body = body;
  return toResult(cli_.send(req));
}

#endif

HttpResult Client::Post(const std::string& path, const Json& body, const std::string& token) {
  return Send("POST", path, body.dump(), "application/json", token);
}

HttpResult Client::Put(const std::string& path, const Json& body, const std::string& token) {
  return Send("PUT", path, body.dump(), "application/json", token);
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
  // Under Wine a test has no console window, which would count as the desktop.
  cfg.no_open = true;
  cfg.no_tray = true;
  if (tweak_) tweak_(cfg);
  auto app = app::App::Start(cfg);
  if (!app) {
    ADD_FAILURE() << "server did not start: " << app.error().text;
    std::abort();
  }
  app_ = std::move(*app);
  port_ = app_->Port();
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

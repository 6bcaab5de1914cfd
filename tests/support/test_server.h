// Test fixtures shared by every test binary: a temp data directory, the real server on a free
// loopback port with a fixed clock, and a small HTTP client that returns status, body and JSON.
#pragma once
#include <httplib.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "app/app.h"
#include "util/clock.h"

namespace tillhop::testing {

using Json = nlohmann::ordered_json;

// A fresh directory under the system temp dir, removed with everything in it on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::filesystem::path& path() const { return path_; }
  std::string str(const std::string& child = "") const;

 private:
  std::filesystem::path path_;
};

struct HttpResult {
  int status = 0;
  std::string body;
  httplib::Headers headers;
  // The body parsed as JSON (discarded value when it is not JSON).
  Json json() const;
  std::string Header(const std::string& name) const;
};

// A client for one server; keeps one keep-alive connection.
class Client {
 public:
  explicit Client(int port);
  HttpResult Get(const std::string& path, const std::string& token = "");
  HttpResult Delete(const std::string& path, const std::string& token = "");
  HttpResult Post(const std::string& path, const Json& body, const std::string& token = "");
  HttpResult Put(const std::string& path, const Json& body, const std::string& token = "");
  // Any method with a raw body.
  HttpResult Send(const std::string& method, const std::string& path, const std::string& body,
                  const std::string& content_type, const std::string& token = "");

 private:
  httplib::Client cli_;
};

// Local instant used as "now" by TestServer unless a test moves the clock.
TimePoint DefaultTestTime();

// The real server, started in-process on 127.0.0.1 with a free port and a database in a temp
// directory. `tweak` may change the configuration before start.
class TestServer {
 public:
  static constexpr const char* kAdminPin = "246810";

  explicit TestServer(std::function<void(app::Config&)> tweak = {});
  ~TestServer();

  app::App& app() { return *app_; }
  int port() const { return port_; }
  const TempDir& tmp() const { return tmp_; }
  std::string dataDir() const { return tmp_.str("data"); }
  std::string dbPath() const { return tmp_.str("data/pos.db"); }
  FixedClock& clock() { return clock_; }
  Client& client() { return *client_; }
  // A new client with its own connection (for concurrency tests).
  Client NewClient() const { return Client(port_); }

  // Stops the server and starts it again on the same data directory (and a new port).
  void Restart();
  // Stops the server and closes its database, keeping the data directory (Restart starts it).
  void Stop();

 private:
  void start();

  TempDir tmp_;
  FixedClock clock_;
  std::function<void(app::Config&)> tweak_;
  std::unique_ptr<app::App> app_;
  std::unique_ptr<Client> client_;
  int port_ = 0;
};

// Path of the built tillhop executable (for tests that run the process itself).
std::string TillhopBinary();

}  // namespace tillhop::testing

// The HTTP listener: cpp-httplib serves, and one catch-all hands every request to `root`
// (the access gate around the router). Accepted sockets get TCP_NODELAY and keep-alive
// connections stay open across many requests.
#pragma once
#include <chrono>
#include <memory>
#include <string>

#include "http/request.h"
#include "util/error.h"

namespace tillhop::http {

// "host:port" split at the last colon ("[::1]:80" loses its brackets); nullopt when it cannot be.
std::optional<std::pair<std::string, std::string>> SplitHostPort(std::string_view addr);

class Server {
 public:
  explicit Server(Handler root);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds the listen address; port 0 picks a free port.
  Status Bind(const std::string& addr);
  int Port() const { return port_; }
  // Serves until Shutdown. Returns once the listener has ended and requests in flight finished.
  Status Serve();
  // Stops accepting and waits up to `limit` for requests in flight.
  Status Shutdown(std::chrono::milliseconds limit);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  int port_ = 0;
};

}  // namespace tillhop::http

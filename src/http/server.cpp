/*
 * Sets up the listener, binds its address and runs its threads. Bind leaves the acceptor
 * listening; Serve then starts one thread per worker, runs the accept loop on the calling thread
 * and returns after joining the workers. The flags stopping, serving and served, guarded by the
 * core's mutex, coordinate Serve with Shutdown and the destructor.
 */
#include "http/server.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <utility>

#include "http/net.h"
#include "http/pool.h"
#include "util/text.h"

namespace tillhop::http {

Server::Server(Handler root, Limits limits, Logger& log) : impl_(std::make_unique<Impl>()) {
  Core& c = *impl_->core;
  c.root = std::move(root);
  c.log = &log;
  // Both corrections come before the limits are stored, so the core holds the adjusted values;
  // zero threads would leave no worker at all.
  limits.max_connections = fitConnections(limits.max_connections);
  if (limits.threads == 0) limits.threads = 1;
  c.limits = limits;
  for (size_t i = 0; i < limits.threads; ++i) c.workers.push_back(std::make_unique<Worker>());
}

Status Server::Bind(const std::string& addr) {
  auto hp = SplitHostPort(addr);
  if (!hp) {
    return Fail(Kind::Other, "无法监听 " + addr + ": 地址缺少端口");
  }
  auto [host, port_text] = *hp;
  if (host.empty()) host = "0.0.0.0";
  char* end = nullptr;
  long port = std::strtol(port_text.c_str(), &end, 10);
  // Any leftover character fails the port, so "80x" is refused, as are an empty port and 65536.
  if (port_text.empty() || *end != '\0' || port < 0 || port > 65535) {
    return Fail(Kind::Other, "无法监听 " + addr + ": 端口不合法");
  }
  Core& c = *impl_->core;
  error_code ec;
  tcp::resolver resolver(c.accept_ioc);
  auto found = resolver.resolve(host, port_text,
                                tcp::resolver::passive | tcp::resolver::numeric_service, ec);
  if (ec || found.empty()) {
    return Fail(Kind::Other, "无法监听 " + addr + ": 找不到主机 " + host + ": " + ec.message());
  }
  tcp::endpoint endpoint = found.begin()->endpoint();
  auto& acc = c.acceptor;
  auto failed = [&](std::string_view op) {
    // Closes with a separate error code, since ec still holds the reason reported below. The
    // closed acceptor also makes a later Serve return at once.
    error_code ignored;
    acc.close(ignored);
#if defined(_WIN32)
    std::string why = ec.message();
#else
    std::string why = std::strerror(ec.value());
#endif
    return Fail(Kind::Other, "无法监听 " + addr + ": " + std::string(op) + ": " + why);
  };
  acc.open(endpoint.protocol(), ec);
  if (ec) return failed("socket");
#if defined(_WIN32)
  // Windows lets SO_REUSEADDR take over a port in use; exclusive use makes a second instance
  // fail to start there too.
  acc.set_option(asio::detail::socket_option::boolean<SOL_SOCKET, SO_EXCLUSIVEADDRUSE>(true), ec);
#else
  // SO_REUSEADDR only (never SO_REUSEPORT): a restart can bind at once, and a second instance
  // still fails instead of splitting the shop's requests between two processes.
  acc.set_option(tcp::acceptor::reuse_address(true), ec);
#endif
  if (ec) return failed("setsockopt");
  acc.bind(endpoint, ec);
  if (ec) return failed("bind");
  acc.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return failed("listen");
  port_ = acc.local_endpoint(ec).port();
  return {};
}

Status Server::Serve() {
  Core& c = *impl_->core;
  {
    // Checking stopping and setting serving under one lock leaves no gap: either Shutdown sees
    // serving and closes the acceptor, or this call sees stopping and returns.
    std::lock_guard lock(c.mu);
    if (c.stopping || !c.acceptor.is_open()) {
      c.served = true;
      c.changed.notify_all();
      return {};
    }
    c.serving = true;
  }
  for (auto& w : c.workers) {
    c.scheduleSweep(*w);
    w->thread = std::thread([&ioc = w->ioc, &log = *c.log] { runContext(ioc, log); });
  }
  c.accept();
  runContext(c.accept_ioc, *c.log);
  for (auto& w : c.workers) w->thread.join();
  std::lock_guard lock(c.mu);
  // Set only after the joins, because the destructor waits for it before the core is released.
  c.served = true;
  c.changed.notify_all();
  return {};
}

size_t Server::OpenConnections() const { return impl_->core->open; }

size_t Server::RequestsInFlight() const {
  // A negative count would turn into a huge size_t, so it is clamped to 0.
  return static_cast<size_t>(std::max(0, impl_->core->in_flight.load()));
}

}  // namespace tillhop::http

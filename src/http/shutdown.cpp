// The orderly stop: accepting ends, idle connections and open streams close at once, and
// requests in flight get until the limit to finish; whatever is left then is closed. The
// destructor of a server still serving stops it the same way and waits for Serve to return.
#include <vector>

#include "http/connection.h"
#include "http/pool.h"
#include "http/server.h"

namespace tillhop::http {

void Core::closeAll(bool idle_only) {
  std::vector<std::shared_ptr<Connection>> targets;
  {
    std::lock_guard lock(mu);
    for (auto& weak : conns) {
      auto c = weak.lock();
      if (c && !(idle_only && c->Busy())) targets.push_back(std::move(c));
    }
  }
  for (auto& c : targets) c->PostClose();
}

// A lock or wait that throws here (a broken mutex) leaves nothing sound to do but end.
// NOLINTNEXTLINE(bugprone-exception-escape)
Server::~Server() {
  Core& c = *impl_->core;
  bool serving;
  {
    std::lock_guard lock(c.mu);
    serving = c.serving && !c.served;
  }
  if (serving) {
    // Past the limit the rest is closed anyway, and a destructor has no one to tell.
    (void)Shutdown(std::chrono::seconds(3));
    std::unique_lock lock(c.mu);
    c.changed.wait(lock, [&c] { return c.served; });
  }
}

Status Server::Shutdown(std::chrono::milliseconds limit) {
  Core& c = *impl_->core;
  auto deadline = Clock::now() + limit;
  {
    std::lock_guard lock(c.mu);
    c.stopping = true;
    if (!c.serving) return {};
  }
  // Stop accepting, and close every connection that has no request in flight.
  asio::post(c.accept_ioc, [&c] {
    error_code ignored;
    c.acceptor.close(ignored);
    c.accept_pause.cancel();
  });
  c.closeAll(true);
  bool finished;
  {
    std::unique_lock lock(c.mu);
    finished = c.changed.wait_until(lock, deadline, [&c] { return c.in_flight == 0 || c.served; });
  }
  // Whatever is left (requests past the limit, connections that went idle meanwhile) is closed;
  // a handler still running finishes on its thread before Serve returns.
  c.closeAll(false);
  if (!finished) return Fail(Kind::Other, "关闭超时: 仍有请求未处理完");
  return {};
}

}  // namespace tillhop::http

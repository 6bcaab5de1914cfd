// The worker pool and the acceptor. Each worker is one thread with its own I/O context; the
// acceptor has a thread of its own and deals new connections round robin, passing over workers
// whose thread is in a handler while another is free. The open connections are capped: past the
// cap the longest-idle connection is closed (an open stream only when no idle one is left), and
// a connection that finds every other one in flight is closed itself. Each worker's sweep checks
// its connections' deadlines every 100 ms and sends a stream's heartbeat; a handler, a stream's
// starter or a completion handler that throws is logged and never ends a thread.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "http/net.h"
#include "http/request.h"
#include "http/server.h"
#include "util/log.h"

namespace tillhop::http {

class Connection;

// One thread and its own I/O context: the connections given to it live on that thread alone,
// so they need no locks or strands, and its time-outs are checked by one coarse sweep instead
// of a timer armed per read and write.
struct Worker {
  asio::io_context ioc{1};
  asio::steady_timer sweep{ioc};
  // When the sweep last ran. A wait is timed out only once a sweep after its deadline has let
  // the worker read what arrived: a handler holding the thread past a client's deadline leaves
  // that client's bytes unread through no fault of the client's.
  Clock::time_point last_sweep{};
  // Connections on this worker; touched on its thread only.
  std::list<std::weak_ptr<Connection>> conns;
  // Requests in flight on this worker (a handler that takes long holds up its thread).
  std::atomic<int> busy{0};
  std::thread thread;
};

// What the listener's connections share. It outlives them: connections still held by pending
// handlers are destroyed with the I/O contexts, which are declared after what they use.
struct Core {
  Limits limits;
  Handler root;
  Logger* log = &Logger::Discard();

  mutable std::mutex mu;
  std::condition_variable changed;
  std::atomic<bool> stopping{false};
  bool serving = false;  // guarded by mu
  bool served = false;   // guarded by mu
  // Requests between the end of their head and the end of their answer.
  std::atomic<int> in_flight{0};
  std::atomic<size_t> open{0};
  // Every connection, for the cap and the stop; guarded by mu.
  std::list<std::weak_ptr<Connection>> conns;

  // A request has ended: wakes a stop waiting for the last one.
  void requestDone() {
    if (--in_flight == 0 && stopping) {
      std::lock_guard lock(mu);
      changed.notify_all();
    }
  }

  std::vector<std::unique_ptr<Worker>> workers;
  std::atomic<size_t> next_worker{0};
  // Accepting has a thread of its own, so that a slow handler never holds up new connections.
  asio::io_context accept_ioc{1};
  tcp::acceptor acceptor{accept_ioc};
  asio::steady_timer accept_pause{accept_ioc};

  ~Core() {
    // Connections still held by handlers that never ran go first, while the lists they leave
    // are still here.
    for (auto& w : workers) w.reset();
  }

  void accept();
  void scheduleSweep(Worker& w);
  // Closes the longest-idle connection; false when every connection is in flight.
  bool shedOne();
  // Closes every connection, or those with no request in flight (shutdown.cpp).
  void closeAll(bool idle_only);
  // Runs the root handler; one that throws is logged and its client answered a plain 500.
  void answer(Request& req, Response& res);
};

struct Server::Impl {
  std::unique_ptr<Core> core = std::make_unique<Core>();
};

// The open-file limit a connection cap needs, raised when the hard limit allows; returns the
// number of connections that fit.
size_t fitConnections(size_t wanted);

// Runs an I/O context until it has no more work. A throw out of a completion handler ends that
// handler only (and is logged); the thread runs on.
void runContext(asio::io_context& ioc, Logger& log);

// The text of the exception being handled; call only inside a catch block.
std::string thrownText();

}  // namespace tillhop::http

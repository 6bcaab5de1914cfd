// The HTTP listener: an event-driven HTTP/1.1 server on a small fixed pool of threads. Accept,
// read and write are asynchronous, so an idle or slow connection costs a socket and a timer, not
// a thread; a request is handed to `root` (the access gate around the router) once its head and
// body have arrived, and runs on a pool thread until it is answered.
//
// What it promises a client: the head within a time limit and under size and field-count limits
// (431 beyond them), a body never read past the largest body any route accepts, pipelined
// requests answered in order, Connection: close and HTTP/1.0 honoured, gzip for larger text
// answers a client accepts, and an orderly stop that closes idle connections at once and lets
// requests in flight finish.
#pragma once
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "http/request.h"
#include "util/error.h"
#include "util/log.h"

namespace tillhop::http {

// The largest body any route takes (the product CSV import). Routes with smaller limits get a
// body cut just past this size, which their own checks refuse.
inline constexpr size_t kMaxBody = 5u << 20;

struct Limits {
  // The whole request head must arrive within this, counted from its first byte.
  std::chrono::milliseconds head_timeout{5000};
  // Longest wait for the next byte of a body.
  std::chrono::milliseconds body_timeout{5000};
  // A connection waiting for its next request (or its first) is closed after this.
  std::chrono::milliseconds idle_timeout{30000};
  // Longest time for writing one answer.
  std::chrono::milliseconds write_timeout{60000};
  size_t max_head_bytes = 32u << 10;  // request line and header fields together
  size_t max_fields = 100;
  size_t max_body = kMaxBody;
  // Open connections beyond this close the longest-idle ones first (also lowered to fit the
  // process's open-file limit).
  size_t max_connections = 4096;
  // Pool threads, each with its own connections. Requests share one database connection, so
  // more threads than this only queue on its lock (measured with bench/transport_bench).
  size_t threads = 8;
  // Answers at least this long are compressed when the client accepts gzip.
  size_t gzip_min = 1024;
  // An event stream with nothing to send for this long gets a comment line, so that the client
  // and anything between can tell a quiet stream from a dead one.
  std::chrono::milliseconds stream_heartbeat{15000};
};

class Server {
 public:
  // A handler that throws is logged to `log` and answered 500; the logger outlives the server.
  explicit Server(Handler root, Limits limits = {}, Logger& log = Logger::Discard());
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds the listen address; port 0 picks a free port.
  Status Bind(const std::string& addr);
  int Port() const { return port_; }
  // Serves until Shutdown. Returns once the listener has ended, every connection is closed and
  // the pool's threads are joined.
  Status Serve();
  // Stops accepting, closes idle connections at once and waits up to `limit` for requests in
  // flight (a request is in flight from the end of its head until its answer is written).
  // Connections still busy at the limit are closed and the deadline error returned; Serve then
  // returns once their handlers have come back.
  Status Shutdown(std::chrono::milliseconds limit);

  // Connections open now (for tests and the bench).
  size_t OpenConnections() const;
  // Requests whose answer is not yet wholly written. A client can read an answer before the
  // listener has seen its last byte go, so tests that need a connection idle wait for this.
  size_t RequestsInFlight() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  int port_ = 0;
};

}  // namespace tillhop::http

// One client connection as a state machine on its worker's thread: idle (waiting for the next
// request, or the first), reading a head, reading a body, in flight (the handler runs, then the
// answer is written), streaming (an event stream's answer stays open, holding no thread), and
// lingering (after a final answer, unread input is drained a short while so the client reads
// the answer rather than a reset). Every wait has a deadline that the worker's sweep enforces;
// pipelined requests are answered in order; Connection: close, HTTP/1.0 and a stop end the
// connection after the answer in hand.
//
// A connection is touched on its worker's thread only, but for PostClose and the flags the cap
// and the stop read (Closing, Streaming, Busy, IdleSince), which are safe from any thread.
#pragma once
#include <atomic>
#include <cstddef>
#include <deque>
#include <list>
#include <memory>
#include <optional>
#include <string>

#include "http/net.h"
#include "http/request.h"
#include "http/server.h"
#include "http/wire.h"

namespace tillhop::http {

struct Core;
struct Worker;

// What an event stream's connection and its sink share across threads.
struct StreamState {
  std::atomic<bool> closed{false};
  std::atomic<size_t> backlog{0};  // bytes queued and not yet written
};

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(Core* server, Worker* worker, tcp::socket socket)
      : srv_(server), worker_(worker), socket_(std::move(socket)) {}
  ~Connection();

  // On the worker's thread: registers the connection (idle) and waits for its first request.
  void Start();
  // Closes the socket at once; pending reads and writes end with an error.
  void CloseNow();

  bool Closing() const { return closing_; }
  // An open event stream: no request in flight, but not idle either.
  bool Streaming() const { return streaming_; }
  bool Busy() const { return busy_; }
  // Since when the connection has waited for a request (steady clock ticks).
  Clock::rep IdleSince() const { return idle_since_; }

  // Closes the connection from any thread; repeated calls close it once.
  void PostClose();

  // On the worker's thread: closes the connection when its current wait ran out before the
  // previous sweep (`seen`), so that the reads that were ready then have had their turn.
  void Sweep(Clock::time_point now, Clock::time_point seen);

  // On the worker's thread: bytes for an open stream, written after those before them.
  void StreamSend(std::string bytes);
  // On the worker's thread: ends the stream once what is queued is written.
  void StreamEnd();

 private:
  const Limits& limits() const;
  bool stopping() const;

  // Every wait (for a request, a head, a body, a write) has a deadline the sweep enforces.
  void waitUntil(Clock::time_point deadline) {
    deadline_ = deadline;
    waiting_ = true;
  }
  void waitFor(std::chrono::milliseconds d) { waitUntil(Clock::now() + d); }

  void setBusy(bool busy);

  // Idle: wait for the first byte of the next request (it may already be in the buffer when
  // requests were pipelined).
  void waitForRequest();
  void readHead();
  void onHead(error_code ec);
  void readBody();
  void onBodyDone(error_code ec);
  void dispatch(bool cut);
  void write(Response res, bool close);
  void send(Wire wire, bool close, bool unread_input);

  // The head of a stream answer, then the starter gets its sink. The request is over as far as
  // the stop is concerned: an open stream is closed by it like an idle connection.
  void startStream(Response& res, int version);
  void writeStream();
  // A stream's client sends nothing more; reading only tells when it has gone.
  void watchPeer();

  // An answer the listener gives by itself, then the connection closes.
  void fail(int code);
  // Half-closes, then reads and drops what the client still sends for a short while, so that a
  // client still sending a body reads our answer rather than a reset.
  void linger();
  void drain();

  Core* srv_;
  Worker* worker_;
  tcp::socket socket_;
  beast::flat_buffer buf_{64u << 10};
  std::optional<Request> req_;
  std::optional<RequestParser> parser_;
  Wire out_;
  std::string remote_;
  Clock::time_point deadline_{};
  // Until the first head has arrived: when it must have.
  std::optional<Clock::time_point> first_head_by_;
  bool waiting_ = false;
  bool closed_ = false;
  std::atomic<bool> closing_{false};
  std::list<std::weak_ptr<Connection>>::iterator worker_pos_;

  // An open event stream (worker's thread only, but for the flag and the shared state).
  std::shared_ptr<StreamState> stream_;
  std::deque<std::string> stream_out_;
  bool writing_ = false;
  bool end_stream_ = false;
  Clock::time_point last_write_{};

  // Read by other threads (the cap, the stop).
  std::atomic<bool> streaming_{false};
  std::atomic<bool> busy_{false};
  std::atomic<Clock::rep> idle_since_{0};

  // Guarded by the server's mutex.
  std::list<std::weak_ptr<Connection>>::iterator pos_;
  bool listed_ = false;
};

}  // namespace tillhop::http

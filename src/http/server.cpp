#include "http/server.h"

#include <algorithm>
#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <deque>
#include <list>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#if !defined(_WIN32)
#include <sys/resource.h>
#endif

#include "http/message.h"
#include "http/multipart.h"
#include "http/sse.h"
#include "util/text.h"

namespace tillhop::http {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;
using error_code = boost::system::error_code;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kStopping = "{\"message\":\"服务正在停止\"}\n";
// Unread input after a final answer is drained this long before the socket closes, so that the
// client reads the answer instead of a reset.
constexpr auto kLinger = std::chrono::seconds(2);

// Room for the open files the process needs besides its connections (database, log, backups,
// printers).
constexpr size_t kReservedFiles = 128;

// The open-file limit a connection cap needs, raised when the hard limit allows; returns the
// number of connections that fit.
size_t fitConnections(size_t wanted) {
#if defined(_WIN32)
  return wanted;
#else
  struct rlimit rl;
  if (::getrlimit(RLIMIT_NOFILE, &rl) != 0) return wanted;
  rlim_t need = static_cast<rlim_t>(wanted + kReservedFiles);
  if (rl.rlim_cur != RLIM_INFINITY && rl.rlim_cur < need) {
    rlim_t raised = rl.rlim_max == RLIM_INFINITY ? need : std::min(need, rl.rlim_max);
    struct rlimit next = rl;
    next.rlim_cur = raised;
    if (::setrlimit(RLIMIT_NOFILE, &next) == 0) rl.rlim_cur = raised;
  }
  if (rl.rlim_cur == RLIM_INFINITY) return wanted;
  size_t fit = rl.rlim_cur > kReservedFiles * 2 ? rl.rlim_cur - kReservedFiles : rl.rlim_cur / 2;
  return std::min(wanted, fit);
#endif
}

// The Date header's value, formatted once a second per thread.
const std::string& httpDate() {
  thread_local time_t last = 0;
  thread_local std::string text;
  time_t now = std::time(nullptr);
  if (now != last || text.empty()) {
    last = now;
    struct tm tm;
#if defined(_WIN32)
    gmtime_s(&tm, &now);
#else
    gmtime_r(&now, &tm);
#endif
    char buf[64];
    size_t n = std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
    text.assign(buf, n);
  }
  return text;
}

// Case-insensitive comparison of header names, without allocating.
bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

bool headerSafe(std::string_view s) {
  for (char c : s) {
    if (c == '\r' || c == '\n' || c == '\0') return false;
  }
  return true;
}

// What a head must satisfy before its body is read: exactly one Host (HTTP/1.0 may leave it
// out), and no transfer coding but chunked, whose body we could not read as it was meant.
// 0 when it does; otherwise the status to answer before closing.
int headRefusal(const Request& req, int version) {
  int hosts = 0;
  for (const auto& [name, value] : req.headers) {
    if (iequals(name, "Host")) ++hosts;
    if (!iequals(name, "Transfer-Encoding")) continue;
    for (const std::string& coding : Split(value, ',')) {
      std::string c = TrimSpace(coding);
      if (!c.empty() && !iequals(c, "chunked")) return 501;
    }
  }
  if (hosts > 1 || (hosts == 0 && version >= 11)) return 400;
  return 0;
}

// Request parser that writes straight into our request record: it counts header fields, keeps
// the body up to a limit (one byte past it marks a cut body) and discards GET and HEAD bodies.
class RequestParser : public bhttp::basic_parser<true> {
 public:
  RequestParser(Request& req, const Limits& limits) : req_(req), limits_(limits) {
    header_limit(static_cast<std::uint32_t>(limits.max_head_bytes));
    body_limit(boost::none);  // ours, below
  }

  int version() const { return version_; }
  const std::string& target() const { return target_; }
  // The body went past the limit and was not read to its end.
  bool cut() const { return cut_; }

 private:
  void on_request_impl(bhttp::verb, beast::string_view method, beast::string_view target,
                       int version, error_code&) override {
    req_.method = std::string(method);
    target_ = std::string(target);
    version_ = version;
    discard_ = req_.method == "GET" || req_.method == "HEAD";
  }
  void on_response_impl(int, beast::string_view, int, error_code&) override {}
  void on_field_impl(bhttp::field, beast::string_view name, beast::string_view value,
                     error_code& ec) override {
    if (++fields_ > limits_.max_fields) {
      ec = bhttp::error::header_limit;
      return;
    }
    if (!header_done_) req_.headers.emplace_back(std::string(name), std::string(value));
  }
  void on_header_impl(error_code&) override { header_done_ = true; }
  void on_body_init_impl(const boost::optional<std::uint64_t>& length, error_code&) override {
    if (length && !discard_) {
      req_.body.reserve(
          static_cast<size_t>(std::min<std::uint64_t>(*length, limits_.max_body + 1)));
    }
  }
  std::size_t on_body_impl(beast::string_view s, error_code& ec) override { return take(s, ec); }
  void on_chunk_header_impl(std::uint64_t, beast::string_view, error_code&) override {}
  std::size_t on_chunk_body_impl(std::uint64_t, beast::string_view s, error_code& ec) override {
    return take(s, ec);
  }
  void on_finish_impl(error_code&) override {}

  std::size_t take(beast::string_view s, error_code& ec) {
    size_t room = limits_.max_body + 1 - seen_;
    size_t n = std::min(s.size(), room);
    if (!discard_) req_.body.append(s.data(), n);
    seen_ += n;
    if (seen_ > limits_.max_body) {
      cut_ = true;
      ec = bhttp::error::body_limit;
    }
    return n;
  }

  Request& req_;
  const Limits& limits_;
  std::string target_;
  int version_ = 11;
  size_t fields_ = 0;
  size_t seen_ = 0;
  bool header_done_ = false;
  bool discard_ = false;
  bool cut_ = false;
};

// The answer as bytes: status line and header fields, then the body (absent for HEAD).
struct Wire {
  std::string head;
  std::string body;
};

Wire serialize(Response& res, bool head_only, bool close, int version) {
  Wire w;
  int code = res.status;
  beast::string_view reason = bhttp::obsolete_reason(static_cast<bhttp::status>(code));
  w.head.reserve(256);
  w.head += version == 10 ? "HTTP/1.0 " : "HTTP/1.1 ";
  w.head += std::to_string(code);
  w.head += ' ';
  w.head.append(reason.data(), reason.size());
  w.head += "\r\n";
  bool no_body = code == 204 || code == 304 || (code >= 100 && code < 200);
  if (!no_body && !res.body.empty() && res.Header("Content-Type").empty()) {
    res.SetHeader("Content-Type", "text/plain");
  }
  for (const auto& [k, v] : res.headers) {
    if (k.empty() || !headerSafe(k) || !headerSafe(v)) continue;  // never split the head
    if (iequals(k, "Content-Length") || iequals(k, "Connection") ||
        iequals(k, "Transfer-Encoding") || iequals(k, "Date")) {
      continue;
    }
    w.head += k;
    w.head += ": ";
    w.head += v;
    w.head += "\r\n";
  }
  w.head += "Date: ";
  w.head += httpDate();
  w.head += "\r\n";
  if (!no_body) w.head += "Content-Length: " + std::to_string(res.body.size()) + "\r\n";
  if (close) {
    w.head += "Connection: close\r\n";
  } else if (version == 10) {
    w.head += "Connection: keep-alive\r\n";
  }
  w.head += "\r\n";
  if (!no_body && !head_only) w.body = std::move(res.body);
  return w;
}

// A fixed answer of the listener itself (limits, time-outs, malformed requests).
std::string plainAnswer(int code) {
  beast::string_view reason = bhttp::obsolete_reason(static_cast<bhttp::status>(code));
  std::string text = std::to_string(code) + " " + std::string(reason) + "\n";
  return "HTTP/1.1 " + std::to_string(code) + " " + std::string(reason) +
         "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: " +
         std::to_string(text.size()) + "\r\nConnection: close\r\n\r\n" + text;
}

class Connection;

// What an event stream's connection and its sink share across threads.
struct StreamState {
  std::atomic<bool> closed{false};
  std::atomic<size_t> backlog{0};  // bytes queued and not yet written
};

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
  void closeAll(bool idle_only);
  void answer(Request& req, Response& res);
};

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(Core* server, Worker* worker, tcp::socket socket)
      : srv_(server), worker_(worker), socket_(std::move(socket)) {}

  ~Connection() {
    {
      std::lock_guard lock(srv_->mu);
      if (listed_) srv_->conns.erase(pos_);
      --srv_->open;
      srv_->changed.notify_all();
    }
    if (busy_) srv_->requestDone();
  }

  // On the worker's thread: registers the connection (idle) and waits for its first request.
  void Start() {
    error_code ignored;
    socket_.set_option(tcp::no_delay(true), ignored);
    remote_ = socket_.remote_endpoint(ignored).address().to_string();
    // The first head is timed from here: a connection that sends nothing is no idle one.
    first_head_by_ = Clock::now() + limits().head_timeout;
    worker_pos_ = worker_->conns.insert(worker_->conns.end(), weak_from_this());
    idle_since_ = Clock::now().time_since_epoch().count();
    {
      std::lock_guard lock(srv_->mu);
      pos_ = srv_->conns.insert(srv_->conns.end(), weak_from_this());
      listed_ = true;
    }
    if (srv_->stopping) PostClose();
    waitForRequest();
  }

  // Closes the socket at once; pending reads and writes end with an error.
  void CloseNow() {
    if (closed_) return;
    closed_ = true;
    if (stream_) stream_->closed = true;
    worker_->conns.erase(worker_pos_);
    error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
  }

  bool Closing() const { return closing_; }
  // An open event stream: no request in flight, but not idle either.
  bool Streaming() const { return streaming_; }
  bool Busy() const { return busy_; }
  // Since when the connection has waited for a request (steady clock ticks).
  Clock::rep IdleSince() const { return idle_since_; }

  // Closes the connection from any thread; repeated calls close it once.
  void PostClose() {
    if (closing_.exchange(true)) return;
    asio::post(worker_->ioc, [self = shared_from_this()] { self->CloseNow(); });
  }

  // On the worker's thread: closes the connection when its current wait ran out before the
  // previous sweep (`seen`), so that the reads that were ready then have had their turn.
  void Sweep(Clock::time_point now, Clock::time_point seen) {
    if (!closed_ && waiting_ && deadline_ <= seen) CloseNow();
    if (!closed_ && streaming_ && !writing_ && now - last_write_ >= limits().stream_heartbeat) {
      static const std::string kHeartbeat = ":\n\n";
      stream_->backlog += kHeartbeat.size();
      StreamSend(kHeartbeat);
    }
  }

  // On the worker's thread: bytes for an open stream, written after those before them.
  void StreamSend(std::string bytes) {
    if (closed_) return;
    stream_out_.push_back(std::move(bytes));
    if (!writing_) writeStream();
  }

  // On the worker's thread: ends the stream once what is queued is written.
  void StreamEnd() {
    if (closed_) return;
    if (stream_out_.empty() && !writing_) return CloseNow();
    end_stream_ = true;
  }

  std::shared_ptr<StreamState> streamState() const { return stream_; }
  asio::io_context& ioc() { return worker_->ioc; }

 private:
  const Limits& limits() const { return srv_->limits; }

  // Every wait (for a request, a head, a body, a write) has a deadline the sweep enforces.
  void waitUntil(Clock::time_point deadline) {
    deadline_ = deadline;
    waiting_ = true;
  }
  void waitFor(std::chrono::milliseconds d) { waitUntil(Clock::now() + d); }

  void setBusy(bool busy) {
    if (busy == busy_) return;
    busy_ = busy;
    worker_->busy += busy ? 1 : -1;
    if (busy) {
      ++srv_->in_flight;
    } else {
      idle_since_ = Clock::now().time_since_epoch().count();
      srv_->requestDone();
    }
  }

  bool stopping() const { return srv_->stopping; }

  // Idle: wait for the first byte of the next request (it may already be in the buffer when
  // requests were pipelined).
  void waitForRequest() {
    if (closed_) return;
    if (buf_.size() > 0) return readHead();
    buf_.shrink_to_fit();  // an idle connection keeps no buffer
    if (first_head_by_) {
      waitUntil(*first_head_by_);
    } else {
      waitFor(limits().idle_timeout);
    }
    socket_.async_read_some(buf_.prepare(4096),
                            [self = shared_from_this()](error_code ec, size_t n) {
                              if (ec) return self->CloseNow();
                              self->buf_.commit(n);
                              self->readHead();
                            });
  }

  void readHead() {
    req_.emplace();
    parser_.emplace(*req_, limits());
    // The whole head within its time, however slowly its bytes come.
    if (first_head_by_) {
      waitUntil(*first_head_by_);
    } else {
      waitFor(limits().head_timeout);
    }
    bhttp::async_read_header(
        socket_, buf_, *parser_,
        [self = shared_from_this()](error_code ec, size_t) { self->onHead(ec); });
  }

  void onHead(error_code ec) {
    waiting_ = false;
    first_head_by_.reset();
    if (!parser_->is_header_done()) {
      if (ec == bhttp::error::header_limit) return fail(431);
      // The parser's own refusal of a coding after chunked is the coding we do not do.
      if (ec == bhttp::error::bad_transfer_encoding) return fail(501);
      // A time-out has closed the socket; a client that went away needs no answer.
      if (closed_ || ec == asio::error::operation_aborted || ec == bhttp::error::end_of_stream ||
          ec == bhttp::error::partial_message || ec == asio::error::eof ||
          ec == asio::error::connection_reset) {
        return CloseNow();
      }
      return fail(400);
    }
    // The head is in: from here the request is in flight, and the stop waits for it.
    setBusy(true);
    if (stopping()) {
      Response res;
      res.Send(503, "application/json; charset=utf-8", std::string(kStopping));
      return write(std::move(res), true);
    }
    if (int refusal = headRefusal(*req_, parser_->version())) return fail(refusal);
    if (ec || parser_->is_done()) return onBodyDone(ec);
    if (iequals(req_->Header("Expect"), "100-continue") && parser_->version() >= 11) {
      static const std::string kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
      waitFor(limits().write_timeout);
      asio::async_write(socket_, asio::buffer(kContinue),
                        [self = shared_from_this()](error_code ec, size_t) {
                          self->waiting_ = false;
                          if (ec) return self->CloseNow();
                          self->readBody();
                        });
      return;
    }
    readBody();
  }

  void readBody() {
    waitFor(limits().body_timeout);
    bhttp::async_read_some(socket_, buf_, *parser_,
                           [self = shared_from_this()](error_code ec, size_t) {
                             self->waiting_ = false;
                             if (!ec && !self->parser_->is_done()) return self->readBody();
                             self->onBodyDone(ec);
                           });
  }

  void onBodyDone(error_code ec) {
    bool cut = parser_->cut();
    if (ec && !cut) {
      if (closed_ || ec == asio::error::operation_aborted || ec == asio::error::eof ||
          ec == bhttp::error::partial_message || ec == asio::error::connection_reset) {
        return CloseNow();
      }
      return fail(400);
    }
    dispatch(cut);
  }

  void dispatch(bool cut) {
    Request& req = *req_;
    DecodeTarget(parser_->target(), req);
    req.remote_addr = remote_;
    bool keep_alive = parser_->keep_alive() && !cut;
    int version = parser_->version();
    if (IsMultipartForm(req.Header("Content-Type"))) {
      auto parts = ParseMultipart(req.Header("Content-Type"), req.body);
      if (parts) {
        req.files = std::move(*parts);
      } else {
        req.form_invalid = true;
      }
    }
    Response res;
    srv_->answer(req, res);
    if (res.stream) return startStream(res, version);
    ApplyRange(req, res);
    MaybeGzip(req, res, limits().gzip_min);
    bool close = !keep_alive || stopping() || iequals(res.Header("Connection"), "close");
    bool head_only = req.method == "HEAD";
    Wire wire = serialize(res, head_only, close, version);
    req_.reset();
    send(std::move(wire), close, cut);
  }

  void write(Response res, bool close) {
    int version = parser_ ? parser_->version() : 11;
    bool head_only = req_ && req_->method == "HEAD";
    Wire wire = serialize(res, head_only, close, version);
    req_.reset();
    send(std::move(wire), close, false);
  }

  void send(Wire wire, bool close, bool unread_input) {
    out_ = std::move(wire);
    std::array<asio::const_buffer, 2> bufs{asio::buffer(out_.head), asio::buffer(out_.body)};
    waitFor(limits().write_timeout);
    asio::async_write(socket_, bufs,
                      [self = shared_from_this(), close, unread_input](error_code ec, size_t) {
                        self->waiting_ = false;
                        self->out_ = {};
                        self->parser_.reset();
                        self->setBusy(false);
                        if (ec) return self->CloseNow();
                        if (close || self->stopping()) {
                          return unread_input ? self->linger() : self->CloseNow();
                        }
                        self->waitForRequest();
                      });
  }

  // The head of a stream answer, then the starter gets its sink. The request is over as far as
  // the stop is concerned: an open stream is closed by it like an idle connection.
  void startStream(Response& res, int version);

  void writeStream() {
    writing_ = true;
    waitFor(limits().write_timeout);
    asio::async_write(socket_, asio::buffer(stream_out_.front()),
                      [self = shared_from_this()](error_code ec, size_t) {
                        self->waiting_ = false;
                        self->writing_ = false;
                        if (ec) return self->CloseNow();
                        self->stream_->backlog -= self->stream_out_.front().size();
                        self->stream_out_.pop_front();
                        self->last_write_ = Clock::now();
                        if (!self->stream_out_.empty()) return self->writeStream();
                        if (self->end_stream_) self->CloseNow();
                      });
  }

  // A stream's client sends nothing more; reading only tells when it has gone.
  void watchPeer() {
    if (closed_) return;
    buf_.clear();
    socket_.async_read_some(buf_.prepare(512), [self = shared_from_this()](error_code ec, size_t) {
      if (ec) return self->CloseNow();
      self->watchPeer();
    });
  }

  // An answer the listener gives by itself, then the connection closes.
  void fail(int code) {
    out_ = Wire{plainAnswer(code), {}};
    waitFor(limits().write_timeout);
    asio::async_write(socket_, asio::buffer(out_.head),
                      [self = shared_from_this()](error_code ec, size_t) {
                        self->waiting_ = false;
                        self->out_ = {};
                        self->parser_.reset();
                        self->req_.reset();
                        self->setBusy(false);
                        if (ec || self->stopping()) return self->CloseNow();
                        self->linger();
                      });
  }

  // Half-closes, then reads and drops what the client still sends for a short while, so that a
  // client still sending a body reads our answer rather than a reset.
  void linger() {
    error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_send, ignored);
    buf_.clear();
    buf_.shrink_to_fit();
    waitUntil(Clock::now() + kLinger);
    drain();
  }

  void drain() {
    if (closed_) return;
    buf_.clear();
    socket_.async_read_some(buf_.prepare(16384),
                            [self = shared_from_this()](error_code ec, size_t) {
                              if (ec) return self->CloseNow();
                              self->drain();
                            });
  }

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

// The publisher's end of a stream: sends go to the connection's own I/O context, so the
// connection is only ever touched on its thread.
class ConnSink : public StreamSink {
 public:
  ConnSink(std::weak_ptr<Connection> conn, asio::io_context& ioc,
           std::shared_ptr<StreamState> state)
      : conn_(std::move(conn)), ioc_(ioc), state_(std::move(state)) {}

  bool Send(std::string bytes) override {
    if (state_->closed) return false;
    // A client that stops reading is dropped rather than held in memory without end.
    if (state_->backlog + bytes.size() > kMaxStreamBacklog) {
      state_->closed = true;
      asio::post(ioc_, [c = conn_] {
        if (auto conn = c.lock()) conn->CloseNow();
      });
      return false;
    }
    state_->backlog += bytes.size();
    asio::post(ioc_, [c = conn_, b = std::move(bytes)]() mutable {
      if (auto conn = c.lock()) conn->StreamSend(std::move(b));
    });
    return true;
  }
  bool Open() const override { return !state_->closed; }
  void Close() override {
    asio::post(ioc_, [c = conn_] {
      if (auto conn = c.lock()) conn->StreamEnd();
    });
  }

 private:
  std::weak_ptr<Connection> conn_;
  asio::io_context& ioc_;
  std::shared_ptr<StreamState> state_;
};

void Connection::startStream(Response& res, int version) {
  StreamStart start = std::move(res.stream);
  res.stream = nullptr;
  int code = res.status;
  beast::string_view reason = bhttp::obsolete_reason(static_cast<bhttp::status>(code));
  std::string head = (version == 10 ? "HTTP/1.0 " : "HTTP/1.1 ") + std::to_string(code) + " " +
                     std::string(reason) + "\r\n";
  for (const auto& [k, v] : res.headers) {
    if (k.empty() || !headerSafe(k) || !headerSafe(v)) continue;
    if (iequals(k, "Content-Length") || iequals(k, "Connection") ||
        iequals(k, "Transfer-Encoding") || iequals(k, "Date")) {
      continue;
    }
    head.append(k).append(": ").append(v).append("\r\n");
  }
  // No length: the stream's body ends when the connection closes.
  head += "Date: " + httpDate() + "\r\nConnection: close\r\n\r\n";
  req_.reset();
  parser_.reset();
  stream_ = std::make_shared<StreamState>();
  streaming_ = true;
  setBusy(false);
  stream_->backlog += head.size();
  StreamSend(std::move(head));
  watchPeer();
  if (stopping()) return CloseNow();
  auto sink = std::make_shared<ConnSink>(weak_from_this(), worker_->ioc, stream_);
  try {
    start(std::move(sink));
  } catch (...) {
    CloseNow();
  }
}

// How often each worker looks for waits that have run out.
constexpr auto kSweepEvery = std::chrono::milliseconds(100);

void Core::scheduleSweep(Worker& w) {
  w.sweep.expires_after(kSweepEvery);
  w.sweep.async_wait([this, &w](error_code ec) {
    if (ec) return;
    auto now = Clock::now();
    auto seen = std::exchange(w.last_sweep, now);
    // Sweep may close (and so unlist) the connection it looks at: step past it first.
    for (auto it = w.conns.begin(); it != w.conns.end();) {
      auto c = it->lock();
      if (!c) {
        it = w.conns.erase(it);  // dropped without a close (a handler threw)
        continue;
      }
      ++it;
      c->Sweep(now, seen);
    }
    if (!stopping || open > 0) scheduleSweep(w);
  });
}

void Core::accept() {
  // Round robin, passing over workers whose thread is in a handler when one is free.
  size_t first = next_worker++;
  Worker* pick = workers[first % workers.size()].get();
  for (size_t i = 1; i < workers.size() && pick->busy > 0; ++i) {
    Worker* w = workers[(first + i) % workers.size()].get();
    if (w->busy < pick->busy) pick = w;
  }
  Worker& w = *pick;
  acceptor.async_accept(w.ioc, [this, &w](error_code ec, tcp::socket socket) {
    if (ec == asio::error::operation_aborted || !acceptor.is_open()) return;
    if (ec) {
      // Out of file descriptors (or a transient error): make room, and try again shortly
      // rather than spinning.
      shedOne();
      accept_pause.expires_after(std::chrono::milliseconds(50));
      accept_pause.async_wait([this](error_code wait_ec) {
        if (!wait_ec) accept();
      });
      return;
    }
    bool full = ++open > limits.max_connections;
    auto conn = std::make_shared<Connection>(this, &w, std::move(socket));
    asio::post(w.ioc, [conn] { conn->Start(); });
    if (full && !shedOne()) conn->PostClose();
    accept();
  });
}

bool Core::shedOne() {
  // Idle keep-alive connections go first; an open stream only when there is no other (its
  // client comes back and resumes where it was).
  std::shared_ptr<Connection> victim, stream;
  {
    std::lock_guard lock(mu);
    for (auto& weak : conns) {
      auto c = weak.lock();
      if (!c || c->Closing() || c->Busy()) continue;
      auto& pick = c->Streaming() ? stream : victim;
      if (!pick || c->IdleSince() < pick->IdleSince()) pick = std::move(c);
    }
  }
  if (!victim) victim = std::move(stream);
  if (!victim) return false;
  victim->PostClose();
  return true;
}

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

void Core::answer(Request& req, Response& res) {
  try {
    root(req, res);
  } catch (...) {
    // A handler must not take the listener down with it; the client gets a plain 500.
    res = Response{};
    res.Send(500, "text/plain; charset=utf-8", "Internal Server Error\n");
  }
}

// Runs an I/O context until it has no more work. A throw out of a completion handler ends that
// handler only; the thread runs on.
void runContext(asio::io_context& ioc) {
  for (;;) {
    try {
      ioc.run();
      return;
    } catch (...) {  // NOLINT(bugprone-empty-catch): see above
    }
  }
}

}  // namespace

struct Server::Impl {
  std::unique_ptr<Core> core = std::make_unique<Core>();
};

Server::Server(Handler root, Limits limits) : impl_(std::make_unique<Impl>()) {
  Core& c = *impl_->core;
  c.root = std::move(root);
  limits.max_connections = fitConnections(limits.max_connections);
  if (limits.threads == 0) limits.threads = 1;
  c.limits = limits;
  for (size_t i = 0; i < limits.threads; ++i) c.workers.push_back(std::make_unique<Worker>());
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

Status Server::Bind(const std::string& addr) {
  auto hp = SplitHostPort(addr);
  if (!hp) {
    return Fail(Kind::Other, "无法监听 " + addr + ": 地址缺少端口");
  }
  auto [host, port_text] = *hp;
  if (host.empty()) host = "0.0.0.0";
  char* end = nullptr;
  long port = std::strtol(port_text.c_str(), &end, 10);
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
    error_code ignored;
    acc.close(ignored);
    return Fail(Kind::Other,
                "无法监听 " + addr + ": " + std::string(op) + ": " + std::strerror(ec.value()));
  };
  acc.open(endpoint.protocol(), ec);
  if (ec) return failed("socket");
  // SO_REUSEADDR only (never SO_REUSEPORT): a restart can bind at once, and a second instance
  // still fails instead of splitting the shop's requests between two processes.
  acc.set_option(tcp::acceptor::reuse_address(true), ec);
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
    w->thread = std::thread([&ioc = w->ioc] { runContext(ioc); });
  }
  c.accept();
  runContext(c.accept_ioc);
  for (auto& w : c.workers) w->thread.join();
  std::lock_guard lock(c.mu);
  c.served = true;
  c.changed.notify_all();
  return {};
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

size_t Server::OpenConnections() const { return impl_->core->open; }

size_t Server::RequestsInFlight() const {
  return static_cast<size_t>(std::max(0, impl_->core->in_flight.load()));
}

}  // namespace tillhop::http

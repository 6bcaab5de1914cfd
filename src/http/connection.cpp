/*
 * Carries one client socket from request to answer and back to waiting, or turns it into an event
 * stream. Each step starts an asynchronous operation whose handler holds a shared pointer to the
 * connection and starts the next step, so the object lives while an operation is pending. Time
 * limits are deadlines checked by Sweep, which closes the socket and so makes the pending
 * operation fail. Other threads reach the connection through posted calls, and setBusy keeps the
 * count of requests in flight that a stop waits for.
 */
#include "http/connection.h"

#include <array>
#include <utility>

#include "http/message.h"
#include "http/multipart.h"
#include "http/pool.h"
#include "http/sse.h"
#include "util/after_answer.h"

namespace tillhop::http {

namespace {

constexpr std::string_view kStopping = "{\"message\":\"服务正在停止\"}\n";
// Unread input after a final answer is drained this long before the socket closes, so that the
// client reads the answer instead of a reset.
constexpr auto kLinger = std::chrono::seconds(2);

// The publisher's end of a stream: sends go to the connection's own I/O context, so the
// connection is only ever touched on its thread.
class ConnSink : public StreamSink {
 public:
  // The connection is held weakly, so a publisher keeping its sink does not keep a finished
  // connection alive; the shared state stays readable after the connection is gone.
  ConnSink(std::weak_ptr<Connection> conn, asio::io_context& ioc,
           std::shared_ptr<StreamState> state)
      : conn_(std::move(conn)), ioc_(ioc), state_(std::move(state)) {}

  // True means the piece was queued, not that the client received it. Bytes are counted before the
  // post, so pieces still on their way to the connection's thread weigh against the limit too.
  bool Send(std::string bytes) override {
    if (state_->closed) return false;
    // A client that stops reading is dropped rather than held in memory without end.
    if (state_->backlog + bytes.size() > kMaxStreamBacklog) {
      // Marked at once, so later sends fail without waiting for the posted close to run.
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

}  // namespace

// The server's list and open count are settled here rather than in CloseNow, since pending
// handlers may still hold a closed connection. pos_ is valid only once Start has listed the
// connection, hence the listed_ test. A connection destroyed while busy still reports its request
// as done.
Connection::~Connection() {
  {
    std::lock_guard lock(srv_->mu);
    if (listed_) srv_->conns.erase(pos_);
    --srv_->open;
    srv_->changed.notify_all();
  }
  if (busy_) srv_->requestDone();
}

// Needs a shared pointer to own the connection already, as weak_from_this yields an empty pointer
// otherwise.
void Connection::Start() {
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
  // Tested after joining the list, so a stop that began before the connection was listed still
  // closes it. The close is posted and so ends the read that waitForRequest starts next.
  if (srv_->stopping) PostClose();
  waitForRequest();
}

// Runs on the worker's thread. The closed_ guard makes repeated calls harmless, which matters
// because worker_pos_ may be erased just once and the aborted operations' handlers call this
// again. Publishers learn of the close through stream_->closed.
void Connection::CloseNow() {
  if (closed_) return;
  closed_ = true;
  if (stream_) stream_->closed = true;
  worker_->conns.erase(worker_pos_);
  error_code ignored;
  socket_.shutdown(tcp::socket::shutdown_both, ignored);
  socket_.close(ignored);
}

void Connection::PostClose() {
  // The exchange lets just the first caller post, and the captured shared pointer keeps the
  // connection alive until the close has run.
  if (closing_.exchange(true)) return;
  asio::post(worker_->ioc, [self = shared_from_this()] { self->CloseNow(); });
}

void Connection::Sweep(Clock::time_point now, Clock::time_point seen) {
  // Closing cancels the pending read or write, whose handler then ends the chain. This may happen
  // in this very call, so the next test looks at closed_ again.
  if (!closed_ && waiting_ && deadline_ <= seen) CloseNow();
  if (!closed_ && streaming_ && !writing_ && now - last_write_ >= limits().stream_heartbeat) {
    static const std::string kHeartbeat = ":\n\n";
    // A line starting with a colon is a comment that event-stream clients ignore. Its 3 bytes are
    // added to the backlog because writeStream subtracts the size of each piece it has written.
    stream_->backlog += kHeartbeat.size();
    StreamSend(kHeartbeat);
  }
}

// While a write is running the piece just joins the queue and that write's handler picks it up;
// two writes at once could mix their bytes on the socket. The caller must have added the size to
// the backlog.
void Connection::StreamSend(std::string bytes) {
  if (closed_) return;
  stream_out_.push_back(std::move(bytes));
  if (!writing_) writeStream();
}

void Connection::StreamEnd() {
  if (closed_) return;
  if (stream_out_.empty() && !writing_) return CloseNow();
  // Pieces are still waiting, so writeStream closes the connection after the last one.
  end_stream_ = true;
}

const Limits& Connection::limits() const { return srv_->limits; }

void Connection::setBusy(bool busy) {
  // Counters move only on a change, so fail may call setBusy(false) for a head that was refused
  // before its request was counted.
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

bool Connection::stopping() const { return srv_->stopping; }

void Connection::waitForRequest() {
  if (closed_) return;
  // Bytes of a further request may have arrived with the previous one; waiting for the socket
  // first could stall on input already here.
  if (buf_.size() > 0) return readHead();
  buf_.shrink_to_fit();  // an idle connection keeps no buffer
  if (first_head_by_) {
    waitUntil(*first_head_by_);
  } else {
    waitFor(limits().idle_timeout);
  }
  socket_.async_read_some(buf_.prepare(4096), [self = shared_from_this()](error_code ec, size_t n) {
    if (ec) return self->CloseNow();
    self->buf_.commit(n);
    self->readHead();
  });
}

void Connection::readHead() {
  // The parser is built on *req_, so the request must be created first.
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

void Connection::onHead(error_code ec) {
  // The deadline belonged to the finished read; left set, it could make Sweep close the connection
  // during later work.
  waiting_ = false;
  first_head_by_.reset();
  // The test is on the head, not on ec, because an error can come together with a complete head;
  // such an error goes to onBodyDone below.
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
  // Tested after the request is counted: in the other order, a stop beginning between the two
  // steps could miss it.
  if (stopping()) {
    Response res;
    res.Send(503, "application/json; charset=utf-8", std::string(kStopping));
    return write(std::move(res), true);
  }
  if (int refusal = headRefusal(*req_, parser_->version())) return fail(refusal);
  if (ec || parser_->is_done()) return onBodyDone(ec);
  // The client holds its body back until told to go on. A body that has already arrived whole was
  // handled above and needs no such answer.
  if (iequals(req_->Header("Expect"), "100-continue") && parser_->version() >= 11) {
    // Static because the write reads these bytes after this function has returned.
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

void Connection::readBody() {
  // The deadline is set anew for each piece, so it bounds the gap between pieces and not the whole
  // body, unlike the head's.
  waitFor(limits().body_timeout);
  bhttp::async_read_some(socket_, buf_, *parser_,
                         [self = shared_from_this()](error_code ec, size_t) {
                           self->waiting_ = false;
                           if (!ec && !self->parser_->is_done()) return self->readBody();
                           self->onBodyDone(ec);
                         });
}

void Connection::onBodyDone(error_code ec) {
  // A cut body is still dispatched in spite of the error; dispatch then closes after the answer,
  // since the rest of the input was not read.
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

void Connection::dispatch(bool cut) {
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
      // The handler still runs and can see from this flag that the form could not be read.
      req.form_invalid = true;
    }
  }
  Response res;
  // What the handler leaves for after its answer runs when this returns, the answer sent.
  AnswerScope after_answer;
  srv_->answer(req, res);
  // A stream leaves before ranges, compression and keep-alive are considered; its connection is
  // not reused for another request.
  if (res.stream) return startStream(res, version);
  // The range is taken before compression, so its offsets refer to the body as the handler left
  // it.
  ApplyRange(req, res);
  MaybeGzip(req, res, limits().gzip_min);
  bool close = !keep_alive || stopping() || iequals(res.Header("Connection"), "close");
  bool head_only = req.method == "HEAD";
  Wire wire = serialize(res, head_only, close, version);
  // req refers into req_, so the method had to be read before this point.
  req_.reset();
  send(std::move(wire), close, cut);
}

void Connection::write(Response res, bool close) {
  // Falls back to HTTP/1.1 when there is no parser to ask.
  int version = parser_ ? parser_->version() : 11;
  bool head_only = req_ && req_->method == "HEAD";
  Wire wire = serialize(res, head_only, close, version);
  req_.reset();
  send(std::move(wire), close, false);
}

void Connection::send(Wire wire, bool close, bool unread_input) {
  // The asio buffers only point at the bytes, so the answer is kept in out_ until the handler has
  // run.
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
                      // stopping() is asked again because a stop may have begun during the write.
                      // Lingering is needed just when input is left unread, where closing at once
                      // could cost the client its answer.
                      if (close || self->stopping()) {
                        return unread_input ? self->linger() : self->CloseNow();
                      }
                      self->waitForRequest();
                    });
}

void Connection::writeStream() {
  writing_ = true;
  waitFor(limits().write_timeout);
  // The piece stays at the front of the queue while it is written, as the buffer points into it;
  // it is removed and its bytes taken off the backlog only afterwards.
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

// Keeps a read pending during a stream so that the client's departure is noticed even when nothing
// is being sent. Whatever arrives is dropped, including input left over from the request.
void Connection::watchPeer() {
  if (closed_) return;
  buf_.clear();
  socket_.async_read_some(buf_.prepare(512), [self = shared_from_this()](error_code ec, size_t) {
    if (ec) return self->CloseNow();
    self->watchPeer();
  });
}

// Ends the connection after the answer, because after a refused or unreadable request the start of
// the next one cannot be relied on.
void Connection::fail(int code) {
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

void Connection::linger() {
  error_code ignored;
  // Closing just the sending side tells the client the answer is complete while its input can
  // still be read.
  socket_.shutdown(tcp::socket::shutdown_send, ignored);
  buf_.clear();
  buf_.shrink_to_fit();
  // Set once and not renewed by drain, so a client that keeps sending cannot prolong the wait.
  waitUntil(Clock::now() + kLinger);
  drain();
}

void Connection::drain() {
  if (closed_) return;
  buf_.clear();
  socket_.async_read_some(buf_.prepare(16384), [self = shared_from_this()](error_code ec, size_t) {
    // An error here is the client closing its end or the deadline having closed the socket.
    if (ec) return self->CloseNow();
    self->drain();
  });
}

void Connection::startStream(Response& res, int version) {
  StreamStart start = std::move(res.stream);
  res.stream = nullptr;
  std::string head = streamHead(res, version);
  req_.reset();
  parser_.reset();
  stream_ = std::make_shared<StreamState>();
  streaming_ = true;
  // A stream can stay open without end, so it does not count as a request in flight and a stop
  // does not wait for it.
  setBusy(false);
  stream_->backlog += head.size();
  // The head is queued before start runs, so events sent through the sink follow it. stream_ must
  // exist by now, since writeStream takes the head's bytes off its backlog.
  StreamSend(std::move(head));
  watchPeer();
  if (stopping()) return CloseNow();
  auto sink = std::make_shared<ConnSink>(weak_from_this(), worker_->ioc, stream_);
  try {
    start(std::move(sink));
  } catch (...) {
    // The stream cannot have begun as it should: the client reconnects and starts over.
    srv_->log->Warn("事件流启动时抛出异常", {{"err", thrownText()}});
    CloseNow();
  }
}

}  // namespace tillhop::http

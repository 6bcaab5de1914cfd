// The listener's byte formats, free of sockets and threads: the request parser that reads a
// head and body straight into our request record under the listener's limits, the checks a head
// must pass before its body is read, and the serializer that turns our response record into
// the bytes of an answer (a sized answer, a stream's head, or one of the listener's own fixed
// answers). Header fields a handler sets never split the head: a name or value with CR, LF or
// NUL is left out, and the framing fields (length, connection, coding, date) are the
// serializer's alone.
#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "http/net.h"
#include "http/request.h"
#include "http/server.h"

namespace tillhop::http {

// The Date header's value, formatted once a second per thread.
const std::string& httpDate();

// Case-insensitive comparison of header names, without allocating.
bool iequals(std::string_view a, std::string_view b);

// What a head must satisfy before its body is read: exactly one Host (HTTP/1.0 may leave it
// out), and no transfer coding but chunked, whose body we could not read as it was meant.
// 0 when it does; otherwise the status to answer before closing.
int headRefusal(const Request& req, int version);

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

// A sized answer. Moves the body out of res; gives text/plain to a body without a type.
Wire serialize(Response& res, bool head_only, bool close, int version);

// The head of an event stream's answer: no length, as the stream's body ends when the
// connection closes.
std::string streamHead(const Response& res, int version);

// A fixed answer of the listener itself (limits, time-outs, malformed requests).
std::string plainAnswer(int code);

}  // namespace tillhop::http

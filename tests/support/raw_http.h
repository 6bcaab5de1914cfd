// A raw HTTP/1.1 connection for transport tests: bytes go out exactly as written, answers are
// read back one at a time, and a closed connection can be told apart from a slow one.
#pragma once
#include <chrono>
#include <map>
#include <optional>
#include <string>

namespace tillhop::testing {

struct RawAnswer {
  std::string status_line;
  int status = 0;
  std::map<std::string, std::string> headers;  // names lower-cased
  std::string body;
  std::string Header(const std::string& lower_name) const {
    auto it = headers.find(lower_name);
    return it == headers.end() ? "" : it->second;
  }
};

class RawConn {
 public:
  explicit RawConn(int port);
  ~RawConn();
  RawConn(const RawConn&) = delete;
  RawConn& operator=(const RawConn&) = delete;

  bool connected() const { return fd_ >= 0; }
  // Sends every byte; false when the connection refused them.
  bool Send(const std::string& bytes);
  // Reads one answer (head, then a Content-Length body unless `head_request`); nullopt when the
  // connection closed or nothing came within the limit.
  std::optional<RawAnswer> Read(bool head_request = false,
                                std::chrono::milliseconds limit = std::chrono::seconds(20));
  // True when the server closes the connection (end of stream or reset) within the limit.
  bool ClosedWithin(std::chrono::milliseconds limit);
  // Bytes received but not yet taken by Read.
  const std::string& pending() const { return in_; }

 private:
  // Receives more bytes into in_: 1, or 0 when the connection closed (or failed), -1 when
  // nothing came before the deadline.
  int receive(std::chrono::steady_clock::time_point deadline);
  // Receives more bytes into in_; false on close, error or time-out.
  bool fill(std::chrono::steady_clock::time_point deadline);

  int fd_ = -1;
  std::string in_;
};

// A plain request with a Host header; `extra` holds more header lines, each ending in "\r\n".
std::string RawRequest(const std::string& method, const std::string& target,
                       const std::string& extra = "", const std::string& body = "",
                       bool with_length = true);

// True when a new connection to the port is refused (the listener has stopped accepting).
bool Refused(int port);

}  // namespace tillhop::testing

/*
 * Sends prepared bytes over a loopback socket and parses the HTTP answers that come back.
 * Everything received is appended to in_, and Read cuts one answer off its front, so bytes of a
 * following answer wait there for the next call. Waiting uses one absolute deadline per call,
 * which retries and partial reads do not extend. A failed connect leaves the descriptor at -1,
 * which sending and receiving treat as a closed connection.
 */
#include "support/raw_http.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace tillhop::testing {

namespace {

int connectTo(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in addr = {};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  // Turns off the delay for small packets, so a request sent in pieces is not held back to be
  // merged.
  int yes = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
  return fd;
}

std::string lower(std::string s) {
  // tolower is undefined for negative values, which a plain char above 127 can be.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

RawConn::RawConn(int port) : fd_(connectTo(port)) {}

RawConn::~RawConn() {
  if (fd_ >= 0) ::close(fd_);
}

bool RawConn::Send(const std::string& bytes) {
  if (fd_ < 0) return false;
  size_t done = 0;
  while (done < bytes.size()) {
    // send may take only part of the data, so the loop continues from done. MSG_NOSIGNAL turns a
    // write to a closed connection into an error instead of a SIGPIPE that would end the test
    // process.
    ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

int RawConn::receive(std::chrono::steady_clock::time_point deadline) {
  if (fd_ < 0) return 0;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // Less than a millisecond left rounds down to 0 and counts as a time-out.
    if (left.count() <= 0) return -1;
    pollfd p{fd_, POLLIN, 0};
    int r = ::poll(&p, 1, static_cast<int>(left.count()));
    if (r < 0 && errno == EINTR) continue;
    if (r == 0) return -1;
    if (r < 0) return 0;
    char buf[65536];
    ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    // End of stream and a reset both count as closed.
    if (n <= 0) return 0;
    in_.append(buf, static_cast<size_t>(n));
    return 1;
  }
}

bool RawConn::fill(std::chrono::steady_clock::time_point deadline) { return receive(deadline) > 0; }

std::optional<RawAnswer> RawConn::Read(bool head_request, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  size_t end;
  while ((end = in_.find("\r\n\r\n")) == std::string::npos) {
    if (!fill(deadline)) return std::nullopt;
  }
  RawAnswer a;
  std::string head = in_.substr(0, end);
  in_.erase(0, end + 4);
  size_t line_end = head.find("\r\n");
  a.status_line = head.substr(0, line_end);
  // In "HTTP/1.1 200 OK" the code starts at index 9 and ends at 12, hence the length check. A
  // shorter line leaves the status 0.
  if (a.status_line.size() >= 12) a.status = std::atoi(a.status_line.c_str() + 9);
  size_t pos = line_end == std::string::npos ? head.size() : line_end + 2;
  while (pos < head.size()) {
    size_t next = head.find("\r\n", pos);
    if (next == std::string::npos) next = head.size();
    std::string line = head.substr(pos, next - pos);
    size_t colon = line.find(':');
    if (colon != std::string::npos) {
      std::string value = line.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.erase(0, 1);
      // A header that occurs twice keeps its last value.
      a.headers[lower(line.substr(0, colon))] = value;
    }
    pos = next + 2;
  }
  // These answers have no body even if they carry a Content-Length; waiting for one would run into
  // the time-out.
  bool bodiless = head_request || a.status == 204 || a.status == 304 || a.status / 100 == 1;
  if (!bodiless) {
    // Without the header the length is 0, and any body bytes stay in in_. Chunked bodies are not
    // decoded.
    size_t length = std::strtoull(a.Header("content-length").c_str(), nullptr, 10);
    while (in_.size() < length) {
      if (!fill(deadline)) return std::nullopt;
    }
    a.body = in_.substr(0, length);
    in_.erase(0, length);
  }
  return a;
}

bool RawConn::ClosedWithin(std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // Data that arrives while waiting is kept in in_ and does not end the wait.
    int r = receive(deadline);
    if (r == 0) return true;
    if (r < 0) return false;
  }
}

std::string RawRequest(const std::string& method, const std::string& target,
                       const std::string& extra, const std::string& body, bool with_length) {
  std::string out = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extra;
  // POST and PUT state a length of 0 even with an empty body; other methods only when there is a
  // body. with_length = false leaves the header out altogether.
  if (with_length && (!body.empty() || method == "POST" || method == "PUT")) {
    out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  }
  return out + "\r\n" + body;
}

bool Refused(int port) {
  int fd = connectTo(port);
  // Any failure to connect counts as refused.
  if (fd < 0) return true;
  ::close(fd);
  return false;
}

}  // namespace tillhop::testing

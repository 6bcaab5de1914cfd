/*
 * Opens an event stream with a hand-written GET request and splits the received text into events.
 * The constructor only sends; the answer's head is read on the first call to head() or Next(), and
 * event blocks are then cut from the same buffer. closed_ is set by a failed connect or send, by
 * the end of the stream and by Drop(), and it stops further reading, though blocks already
 * buffered can still be returned.
 */
#include "support/sse_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tillhop::testing {

SseClient::SseClient(int port, const std::string& target, const std::string& token,
                     const std::string& last_event_id) {
  fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    closed_ = true;
    return;
  }
  std::string req = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                    "\r\nAccept: text/event-stream\r\n";
  if (!token.empty()) req += "Authorization: Bearer " + token + "\r\n";
  if (!last_event_id.empty()) req += "Last-Event-ID: " + last_event_id + "\r\n";
  req += "\r\n";
  // A partial send also counts as failure, as the rest is not sent later.
  if (::send(fd_, req.data(), req.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(req.size())) {
    closed_ = true;
  }
}

SseClient::~SseClient() { Drop(); }

void SseClient::Drop() {
  if (fd_ >= 0) ::close(fd_);
  // Resetting the descriptor makes a second call harmless, such as the destructor's after a test
  // has dropped the connection.
  fd_ = -1;
  closed_ = true;
}

// Returns false for a time-out as well as for a closed stream; callers tell them apart by closed_.
bool SseClient::fill(std::chrono::steady_clock::time_point deadline) {
  if (closed_) return false;
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  if (left.count() <= 0) return false;
  pollfd p{fd_, POLLIN, 0};
  if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
  char buf[4096];
  ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
  if (n <= 0) {
    closed_ = true;
    return false;
  }
  in_.append(buf, static_cast<size_t>(n));
  return true;
}

const std::string& SseClient::head() {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!head_done_) {
    size_t end = in_.find("\r\n\r\n");
    if (end != std::string::npos) {
      // Keeps the line break of the last field, so every line of the head ends in "\r\n". The
      // blank line is dropped.
      head_ = in_.substr(0, end + 2);
      in_.erase(0, end + 4);
      head_done_ = true;
      break;
    }
    if (!fill(deadline)) break;
  }
  return head_;
}

std::optional<SseEvent> SseClient::Next(std::chrono::milliseconds limit) {
  // Waiting for the head has its own 20 s limit; the caller's limit starts after it.
  if (head().empty()) return std::nullopt;
  auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // Comment blocks (heartbeats) and retry hints carry no event.
    size_t end;
    while ((end = in_.find("\n\n")) != std::string::npos) {
      std::string block = in_.substr(0, end);
      in_.erase(0, end + 2);
      SseEvent ev;
      bool any = false;
      size_t start = 0;
      while (start <= block.size()) {
        size_t nl = block.find('\n', start);
        std::string line = block.substr(start, nl == std::string::npos ? nl : nl - start);
        // After the last line, start moves past the end to stop the loop. For "id: 7\ndata: a", 13
        // characters long, start goes 0, 6, 14.
        start = nl == std::string::npos ? block.size() + 1 : nl + 1;
        if (line.empty()) continue;
        if (line[0] == ':') {
          ++comments_;
        } else if (line.starts_with("id: ")) {
          ev.id = std::stoll(line.substr(4));
          any = true;
        } else if (line.starts_with("event: ")) {
          // An event name alone does not make an event; an id or data line must be in the block
          // too.
          ev.event = line.substr(7);
        } else if (line.starts_with("data: ")) {
          // Several data lines form one text joined by line breaks.
          if (!ev.data.empty()) ev.data += "\n";
          ev.data += line.substr(6);
          any = true;
        }
      }
      if (any) return ev;
    }
    // A half-received block stays in in_, so a later call can finish it.
    if (!fill(deadline)) return std::nullopt;
  }
}

bool SseClient::ClosedWithin(std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!closed_) {
    // A failed fill with closed_ set means the stream ended, so the loop exits with true;
    // otherwise the time ran out. Events read meanwhile stay available to Next().
    if (!fill(deadline) && !closed_) return false;
  }
  return true;
}

}  // namespace tillhop::testing

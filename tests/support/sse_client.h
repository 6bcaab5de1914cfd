// A client for Server-Sent Events over a plain socket, so tests can read a stream event by
// event, see its heartbeats and drop the connection at a chosen moment.
#pragma once
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace tillhop::testing {

struct SseEvent {
  int64_t id = -1;  // -1 when the event had no id line
  std::string event;
  std::string data;
};

class SseClient {
 public:
  // Connects and sends GET target with the token and, when given, Last-Event-ID.
  SseClient(int port, const std::string& target, const std::string& token,
            const std::string& last_event_id = "");
  ~SseClient();
  SseClient(const SseClient&) = delete;
  SseClient& operator=(const SseClient&) = delete;

  // The answer's head (status line and fields), once it has come; "" on failure.
  const std::string& head();
  // The next event; nullopt when the stream ended or nothing came within the limit.
  std::optional<SseEvent> Next(std::chrono::milliseconds limit = std::chrono::seconds(20));
  // Comment lines (heartbeats) read so far.
  int comments() const { return comments_; }
  // True when the server closed the stream within the limit.
  bool ClosedWithin(std::chrono::milliseconds limit);
  // Drops the connection without a word, as a tablet losing its Wi-Fi would.
  void Drop();

 private:
  bool fill(std::chrono::steady_clock::time_point deadline);

  int fd_ = -1;
  std::string in_;
  std::string head_;
  bool head_done_ = false;
  bool closed_ = false;
  int comments_ = 0;
};

}  // namespace tillhop::testing

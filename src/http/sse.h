// Server-Sent Events over the listener's own connections. A handler that answers with a stream
// sets Response::stream; the listener then writes the head (text/event-stream, no length, the
// connection closes when the stream ends) and hands the starter a sink. From then on the
// connection holds no thread: whatever is sent is written asynchronously from the connection's
// I/O context, a comment line goes out as a heartbeat when nothing else did for a while, and a
// client that goes away, stops reading or falls too far behind is closed. Streams are
// connections like any other: they count against the connection cap and close at shutdown.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace tillhop::http {

// The writing end of one open stream, held by whoever publishes to it. Safe from any thread.
class StreamSink {
 public:
  virtual ~StreamSink() = default;
  // Queues bytes for the client, in order; false once the stream has ended (drop the sink).
  virtual bool Send(std::string bytes) = 0;
  virtual bool Open() const = 0;
  // Ends the stream; the connection closes once what is queued is written or at once.
  virtual void Close() = 0;
};

// Called once, on the connection's I/O thread, right after the head is queued.
using StreamStart = std::function<void(std::shared_ptr<StreamSink>)>;

// A stream's answer on res: 200, Content-Type text/event-stream, no caching.
struct Response;
void StartEventStream(Response& res, StreamStart start);

// One event in the wire form: "id: …", "event: …" (when not empty) and one "data: …" line per
// line of data, then a blank line.
std::string EventText(int64_t id, std::string_view event, std::string_view data);

// Bytes a stream may have queued and unwritten before the client counts as gone.
inline constexpr size_t kMaxStreamBacklog = 1u << 20;

}  // namespace tillhop::http

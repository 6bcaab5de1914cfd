// Event streams on the listener itself: the head, heartbeats on a quiet stream, streams that
// hold no thread, count against the connection cap and close at shutdown, and a sink that tells
// its publisher when the client has gone.
#include "http/sse.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "http/server.h"
#include "support/raw_http.h"
#include "support/sse_client.h"

namespace tillhop {
namespace {

using namespace std::chrono_literals;
using testing::SseClient;

// A listener whose /events opens a stream and keeps its sinks for the test to publish to.
class Streams {
 public:
  explicit Streams(http::Limits limits)
      : server_([this](auto& req, auto& res) { handle(req, res); }, limits) {
    EXPECT_TRUE(server_.Bind("127.0.0.1:0"));
    thread_ = std::thread([this] { (void)server_.Serve(); });
  }
  ~Streams() { (void)Stop(); }
  Status Stop() {
    if (!thread_.joinable()) return {};
    Status st = server_.Shutdown(3s);
    thread_.join();
    return st;
  }
  int port() const { return server_.Port(); }
  http::Server& server() { return server_; }
  size_t sinks() {
    std::lock_guard lock(mu_);
    return sinks_.size();
  }
  std::shared_ptr<http::StreamSink> sink(size_t i) {
    std::lock_guard lock(mu_);
    return sinks_.at(i);
  }

 private:
  void handle(http::Request& req, http::Response& res) {
    if (req.path != "/events") return res.Send(200, "text/plain", "plain\n");
    http::StartEventStream(res, [this](std::shared_ptr<http::StreamSink> s) {
      std::lock_guard lock(mu_);
      sinks_.push_back(std::move(s));
    });
  }
  std::mutex mu_;
  std::vector<std::shared_ptr<http::StreamSink>> sinks_;
  http::Server server_;
  std::thread thread_;
};

bool eventually(const std::function<bool()>& pred, std::chrono::milliseconds limit = 20s) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (pred()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return pred();
}

http::Limits limits(size_t threads = 1) {
  http::Limits l;
  l.threads = threads;
  l.stream_heartbeat = 200ms;
  return l;
}

TEST(Sse, EventsInOrderAndHeartbeatsWhenQuiet) {
  Streams s(limits());
  SseClient c(s.port(), "/events", "");
  // No length: the stream's body ends with the connection.
  EXPECT_EQ(c.head().rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << c.head();
  for (const char* field : {"Content-Type: text/event-stream", "Cache-Control: no-store\r\n",
                            "\r\nDate: ", "\r\nConnection: close\r\n"}) {
    EXPECT_NE(c.head().find(field), std::string::npos) << field << " in\n" << c.head();
  }
  EXPECT_EQ(c.head().find("Content-Length"), std::string::npos);
  ASSERT_TRUE(eventually([&] { return s.sinks() == 1; }));
  for (int i = 1; i <= 3; ++i) EXPECT_TRUE(s.sink(0)->Send(http::EventText(i, "n", "a\nb")));
  for (int i = 1; i <= 3; ++i) {
    auto ev = c.Next();
    ASSERT_TRUE(ev);
    EXPECT_EQ(ev->id, i);
    EXPECT_EQ(ev->data, "a\nb");
  }
  EXPECT_FALSE(c.Next(1s).has_value());
  EXPECT_GE(c.comments(), 2) << "heartbeats while nothing happened";
}

TEST(Sse, AStreamHoldsNoThread) {
  // One pool thread: with two streams open, ordinary requests are still answered.
  Streams s(limits(1));
  SseClient a(s.port(), "/events", ""), b(s.port(), "/events", "");
  ASSERT_FALSE(a.head().empty());
  ASSERT_FALSE(b.head().empty());
  testing::RawConn plain(s.port());
  ASSERT_TRUE(plain.Send(testing::RawRequest("GET", "/plain")));
  auto ans = plain.Read();
  ASSERT_TRUE(ans);
  EXPECT_EQ(ans->body, "plain\n");
}

TEST(Sse, GoneClientsAreToldAndStreamsCountAsConnections) {
  Streams s(limits());
  auto c = std::make_unique<SseClient>(s.port(), "/events", "");
  ASSERT_FALSE(c->head().empty());
  ASSERT_TRUE(eventually([&] { return s.sinks() == 1; }));
  EXPECT_EQ(s.server().OpenConnections(), 1u);
  c->Drop();
  EXPECT_TRUE(eventually([&] { return !s.sink(0)->Open(); }));
  EXPECT_FALSE(s.sink(0)->Send("data: late\n\n"));
  EXPECT_TRUE(eventually([&] { return s.server().OpenConnections() == 0; }));
}

TEST(Sse, TheCapShedsIdleConnectionsBeforeStreams) {
  http::Limits l = limits(2);
  l.max_connections = 2;
  Streams s(l);
  SseClient stream(s.port(), "/events", "");
  ASSERT_FALSE(stream.head().empty());
  testing::RawConn idle(s.port());
  ASSERT_TRUE(idle.Send(testing::RawRequest("GET", "/plain")));
  ASSERT_TRUE(idle.Read());
  // Idle on the listener's side too: its answer's last write has completed.
  ASSERT_TRUE(eventually([&] { return s.server().RequestsInFlight() == 0; }));
  testing::RawConn third(s.port());
  ASSERT_TRUE(third.Send(testing::RawRequest("GET", "/plain")));
  ASSERT_TRUE(third.Read());
  EXPECT_TRUE(idle.ClosedWithin(10s)) << "the idle keep-alive goes";
  EXPECT_TRUE(s.sink(0)->Send(http::EventText(1, "", "still here")));
  auto ev = stream.Next();
  ASSERT_TRUE(ev);
  EXPECT_EQ(ev->data, "still here");
}

TEST(Sse, ShutdownClosesStreamsWithoutWaitingForThem) {
  Streams s(limits());
  SseClient c(s.port(), "/events", "");
  ASSERT_FALSE(c.head().empty());
  // An open stream is no request in flight: the stop does not run into its deadline for it.
  Status st = s.Stop();
  EXPECT_TRUE(st) << st.error().text;
  EXPECT_TRUE(c.ClosedWithin(10s));
}

TEST(Sse, AClientThatStopsReadingIsDropped) {
  Streams s(limits());
  SseClient c(s.port(), "/events", "");  // never reads past the head
  ASSERT_FALSE(c.head().empty());
  ASSERT_TRUE(eventually([&] { return s.sinks() == 1; }));
  std::string chunk(64 << 10, 'x');
  bool refused = false;
  for (int i = 0; i < 200 && !refused; ++i) refused = !s.sink(0)->Send("data: " + chunk + "\n\n");
  EXPECT_TRUE(refused) << "the backlog is bounded";
  EXPECT_TRUE(eventually([&] { return s.server().OpenConnections() == 0; }));
}

}  // namespace
}  // namespace tillhop

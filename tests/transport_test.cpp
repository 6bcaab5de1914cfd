// The HTTP transport under raw sockets: message framing, limits, time-outs, the connection cap,
// the orderly stop, gzip and ranges; and the helpers it is built from (target decoding,
// multipart forms, byte ranges, Accept-Encoding).
#include <gtest/gtest.h>
#include <signal.h>
#include <zlib.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <future>
#include <memory>
#include <stdexcept>
#include <thread>

#include "http/message.h"
#include "http/multipart.h"
#include "http/server.h"
#include "http/sse.h"
#include "support/auth_support.h"
#include "support/process.h"
#include "support/raw_http.h"
#include "support/test_server.h"
#include "util/after_answer.h"

namespace tillhop {
namespace {

using namespace std::chrono_literals;
using http::Request;
using http::Response;
using testing::RawConn;
using testing::RawRequest;

// A listener of its own around a small handler, with limits a test can shorten.
class Listener {
 public:
  explicit Listener(http::Handler h, http::Limits limits = testLimits(),
                    Logger& log = Logger::Discard())
      : server_(std::move(h), limits, log) {
    auto st = server_.Bind("127.0.0.1:0");
    EXPECT_TRUE(st) << st.error().text;
    thread_ = std::thread([this] { served_ = server_.Serve(); });
  }
  // Tests that look at how the stop went call Stop themselves.
  ~Listener() { (void)Stop(); }
  Status Stop(std::chrono::milliseconds limit = 3s) {
    if (!thread_.joinable()) return {};
    Status st = server_.Shutdown(limit);
    thread_.join();
    return st;
  }
  int port() const { return server_.Port(); }
  http::Server& server() { return server_; }

  static http::Limits testLimits() {
    http::Limits l;
    l.threads = 4;
    return l;
  }

 private:
  http::Server server_;
  std::thread thread_;
  Status served_;
};

// Echoes what the handler saw: method, path, body size, then the body.
void echo(Request& req, Response& res) {
  res.Send(200, "text/plain",
           req.method + " " + req.path + " " + std::to_string(req.body.size()) + "\n" + req.body);
}

std::string echoed(const std::string& method, const std::string& path, const std::string& body) {
  return method + " " + path + " " + std::to_string(body.size()) + "\n" + body;
}

// Waits for a condition, polling.
bool eventually(const std::function<bool()>& pred, std::chrono::milliseconds limit = 10s) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (pred()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return pred();
}

std::string gunzip(const std::string& in) {
  z_stream zs = {};
  EXPECT_EQ(inflateInit2(&zs, 15 + 16), Z_OK);
  std::string out(in.size() * 50 + 1024, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  zs.avail_in = static_cast<uInt>(in.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  int rc = inflate(&zs, Z_FINISH);
  EXPECT_EQ(rc, Z_STREAM_END);
  out.resize(zs.total_out);
  inflateEnd(&zs);
  return out;
}

// --- framing -------------------------------------------------------------------------------

TEST(Framing, BodiesByLengthChunkedAndNone) {
  Listener l(echo);
  struct Case {
    std::string name, request, want;
  };
  const std::vector<Case> cases = {
      // A POST with neither Content-Length nor Transfer-Encoding has an empty body.
      {"no length", "POST /a HTTP/1.1\r\nHost: x\r\n\r\n", echoed("POST", "/a", "")},
      {"length", RawRequest("PUT", "/b", "", "hello"), echoed("PUT", "/b", "hello")},
      {"chunked",
       "POST /c HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"
       "5\r\nhello\r\n6;ext=1\r\n world\r\n0\r\n\r\n",
       echoed("POST", "/c", "hello world")},
      {"decoded path and query", RawRequest("GET", "/p%20q/%E4%B8%AD?a=1"),
       echoed("GET", "/p q/中", "")},
  };
  for (const Case& c : cases) {
    RawConn conn(l.port());
    ASSERT_TRUE(conn.Send(c.request)) << c.name;
    auto a = conn.Read();
    ASSERT_TRUE(a) << c.name;
    EXPECT_EQ(a->status, 200) << c.name;
    EXPECT_EQ(a->body, c.want) << c.name;
  }
}

TEST(Framing, PipelinedRequestsAreAnsweredInOrder) {
  Listener l(echo);
  RawConn conn(l.port());
  // A GET's body is read and dropped, never taken as the next request.
  std::string smuggled = RawRequest("DELETE", "/evil");
  ASSERT_TRUE(conn.Send(RawRequest("POST", "/1", "", "one") +
                        RawRequest("GET", "/2", "", smuggled) + RawRequest("POST", "/3", "", "3") +
                        RawRequest("HEAD", "/4", "", "xyz")));
  auto first = conn.Read(), second = conn.Read(), third = conn.Read(), fourth = conn.Read(true);
  ASSERT_TRUE(first && second && third && fourth);
  EXPECT_EQ(first->body, echoed("POST", "/1", "one"));
  EXPECT_EQ(second->body, echoed("GET", "/2", ""));
  EXPECT_EQ(third->body, echoed("POST", "/3", "3"));
  // HEAD: the GET answer's length, no body.
  EXPECT_EQ(fourth->status, 200);
  EXPECT_EQ(fourth->Header("content-length"), std::to_string(echoed("HEAD", "/4", "").size()));
  EXPECT_FALSE(conn.ClosedWithin(200ms));
  EXPECT_EQ(conn.pending(), "") << "nothing may follow the HEAD answer";
}

TEST(Framing, ConnectionCloseAndHttp10) {
  Listener l([](Request& req, Response& res) {
    echo(req, res);
    if (req.path == "/bye") res.SetHeader("Connection", "close");
  });
  struct Case {
    std::string name, request;
    bool closes;
    std::string version;
  };
  const std::vector<Case> cases = {
      {"1.1 keeps", RawRequest("GET", "/a"), false, "HTTP/1.1"},
      {"1.1 close", RawRequest("GET", "/a", "Connection: close\r\n"), true, "HTTP/1.1"},
      {"answer close", RawRequest("GET", "/bye"), true, "HTTP/1.1"},
      {"1.0", "GET /a HTTP/1.0\r\n\r\n", true, "HTTP/1.0"},
      {"1.0 keep-alive", "GET /a HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", false, "HTTP/1.0"},
  };
  for (const Case& c : cases) {
    RawConn conn(l.port());
    ASSERT_TRUE(conn.Send(c.request)) << c.name;
    auto a = conn.Read();
    ASSERT_TRUE(a) << c.name;
    EXPECT_TRUE(a->status_line.starts_with(c.version + " 200")) << c.name << ": " << a->status_line;
    EXPECT_EQ(a->Header("connection") == "close", c.closes) << c.name;
    if (c.closes) {
      EXPECT_TRUE(conn.ClosedWithin(10s)) << c.name;
    } else {
      // Still usable for the next request.
      ASSERT_TRUE(conn.Send(RawRequest("GET", "/again"))) << c.name;
      auto again = conn.Read();
      ASSERT_TRUE(again) << c.name;
      EXPECT_EQ(again->body, echoed("GET", "/again", "")) << c.name;
    }
  }
}

TEST(Framing, ExpectContinueAndMalformedRequests) {
  Listener l(echo);
  {
    RawConn conn(l.port());
    ASSERT_TRUE(conn.Send(
        "POST /e HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: 3\r\n\r\n"));
    auto go_on = conn.Read();
    ASSERT_TRUE(go_on);
    EXPECT_EQ(go_on->status, 100);
    ASSERT_TRUE(conn.Send("abc"));
    auto a = conn.Read();
    ASSERT_TRUE(a);
    EXPECT_EQ(a->body, echoed("POST", "/e", "abc"));
  }
  for (const std::string& bad :
       {std::string("NOT HTTP AT ALL\r\n\r\n"),
        std::string("POST /x HTTP/1.1\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\nhello"),
        std::string("POST /x HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n")}) {
    RawConn conn(l.port());
    ASSERT_TRUE(conn.Send(bad));
    auto a = conn.Read();
    ASSERT_TRUE(a) << bad;
    EXPECT_EQ(a->status, 400) << bad;
    EXPECT_TRUE(conn.ClosedWithin(10s)) << bad;
  }
}

TEST(Framing, HostFieldsAndTransferCodings) {
  Listener l(echo);
  struct Case {
    std::string name, request;
    int status;
  };
  const std::vector<Case> cases = {
      {"no Host in HTTP/1.1", "GET /a HTTP/1.1\r\n\r\n", 400},
      {"two Host fields", "GET /a HTTP/1.1\r\nHost: 127.0.0.1\r\nHost: evil.example\r\n\r\n", 400},
      {"HTTP/1.0 may leave Host out", "GET /a HTTP/1.0\r\n\r\n", 200},
      // A coding we cannot undo would hand the route bytes it cannot read as meant.
      {"gzip, chunked",
       "POST /c HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip, chunked\r\n\r\n"
       "5\r\nhello\r\n0\r\n\r\n",
       501},
      {"a second field",
       "POST /c HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: br\r\nTransfer-Encoding: chunked\r\n"
       "\r\n5\r\nhello\r\n0\r\n\r\n",
       501},
      {"gzip alone", "POST /c HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip\r\n\r\nhello", 501},
      {"chunked, then another",
       "POST /c HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked, "
       "br\r\n\r\n5\r\nhello\r\n0\r\n\r\n",
       501},
      {"chunked, then another field",
       "POST /c HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: br\r\n"
       "\r\n5\r\nhello\r\n0\r\n\r\n",
       501},
      {"chunked in capitals",
       "POST /c HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: Chunked\r\n\r\n"
       "5\r\nhello\r\n0\r\n\r\n",
       200},
  };
  for (const Case& c : cases) {
    RawConn conn(l.port());
    ASSERT_TRUE(conn.Send(c.request)) << c.name;
    auto a = conn.Read();
    ASSERT_TRUE(a) << c.name;
    EXPECT_EQ(a->status, c.status) << c.name << ": " << a->body;
    if (c.status != 200) EXPECT_TRUE(conn.ClosedWithin(10s)) << c.name;
  }
}

// --- limits ----------------------------------------------------------------------------------

TEST(Limits, OversizedHeadsAre431AtOnce) {
  Listener l(echo, [] {
    http::Limits lim = Listener::testLimits();
    lim.head_timeout = 60s;  // the answer must come from the limit, not a time-out
    return lim;
  }());
  std::string many;
  for (int i = 0; i < 10000; ++i) many += "X-H" + std::to_string(i) + ": v\r\n";
  struct Case {
    std::string name, request;
  };
  const std::vector<Case> cases = {
      {"100 KB header", RawRequest("GET", "/", "X-Big: " + std::string(100 << 10, 'a') + "\r\n")},
      {"10,000 headers", RawRequest("GET", "/", many)},
      {"101 headers", RawRequest("GET", "/", many.substr(0, many.find("X-H101:")))},
      {"100 KB target", RawRequest("GET", "/" + std::string(100 << 10, 'b'))},
  };
  for (const Case& c : cases) {
    RawConn conn(l.port());
    (void)conn.Send(c.request);  // the server may close before it has read everything
    auto a = conn.Read();
    ASSERT_TRUE(a) << c.name;
    EXPECT_EQ(a->status, 431) << c.name;
    EXPECT_TRUE(conn.ClosedWithin(10s)) << c.name;
  }
  // A head just within the limits is served.
  RawConn ok(l.port());
  ASSERT_TRUE(ok.Send(RawRequest("GET", "/", many.substr(0, many.find("X-H98:")))));
  auto a = ok.Read();
  ASSERT_TRUE(a);
  EXPECT_EQ(a->status, 200);
}

TEST(Limits, BodyIsNeverReadPastTheLimit) {
  http::Limits lim = Listener::testLimits();
  lim.max_body = 1000;
  std::atomic<size_t> seen{0};
  Listener l(
      [&](Request& req, Response& res) {
        seen = req.body.size();
        echo(req, res);
      },
      lim);
  struct Case {
    std::string name, head, sent;
  };
  const std::vector<Case> cases = {
      // Far more declared than sent: the answer comes without the rest ever arriving.
      {"declared length", "POST /big HTTP/1.1\r\nHost: x\r\nContent-Length: 100000000\r\n\r\n",
       std::string(2000, 'a')},
      {"chunked", "POST /big HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n",
       "7d0\r\n" + std::string(2000, 'a') + "\r\n"},
  };
  for (const Case& c : cases) {
    RawConn conn(l.port());
    ASSERT_TRUE(conn.Send(c.head + c.sent)) << c.name;
    auto a = conn.Read();
    ASSERT_TRUE(a) << c.name;
    // The handler gets the body cut one byte past the limit, so every route's own size check
    // refuses it; the connection then closes.
    EXPECT_EQ(seen.load(), 1001u) << c.name;
    EXPECT_EQ(a->Header("connection"), "close") << c.name;
    EXPECT_TRUE(conn.ClosedWithin(10s)) << c.name;
  }
  // At the limit exactly, the body is whole and the connection stays.
  RawConn conn(l.port());
  ASSERT_TRUE(conn.Send(RawRequest("POST", "/fits", "", std::string(1000, 'b'))));
  auto a = conn.Read();
  ASSERT_TRUE(a);
  EXPECT_EQ(seen.load(), 1000u);
  EXPECT_EQ(a->Header("connection"), "");
}

TEST(Limits, SlowHeadsAndIdleConnectionsAreClosed) {
  http::Limits lim = Listener::testLimits();
  lim.head_timeout = 1s;
  lim.idle_timeout = 500ms;
  Listener l(echo, lim);

  // Slowloris: a header byte every 100 ms never completes the head; the whole-head limit ends
  // it however steadily the bytes come.
  RawConn slow(l.port());
  std::string head = "GET / HTTP/1.1\r\nHost: x\r\nX-Slow: " + std::string(500, 'z');
  bool closed = false;
  for (size_t i = 0; i < head.size() && !closed; ++i) {
    if (!slow.Send(head.substr(i, 1))) {
      closed = true;
      break;
    }
    closed = slow.ClosedWithin(100ms);
  }
  EXPECT_TRUE(closed) << "a trickling head must be closed by its time limit";

  // An idle connection (new or kept alive) is closed after the idle time.
  RawConn fresh(l.port());
  EXPECT_TRUE(fresh.ClosedWithin(10s));
  RawConn kept(l.port());
  ASSERT_TRUE(kept.Send(RawRequest("GET", "/")));
  ASSERT_TRUE(kept.Read());
  EXPECT_TRUE(kept.ClosedWithin(10s));
  EXPECT_TRUE(eventually([&] { return l.server().OpenConnections() == 0; }));
}

// The head time-out runs from the accept: a connection that opens and sends nothing, or sends
// its first head slowly after a pause, is closed by it however long the idle time is.
TEST(Limits, FirstHeadIsTimedFromTheAccept) {
  http::Limits lim = Listener::testLimits();
  lim.head_timeout = 1s;
  lim.idle_timeout = 600s;
  Listener l(echo, lim);
  RawConn silent(l.port());
  EXPECT_TRUE(silent.ClosedWithin(30s));

  // Kept-alive connections still wait the idle time for their next request.
  RawConn kept(l.port());
  ASSERT_TRUE(kept.Send(RawRequest("GET", "/")));
  ASSERT_TRUE(kept.Read());
  EXPECT_FALSE(kept.ClosedWithin(1500ms));
  ASSERT_TRUE(kept.Send(RawRequest("GET", "/again")));
  EXPECT_TRUE(kept.Read());
}

// A handler that holds the worker's only thread past other clients' deadlines: what those
// clients sent in time is answered, not closed unread as if they had been slow.
TEST(Limits, AHeldWorkerDoesNotTimeOutClientsThatSentInTime) {
  http::Limits lim = Listener::testLimits();
  lim.threads = 1;
  // Long enough for the test to send in time on a loaded machine; the hold is longer still.
  lim.head_timeout = 5s;
  lim.idle_timeout = 5s;
  std::atomic<bool> holding{false};
  Listener l(
      [&](Request& req, Response& res) {
        if (req.path == "/hold") {
          holding = true;
          std::this_thread::sleep_for(7s);  // the slow handler under test, not a wait for a result
        }
        echo(req, res);
      },
      lim);
  // Fresh connections (timed from the accept) and kept-alive ones (timed from their last answer).
  constexpr int kEach = 4;
  std::vector<std::unique_ptr<RawConn>> fresh, kept;
  for (int i = 0; i < kEach; ++i) {
    kept.push_back(std::make_unique<RawConn>(l.port()));
    ASSERT_TRUE(kept.back()->Send(RawRequest("GET", "/first")));
    ASSERT_TRUE(kept.back()->Read());
    fresh.push_back(std::make_unique<RawConn>(l.port()));
  }
  ASSERT_TRUE(eventually([&] { return l.server().OpenConnections() == 2 * kEach; }));
  RawConn holder(l.port());
  ASSERT_TRUE(holder.Send(RawRequest("GET", "/hold")));
  ASSERT_TRUE(eventually([&] { return holding.load(); }));
  for (int i = 0; i < kEach; ++i) {
    ASSERT_TRUE(fresh[i]->Send(RawRequest("GET", "/fresh")));
    ASSERT_TRUE(kept[i]->Send(RawRequest("GET", "/kept")));
  }
  EXPECT_TRUE(holder.Read());
  for (int i = 0; i < kEach; ++i) {
    auto f = fresh[i]->Read();
    EXPECT_TRUE(f && f->body == echoed("GET", "/fresh", "")) << "fresh " << i;
    auto k = kept[i]->Read();
    EXPECT_TRUE(k && k->body == echoed("GET", "/kept", "")) << "kept " << i;
  }
}

TEST(Limits, ConnectionCapClosesTheLongestIdleFirst) {
  http::Limits lim = Listener::testLimits();
  lim.max_connections = 3;
  Listener l(echo, lim);
  std::vector<std::unique_ptr<RawConn>> conns;
  for (int i = 0; i < 3; ++i) {
    conns.push_back(std::make_unique<RawConn>(l.port()));
    ASSERT_TRUE(conns.back()->Send(RawRequest("GET", "/" + std::to_string(i))));
    ASSERT_TRUE(conns.back()->Read());
  }
  // Connection 1 used again: connection 0 is now the longest idle.
  ASSERT_TRUE(conns[1]->Send(RawRequest("GET", "/again")));
  ASSERT_TRUE(conns[1]->Read());
  RawConn newcomer(l.port());
  ASSERT_TRUE(newcomer.Send(RawRequest("GET", "/new")));
  auto a = newcomer.Read();
  ASSERT_TRUE(a);
  EXPECT_EQ(a->body, echoed("GET", "/new", ""));
  EXPECT_TRUE(conns[0]->ClosedWithin(10s));
  for (int i : {1, 2}) {
    ASSERT_TRUE(conns[i]->Send(RawRequest("GET", "/still")));
    EXPECT_TRUE(conns[i]->Read()) << i;
  }
}

// --- stop ------------------------------------------------------------------------------------

TEST(Stop, ClosesIdleAtOnceAndFinishesRequestsInFlight) {
  std::atomic<bool> release{false}, entered{false};
  Listener l([&](Request& req, Response& res) {
    if (req.path == "/slow") {
      entered = true;
      while (!release) std::this_thread::sleep_for(5ms);
    }
    echo(req, res);
  });
  RawConn idle(l.port());
  ASSERT_TRUE(idle.Send(RawRequest("GET", "/")));
  ASSERT_TRUE(idle.Read());
  RawConn partial(l.port());
  ASSERT_TRUE(partial.Send("GET / HTTP/1.1\r\nHost:"));
  RawConn busy(l.port());
  ASSERT_TRUE(busy.Send(RawRequest("GET", "/slow")));
  ASSERT_TRUE(eventually([&] { return entered.load(); }));

  Status stopped;
  std::thread stopper([&] { stopped = l.Stop(); });
  EXPECT_TRUE(idle.ClosedWithin(10s));
  EXPECT_TRUE(partial.ClosedWithin(10s));
  EXPECT_TRUE(eventually([&] { return testing::Refused(l.port()); }));
  release = true;
  auto a = busy.Read();
  ASSERT_TRUE(a) << "a request in flight is answered";
  EXPECT_EQ(a->body, echoed("GET", "/slow", ""));
  EXPECT_EQ(a->Header("connection"), "close");
  stopper.join();
  EXPECT_TRUE(stopped);
}

TEST(Stop, ARequestPastTheLimitIsReportedAndLetFinish) {
  std::atomic<bool> release{false}, entered{false}, finished{false};
  Listener l([&](Request& req, Response& res) {
    entered = true;
    while (!release) std::this_thread::sleep_for(5ms);
    echo(req, res);
    finished = true;
  });
  RawConn busy(l.port());
  ASSERT_TRUE(busy.Send(RawRequest("GET", "/stuck")));
  ASSERT_TRUE(eventually([&] { return entered.load(); }));
  Status st = l.server().Shutdown(100ms);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text, "关闭超时: 仍有请求未处理完");
  // Serve (joined by Stop) returns only after the handler has come back.
  release = true;
  EXPECT_TRUE(l.Stop());
  EXPECT_TRUE(finished);
}

// --- through the app ---------------------------------------------------------------------------

// An address that cannot be listened on is refused before anything is opened, and says why.
// --- work left for after the answer ---------------------------------------------------------

// A handler's AfterAnswer work runs once the answer has been sent: here it waits for the client
// to say it has the answer, which it could never do if the work ran first.
TEST(AfterAnswer, RunsOnceTheAnswerIsSent) {
  std::promise<void> answered;
  std::shared_future<void> got = answered.get_future().share();
  std::atomic<int> released{0};  // 1: the client released it, 2: it gave up waiting
  Listener l([&](Request&, Response& res) {
    AfterAnswer([&, got] { released = got.wait_for(20s) == std::future_status::ready ? 1 : 2; });
    res.Send(200, "text/plain", "ok");
  });
  RawConn conn(l.port());
  ASSERT_TRUE(conn.Send(RawRequest("GET", "/a")));
  auto a = conn.Read();
  ASSERT_TRUE(a);
  EXPECT_EQ(a->body, "ok");
  answered.set_value();
  ASSERT_TRUE(eventually([&] { return released.load() != 0; }, 30s));
  EXPECT_EQ(released.load(), 1);
}

// Outside a request the work runs at once; a scope runs what it was left when it ends, and work
// left by that work goes to the scope outside it.
TEST(AfterAnswer, ScopesNestAndNoScopeRunsAtOnce) {
  std::vector<std::string> ran;
  AfterAnswer([&] { ran.push_back("no scope"); });
  EXPECT_EQ(ran, (std::vector<std::string>{"no scope"}));
  {
    AnswerScope outer;
    {
      AnswerScope inner;
      AfterAnswer([&] {
        ran.push_back("inner");
        AfterAnswer([&] { ran.push_back("left by inner"); });
      });
      EXPECT_EQ(ran.size(), 1u);
    }
    EXPECT_EQ(ran, (std::vector<std::string>{"no scope", "inner"}));
  }
  EXPECT_EQ(ran, (std::vector<std::string>{"no scope", "inner", "left by inner"}));
}

// --- handlers that throw -------------------------------------------------------------------

// What the log file holds so far.
std::string logText(std::FILE* f) {
  std::string text;
  std::rewind(f);
  char buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) text.append(buf, n);
  return text;
}

TEST(Throws, AreAnsweredLoggedAndLeaveTheListenerServing) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::tmpfile(), std::fclose);
  ASSERT_TRUE(file);
  Logger log(nullptr, file.get());
  Listener l(
      [](Request& req, Response& res) {
        if (req.path == "/error") throw std::runtime_error("handler broke");
        if (req.path == "/int") throw 7;
        if (req.path == "/events") {
          return http::StartEventStream(res, [](std::shared_ptr<http::StreamSink>) {
            throw std::runtime_error("starter broke");
          });
        }
        res.Send(200, "text/plain", "fine\n");
      },
      Listener::testLimits(), log);
  struct Case {
    std::string path;
    int status;                       // 0: the connection closes
    std::vector<std::string> logged;  // in the log line
  };
  const std::vector<Case> cases = {
      {"/error", 500, {"level=WARN", "path=/error", "err=\"handler broke\""}},
      {"/int", 500, {"path=/int", "err=未知异常"}},
      {"/events", 0, {"事件流启动时抛出异常", "err=\"starter broke\""}},
  };
  for (const Case& c : cases) {
    RawConn conn(l.port());
    ASSERT_TRUE(conn.Send(RawRequest("GET", c.path))) << c.path;
    if (c.status != 0) {
      auto a = conn.Read();
      ASSERT_TRUE(a) << c.path;
      EXPECT_EQ(a->status, c.status) << c.path;
      EXPECT_EQ(a->body, "Internal Server Error\n") << c.path;
    } else {
      // The close may overtake the head's write: only the close is certain.
      EXPECT_TRUE(conn.ClosedWithin(10s)) << c.path;
    }
    // The line is written before the client is answered or closed.
    std::string text = logText(file.get());
    for (const std::string& want : c.logged) {
      EXPECT_NE(text.find(want), std::string::npos) << c.path << " wants " << want << " in\n"
                                                    << text;
    }
    RawConn next(l.port());
    ASSERT_TRUE(next.Send(RawRequest("GET", "/fine"))) << c.path;
    auto a = next.Read();
    ASSERT_TRUE(a) << c.path;
    EXPECT_EQ(a->body, "fine\n") << c.path;
  }
}

TEST(Bind, UnusableAddressesAreRefusedWithTheReason) {
  struct Case {
    std::string addr;
    std::string want;
  };
  const Case cases[] = {
      {"127.0.0.1", "无法监听 127.0.0.1: 地址缺少端口"},
      {"127.0.0.1:http", "无法监听 127.0.0.1:http: 端口不合法"},
      {"127.0.0.1:65536", "无法监听 127.0.0.1:65536: 端口不合法"},
      {"127.0.0.1:-1", "无法监听 127.0.0.1:-1: 端口不合法"},
  };
  for (const Case& c : cases) {
    http::Server server([](Request&, Response&) {});
    Status st = server.Bind(c.addr);
    ASSERT_FALSE(st) << c.addr;
    EXPECT_EQ(st.error().text, c.want);
  }
  // A port already taken names the step that failed.
  Listener taken([](Request&, Response&) {});
  std::string addr = "127.0.0.1:" + std::to_string(taken.port());
  http::Server second([](Request&, Response&) {});
  Status st = second.Bind(addr);
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().text.starts_with("无法监听 " + addr + ": bind: ")) << st.error().text;
}

TEST(AppTransport, BodylessPostsAndFormTypedJson) {
  testing::TestServer srv([](app::Config& c) { c.no_backup = false; });
  std::string admin = testing::LoginAdmin(srv);
  std::string auth = "Authorization: Bearer " + admin + "\r\n";
  RawConn conn(srv.port());
  // As cron's curl sends it: no body, no Content-Length.
  ASSERT_TRUE(
      conn.Send("POST /pos/v1/admin/backup HTTP/1.1\r\nHost: 127.0.0.1\r\n" + auth + "\r\n"));
  auto backup = conn.Read();
  ASSERT_TRUE(backup);
  EXPECT_EQ(backup->status, 200) << backup->body;

  // The 1 MiB JSON rule and its answer hold whatever the content type says; more than the
  // largest route limit is refused the same way and the connection closed.
  struct Case {
    std::string name;
    size_t size;
    bool closes;
  };
  for (const Case& c : std::vector<Case>{
           {"9 KB", 9 << 10, false}, {"2 MiB", 2 << 20, false}, {"6 MiB", 6 << 20, true}}) {
    RawConn one(srv.port());
    ASSERT_TRUE(one.Send(RawRequest("POST", "/pos/v1/orders",
                                    auth + "Content-Type: application/x-www-form-urlencoded\r\n",
                                    std::string(c.size, 'a'))))
        << c.name;
    auto a = one.Read();
    ASSERT_TRUE(a) << c.name;
    EXPECT_EQ(a->status, 400) << c.name;
    EXPECT_EQ(testing::Json::parse(a->body, nullptr, false)["message"], "请求体不是合法 JSON")
        << c.name;
    EXPECT_EQ(a->Header("connection") == "close", c.closes) << c.name;
  }
  // A 9 KB JSON body with a form content type is read as the JSON it is.
  RawConn cat(srv.port());
  ASSERT_TRUE(cat.Send(RawRequest("POST", "/pos/v1/categories",
                                  auth + "Content-Type: application/x-www-form-urlencoded\r\n",
                                  R"({"name":"夜宵"})" + std::string(9 << 10, ' '))));
  auto created = cat.Read();
  ASSERT_TRUE(created);
  EXPECT_EQ(created->status, 201) << created->body;
  EXPECT_EQ(testing::Json::parse(created->body, nullptr, false)["name"], "夜宵") << created->body;
}

TEST(AppTransport, GzipWhenAcceptedAndWorthIt) {
  testing::TestServer srv;
  std::string admin = testing::LoginAdmin(srv);
  std::string auth = "Authorization: Bearer " + admin + "\r\n";
  struct Case {
    std::string name, target, accept;
    bool gzip;
  };
  const std::vector<Case> cases = {
      {"products, gzip accepted", "/pos/v1/products", "gzip, deflate, br", true},
      {"products, weighted", "/pos/v1/products", "br;q=1.0, gzip;q=0.5", true},
      {"products, refused", "/pos/v1/products", "gzip;q=0, br", false},
      {"products, nothing accepted", "/pos/v1/products", "", false},
      {"small answer", "/version", "gzip", false},
  };
  std::string plain;
  for (const Case& c : cases) {
    RawConn conn(srv.port());
    std::string extra = auth;
    if (!c.accept.empty()) extra += "Accept-Encoding: " + c.accept + "\r\n";
    ASSERT_TRUE(conn.Send(RawRequest("GET", c.target, extra)));
    auto a = conn.Read();
    ASSERT_TRUE(a) << c.name;
    ASSERT_EQ(a->status, 200) << c.name;
    EXPECT_EQ(a->Header("content-encoding") == "gzip", c.gzip) << c.name;
    if (c.target == "/pos/v1/products") {
      std::string body = c.gzip ? gunzip(a->body) : a->body;
      if (plain.empty()) plain = body;
      EXPECT_EQ(body, plain) << c.name;
      EXPECT_GT(body.size(), 1024u);
      EXPECT_EQ(a->Header("vary"), "Accept-Encoding") << c.name;
      if (c.gzip) {
        EXPECT_LT(a->body.size(), body.size() / 3) << c.name;
      }
    }
  }
}

TEST(AppTransport, PicturesGoOutAsTheyAreWithRanges) {
  testing::TestServer srv;
  std::string bytes = "\x89PNG\r\n\x1a\n" + std::string(4000, 'p');  // compressible on purpose
  { std::ofstream(srv.dataDir() + "/images/p7.png", std::ios::binary) << bytes; }
  struct Case {
    std::string range;
    int status;
    std::string body, content_range;
  };
  const std::vector<Case> cases = {
      {"", 200, bytes, ""},
      {"bytes=0-7", 206, bytes.substr(0, 8), "bytes 0-7/4008"},
      {"bytes=4000-", 206, bytes.substr(4000), "bytes 4000-4007/4008"},
      {"bytes=-3", 206, bytes.substr(4005), "bytes 4005-4007/4008"},
      {"bytes=4000-99999", 206, bytes.substr(4000), "bytes 4000-4007/4008"},
      {"bytes=5000-6000", 416, "", "bytes */4008"},
      {"bytes=0-1,5-6", 200, bytes, ""},
      {"pages=1-2", 200, bytes, ""},
  };
  for (const Case& c : cases) {
    RawConn conn(srv.port());
    std::string extra = "Accept-Encoding: gzip\r\n";
    if (!c.range.empty()) extra += "Range: " + c.range + "\r\n";
    ASSERT_TRUE(conn.Send(RawRequest("GET", "/pos/v1/images/p7.png", extra)));
    auto a = conn.Read();
    ASSERT_TRUE(a) << c.range;
    EXPECT_EQ(a->status, c.status) << c.range;
    EXPECT_EQ(a->body, c.body) << c.range;
    EXPECT_EQ(a->Header("content-range"), c.content_range) << c.range;
    EXPECT_EQ(a->Header("content-encoding"), "") << c.range;
    if (c.status != 416) {
      EXPECT_EQ(a->Header("content-type"), "image/png") << c.range;
    }
  }
}

// SIGTERM while a body is still arriving: the request is in flight and is answered.
TEST(AppTransport, StopWaitsForABodyStillArriving) {
  testing::TempDir cwd;
  int port = testing::FreePort();
  testing::Process p(
      testing::TillhopBinary(),
      {"-addr", "127.0.0.1:" + std::to_string(port), "-admin-pin", "1234", "-no-backup"},
      cwd.str());
  ASSERT_TRUE(testing::WaitForHealth(port)) << p.Stderr();
  std::string body = R"({"username":"admin","pin":"1234"})";
  RawConn conn(port);
  // The 100 Continue says the head has arrived: the request is in flight from here.
  ASSERT_TRUE(
      conn.Send("POST /pos/v1/auth/login HTTP/1.1\r\nHost: 127.0.0.1\r\nExpect: 100-continue\r\n"
                "Content-Type: application/json\r\nContent-Length: " +
                std::to_string(body.size()) + "\r\n\r\n"));
  auto go_on = conn.Read();
  ASSERT_TRUE(go_on);
  ASSERT_EQ(go_on->status, 100);
  ASSERT_TRUE(conn.Send(body.substr(0, 10)));
  RawConn idle(port);
  ASSERT_TRUE(idle.connected());
  p.Signal(SIGTERM);
  EXPECT_TRUE(eventually([&] { return testing::Refused(port); }, 5s));
  // The rest of the body goes at once: the stop's grace period runs from the signal, and a
  // loaded machine may take seconds over the checks below.
  ASSERT_TRUE(conn.Send(body.substr(10)));
  EXPECT_TRUE(idle.ClosedWithin(5s)) << "idle connections close at once";
  auto a = conn.Read();
  ASSERT_TRUE(a);
  EXPECT_EQ(a->status, 200) << a->body;
  EXPECT_EQ(p.Wait(std::chrono::seconds(10)), 0) << p.Stderr();
}

// --- helpers -----------------------------------------------------------------------------------

TEST(Target, Decoding) {
  struct Case {
    std::string target, path, raw_query;
    std::multimap<std::string, std::string> query;
  };
  const std::vector<Case> cases = {
      {"/a/b", "/a/b", "", {}},
      {"/a%2Fb%zz%4", "/a/b%zz%4", "", {}},
      {"/s?q=a+b%26c&x&=v&&k=1&k=2",
       "/s",
       "q=a+b%26c&x&=v&&k=1&k=2",
       {{"q", "a b&c"}, {"x", ""}, {"", "v"}, {"k", "1"}, {"k", "2"}}},
      {"/p+q", "/p+q", "", {}},
      {"http://host:8080/abs?x=1", "/abs", "x=1", {{"x", "1"}}},
      {"http://host", "/", "", {}},
  };
  for (const Case& c : cases) {
    Request req;
    http::DecodeTarget(c.target, req);
    EXPECT_EQ(req.path, c.path) << c.target;
    EXPECT_EQ(req.raw_query, c.raw_query) << c.target;
    EXPECT_EQ(req.query, c.query) << c.target;
  }
}

TEST(Multipart, StrictForms) {
  const std::string type = "multipart/form-data; boundary=XyZ";
  auto part = [](const std::string& disposition, const std::string& content,
                 const std::string& more_headers = "") {
    return "--XyZ\r\nContent-Disposition: " + disposition + "\r\n" + more_headers + "\r\n" +
           content + "\r\n";
  };
  const std::string file = part("form-data; name=\"file\"; filename=\"a b.png\"", "PNG\r\nDATA",
                                "Content-Type: image/png\r\n");
  const std::string field = part("form-data; name=note", "hi");
  struct Case {
    std::string name, content_type, body;
    bool ok;
    size_t parts = 0;
  };
  std::string many;
  for (size_t i = 0; i <= http::kMaxFormParts; ++i) many += field;
  const std::vector<Case> cases = {
      {"file and field", type, file + field + "--XyZ--\r\n", true, 2},
      {"quoted boundary", "multipart/form-data; boundary=\"XyZ\"", file + "--XyZ--", true, 1},
      {"preamble and epilogue", type, "ignored\r\n" + file + "--XyZ--\r\nafter", true, 1},
      {"empty form", type, "--XyZ--\r\n", true, 0},
      {"no boundary", "multipart/form-data", file + "--XyZ--\r\n", false},
      {"other type", "text/plain; boundary=XyZ", file + "--XyZ--\r\n", false},
      {"garbage", type, "garbage", false},
      {"no closing boundary", type, file, false},
      {"cut inside a part", type, file.substr(0, file.size() - 6), false},
      {"no disposition", type, "--XyZ\r\nContent-Type: x\r\n\r\nabc\r\n--XyZ--", false},
      {"no name", type, part("form-data; filename=\"a\"", "x") + "--XyZ--", false},
      {"not form-data", type, part("attachment; name=\"a\"", "x") + "--XyZ--", false},
      {"folded header", type,
       "--XyZ\r\nContent-Disposition: form-data;\r\n name=\"a\"\r\n\r\nx\r\n--XyZ--", false},
      {"unclosed quote", type, part("form-data; name=\"a", "x") + "--XyZ--", false},
      {"too many parts", type, many + "--XyZ--", false},
      {"part head too long", type,
       part("form-data; name=a", "x", "X-Pad: " + std::string(http::kMaxPartHead, 'p') + "\r\n") +
           "--XyZ--",
       false},
  };
  for (const Case& c : cases) {
    auto parts = http::ParseMultipart(c.content_type, c.body);
    ASSERT_EQ(parts.has_value(), c.ok) << c.name;
    if (!parts) continue;
    EXPECT_EQ(parts->size(), c.parts) << c.name;
  }
  auto parts = http::ParseMultipart(type, file + field + "--XyZ--");
  ASSERT_TRUE(parts);
  EXPECT_EQ((*parts)[0].name, "file");
  EXPECT_EQ((*parts)[0].filename, "a b.png");
  EXPECT_EQ((*parts)[0].content_type, "image/png");
  EXPECT_EQ((*parts)[0].content, "PNG\r\nDATA");
  EXPECT_EQ((*parts)[1].name, "note");
  EXPECT_EQ((*parts)[1].filename, "");
  EXPECT_EQ((*parts)[1].content, "hi");
}

TEST(Gzip, AcceptEncodingAndTypes) {
  const std::vector<std::pair<std::string, bool>> accept = {
      {"gzip", true},
      {"GZIP", true},
      {"deflate, gzip;q=0.1", true},
      {"gzip;q=0", false},
      {"gzip; q=0.000", false},
      {"*", true},
      {"*;q=0", false},
      {"br", false},
      {"", false},
      {"*, gzip;q=0", false},
      {"x-gzip", true},
  };
  for (const auto& [value, want] : accept) EXPECT_EQ(http::AcceptsGzip(value), want) << value;
  for (const char* yes :
       {"application/json; charset=utf-8", "text/html; charset=utf-8", "text/csv; charset=utf-8",
        "text/javascript; charset=utf-8", "image/svg+xml"}) {
    EXPECT_TRUE(http::Compressible(yes)) << yes;
  }
  for (const char* no : {"image/png", "image/jpeg", "font/woff2", "application/octet-stream", ""}) {
    EXPECT_FALSE(http::Compressible(no)) << no;
  }
  // 204s and short answers stay as they are.
  Request req;
  req.headers = {{"Accept-Encoding", "gzip"}};
  Response none;
  none.status = 204;
  none.SetHeader("Content-Type", "text/plain");
  none.body = std::string(5000, 'a');
  http::MaybeGzip(req, none, 1024);
  EXPECT_EQ(none.Header("Content-Encoding"), "");
  Response small;
  small.Send(200, "application/json", std::string(1023, ' '));
  http::MaybeGzip(req, small, 1024);
  EXPECT_EQ(small.Header("Content-Encoding"), "");
  Response big;
  big.Send(200, "application/json", std::string(1024, ' '));
  http::MaybeGzip(req, big, 1024);
  EXPECT_EQ(big.Header("Content-Encoding"), "gzip");
  EXPECT_EQ(gunzip(big.body), std::string(1024, ' '));
}

}  // namespace
}  // namespace tillhop

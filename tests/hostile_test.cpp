// Hostile clients against the whole server (default limits, loopback): slow heads and bodies, a
// thousand idle connections, oversized heads, request-smuggling forms and picture bombs. Each
// attack runs while a fresh client asks for /pos/v1/health, which must be answered meanwhile;
// each attack itself ends in a refusal or a close, never in a request read two ways.
// (Timings of these attacks are figures for bench/, not checks here.)
#include <gtest/gtest.h>
#include <zlib.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/order_support.h"
#include "support/raw_http.h"

namespace tillhop::testing {
namespace {

using namespace std::chrono_literals;

class Hostile : public ::testing::Test {
 protected:
  // A new connection's health check answers 200.
  void expectHealthy(const std::string& during) {
    Client fresh = srv.NewClient();
    HttpResult r = fresh.Get("/pos/v1/health");
    EXPECT_EQ(r.status, 200) << "health while " << during << ": " << r.body;
  }
  // Health answered again and again while `attack` runs on its own thread.
  void healthyDuring(const std::string& what, const std::function<void()>& attack) {
    std::atomic<bool> done{false};
    std::thread t([&] {
      attack();
      done = true;
    });
    int answered = 0;
    while (!done || answered == 0) {
      expectHealthy(what);
      ++answered;
      if (::testing::Test::HasFailure()) break;
    }
    t.join();
  }

  TestServer srv;
  Till till{srv};
};

TEST_F(Hostile, SlowHeadsAndBodiesHoldNobodyUp) {
  constexpr int kEach = 24;
  int product = static_cast<int>(till.Product("奶茶", 1300));
  std::string order = "{\"items\":[{\"productId\":\"" + std::to_string(product) +
                      "\",\"qty\":1}],\"note\":\"" + std::string(40, 'x') + "\"}";
  std::vector<std::unique_ptr<RawConn>> heads, bodies;
  for (int i = 0; i < kEach; ++i) {
    heads.push_back(std::make_unique<RawConn>(srv.port()));
    bodies.push_back(std::make_unique<RawConn>(srv.port()));
    ASSERT_TRUE(heads.back()->connected() && bodies.back()->connected());
    // The body's head arrives whole; the body itself only trickles.
    ASSERT_TRUE(bodies.back()->Send(
        "POST /pos/v1/orders HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + till.token() +
        "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(order.size()) +
        "\r\n\r\n"));
  }
  // Every 100 ms one more byte of each head and three of each body: a head of 600 bytes would
  // take a minute, far past the head time-out, so the listener closes every slow head before
  // it is whole; the bodies never pause long enough for theirs.
  std::string head =
      "GET /pos/v1/health HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Pad: " + std::string(600, 'a') +
      "\r\n\r\n";
  std::vector<bool> head_cut(kEach, false);
  size_t sent = 0, body_sent = 0;
  healthyDuring("heads and bodies trickle", [&] {
    for (; sent < head.size(); ++sent) {
      int open = 0;
      for (int i = 0; i < kEach; ++i) {
        if (!head_cut[i] && !heads[i]->Send(head.substr(sent, 1))) head_cut[i] = true;
        open += !head_cut[i];
        if (body_sent < order.size()) bodies[i]->Send(order.substr(body_sent, 3));
      }
      body_sent += 3;
      if (open == 0 && body_sent >= order.size()) break;
      std::this_thread::sleep_for(100ms);
    }
  });
  for (int i = 0; i < kEach; ++i) {
    // Cut off before the head was whole: closed, or told 408 and closed.
    EXPECT_TRUE(head_cut[i] || heads[i]->ClosedWithin(60s)) << "slow head " << i;
    auto answer = heads[i]->Read(false, 1s);
    EXPECT_TRUE(!answer || answer->status == 408) << answer->status_line;
  }
  EXPECT_LT(sent, head.size()) << "a slow head was read to its end";
  // The trickled bodies were slow but never paused past the body time-out: each sale went
  // through once its last byte came.
  for (int i = 0; i < kEach; ++i) {
    auto answer = bodies[i]->Read();
    ASSERT_TRUE(answer) << "slow body " << i;
    EXPECT_EQ(answer->status, 201) << answer->body;
  }
  EXPECT_EQ(till.Int("SELECT COUNT(*) FROM t_pos_order"), kEach);
  // A body that stops arriving is given up on: closed, or told 408 and closed.
  RawConn stalled(srv.port());
  ASSERT_TRUE(stalled.Send(
      "POST /pos/v1/orders HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + till.token() +
      "\r\nContent-Type: application/json\r\nContent-Length: 100\r\n\r\n{\"items\""));
  healthyDuring("a body stalls", [&] { EXPECT_TRUE(stalled.ClosedWithin(60s)); });
  auto answer = stalled.Read(false, 1s);
  EXPECT_TRUE(!answer || answer->status == 408) << answer->status_line;
}

TEST_F(Hostile, AThousandIdleConnectionsAndStillServing) {
  constexpr int kIdle = 1000;
  std::vector<std::unique_ptr<RawConn>> idle;
  for (int i = 0; i < kIdle; ++i) {
    idle.push_back(std::make_unique<RawConn>(srv.port()));
    ASSERT_TRUE(idle.back()->connected()) << "connection " << i;
  }
  expectHealthy("a thousand connections sit idle");
  // The idle ones are still served when they speak.
  for (int i : {0, kIdle / 2, kIdle - 1}) {
    ASSERT_TRUE(idle[i]->Send(RawRequest("GET", "/pos/v1/health")));
    auto answer = idle[i]->Read();
    ASSERT_TRUE(answer) << "idle connection " << i;
    EXPECT_EQ(answer->status, 200);
  }
  expectHealthy("a thousand connections sit idle");
}

TEST_F(Hostile, OversizedHeadsAreRefusedAtOnce) {
  std::string fields;
  for (int i = 0; i < 300; ++i) fields += "X-F" + std::to_string(i) + ": v\r\n";
  struct Case {
    std::string name, request;
  } cases[] = {
      {"one field of 64 KiB",
       RawRequest("GET", "/pos/v1/health", "X-Big: " + std::string(64 << 10, 'b') + "\r\n")},
      {"300 fields", RawRequest("GET", "/pos/v1/health", fields)},
      {"a target of 64 KiB", RawRequest("GET", "/pos/v1/health?q=" + std::string(64 << 10, 'q'))},
      {"a megabyte of head without its end",
       "GET /pos/v1/health HTTP/1.1\r\nX-Endless: " + std::string(1 << 20, 'e')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawConn conn(srv.port());
    conn.Send(c.request);  // the listener may close before taking it all
    expectHealthy(c.name);
    auto answer = conn.Read();
    ASSERT_TRUE(answer);
    EXPECT_TRUE(answer->status == 431 || answer->status == 414) << answer->status_line;
    EXPECT_TRUE(conn.ClosedWithin(30s));
  }
}

// Each form is followed on the same connection by a smuggled GET /version. A sound listener
// refuses the form (400, or 501 for a transfer coding it does not do) or reads it one way only,
// and in every case closes the connection after its one answer, so the smuggled request is never
// answered.
TEST_F(Hostile, SmugglingFormsAreNeverReadTwoWays) {
  const std::string smuggled = "GET /version HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  const std::string login = "POST /pos/v1/auth/login HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  struct Case {
    std::string name, head, body;
    std::set<int> allowed;
  } cases[] = {
      {"Content-Length with Transfer-Encoding",
       "Content-Length: 4\r\nTransfer-Encoding: chunked\r\n",
       "0\r\n\r\n",
       {400, 501}},
      {"Transfer-Encoding before Content-Length",
       "Transfer-Encoding: chunked\r\nContent-Length: 30\r\n",
       "0\r\n\r\n",
       {400, 501}},
      {"two different Content-Lengths", "Content-Length: 2\r\nContent-Length: 40\r\n", "{}", {400}},
      {"a Content-Length list", "Content-Length: 2, 40\r\n", "{}", {400}},
      {"chunked, then another coding",
       "Transfer-Encoding: chunked\r\nTransfer-Encoding: gzip\r\n",
       "0\r\n\r\n",
       {400, 501}},
      {"a coding other than chunked", "Transfer-Encoding: gzip\r\n", "", {400, 501}},
      {"a space before the colon",
       "Transfer-Encoding : chunked\r\nContent-Length: 2\r\n",
       "{}",
       {400, 501}},
      {"a chunk size past 64 bits",
       "Transfer-Encoding: chunked\r\n",
       "10000000000000000\r\n{}\r\n0\r\n\r\n",
       {400, 413}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawConn conn(srv.port());
    ASSERT_TRUE(conn.Send(login + c.head + "\r\n" + c.body + smuggled));
    expectHealthy(c.name);
    auto answer = conn.Read();
    ASSERT_TRUE(answer) << "no answer";
    EXPECT_TRUE(c.allowed.count(answer->status)) << answer->status_line << "\n" << answer->body;
    EXPECT_TRUE(conn.ClosedWithin(30s)) << "kept open after " << answer->status_line;
    auto second = conn.Read(false, 1s);
    EXPECT_FALSE(second) << "the smuggled request was answered: " << second->status_line;
  }
}

// A chunk of a PNG: length, type, data, checksum.
std::string pngChunk(const std::string& type, const std::string& data) {
  auto be32 = [](uint32_t v) {
    return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16),
                       static_cast<char>(v >> 8), static_cast<char>(v)};
  };
  std::string td = type + data;
  uLong crc = crc32(0, reinterpret_cast<const Bytef*>(td.data()), static_cast<uInt>(td.size()));
  return be32(static_cast<uint32_t>(data.size())) + td + be32(static_cast<uint32_t>(crc));
}

// An 8-bit grey PNG of w × h whose pixel stream inflates to `inflated` bytes of zeros (far more
// than the picture needs, when a bomb).
std::string greyPNG(uint32_t w, uint32_t h, size_t inflated) {
  std::string ihdr(13, '\0');
  for (int i = 0; i < 4; ++i) {
    ihdr[i] = static_cast<char>(w >> (24 - 8 * i));
    ihdr[4 + i] = static_cast<char>(h >> (24 - 8 * i));
  }
  ihdr[8] = 8;  // bit depth; colour type 0 (grey)
  z_stream z{};
  deflateInit(&z, 9);
  std::string zeros(1 << 20, '\0'), out;
  char buf[1 << 16];
  for (size_t left = inflated; left > 0 || z.avail_in > 0;) {
    if (z.avail_in == 0 && left > 0) {
      size_t n = std::min(left, zeros.size());
      z.next_in = reinterpret_cast<Bytef*>(zeros.data());
      z.avail_in = static_cast<uInt>(n);
      left -= n;
    }
    z.next_out = reinterpret_cast<Bytef*>(buf);
    z.avail_out = sizeof buf;
    deflate(&z, left == 0 ? Z_FINISH : Z_NO_FLUSH);
    out.append(buf, sizeof buf - z.avail_out);
    if (left == 0 && z.avail_in == 0 && z.avail_out != 0) break;
  }
  deflateEnd(&z);
  return "\x89PNG\r\n\x1a\n" + pngChunk("IHDR", ihdr) + pngChunk("IDAT", out) +
         pngChunk("IEND", "");
}

// A baseline JPEG head claiming w × h (frame header, no scan data).
std::string jpegClaiming(uint16_t w, uint16_t h) {
  std::string sof = {'\xFF', '\xD8', '\xFF', '\xC0', 0, 11, 8};
  sof += {static_cast<char>(h >> 8),
          static_cast<char>(h),
          static_cast<char>(w >> 8),
          static_cast<char>(w),
          1,
          1,
          0x11,
          0};
  return sof + "\xFF\xD9";
}

TEST_F(Hostile, PictureBombsCostOthersNothing) {
  int64_t product = till.Product("奶茶", 1300);
  std::string path = "/pos/v1/products/" + std::to_string(product) + "/image";
  struct Case {
    std::string name, file;
    std::set<int> allowed;
  } cases[] = {
      {"a PNG claiming 60000 × 60000", greyPNG(60000, 60000, 1 << 20), {400}},
      {"a JPEG claiming 65500 × 65500", jpegClaiming(65500, 65500), {400}},
      // Within the size rule, but its pixel stream inflates to 512 MiB: read only as far as
      // the picture goes, or refused.
      {"a PNG whose stream inflates to 512 MiB", greyPNG(1200, 1200, 512u << 20), {200, 400}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_LT(c.file.size(), 5u << 20);
    const std::string boundary = "bomb7d1";
    std::string form = "--" + boundary +
                       "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"x.png\"\r\n"
                       "Content-Type: image/png\r\n\r\n" +
                       c.file + "\r\n--" + boundary + "--\r\n";
    std::atomic<int> wrong{0};
    healthyDuring(c.name, [&] {
      std::vector<std::thread> senders;
      for (int i = 0; i < 4; ++i) {
        senders.emplace_back([&] {
          Client cli = srv.NewClient();
          HttpResult r = cli.Send("POST", path, form, "multipart/form-data; boundary=" + boundary,
                                  till.token());
          if (!c.allowed.count(r.status)) {
            ADD_FAILURE() << r.status << " " << r.body;
            ++wrong;
          }
          if (r.status == 400) {
            EXPECT_TRUE(r.body.find("图片") != std::string::npos) << r.body;
          }
        });
      }
      for (auto& s : senders) s.join();
    });
    EXPECT_EQ(wrong, 0);
  }
}

}  // namespace
}  // namespace tillhop::testing

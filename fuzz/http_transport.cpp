// The HTTP listener as a client meets it: the input is sent as it is over loopback to a real
// listener (heads, chunked and sized bodies, pipelined requests, anything else), the sending
// side is closed, and the answer is read to its end. Whatever arrives, the listener answers in
// HTTP or closes, never with a 500, and closes once the client has nothing more to say.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>

#include "check.h"
#include "http/json.h"
#include "http/router.h"
#include "http/server.h"

namespace {

using namespace tillhop;
using namespace std::chrono_literals;

struct Listener {
  http::Router router;
  std::unique_ptr<http::Server> server;
  std::thread thread;

  Listener() {
    router.Handle("POST /json", [](http::Request& req, http::Response& res) {
      auto j = http::ReadJSON(req);
      http::kMessage(res, j ? 200 : 400, j ? "ok" : "bad");
    });
    router.Handle("POST /form", [](http::Request& req, http::Response& res) {
      http::kMessage(res, req.form_invalid ? 400 : 200, std::to_string(req.files.size()));
    });
    router.Handle("GET /items/{id}", [](http::Request& req, http::Response& res) {
      http::kMessage(res, 200, req.Param("id") + req.Query("q"));
    });
    http::Limits limits;
    limits.head_timeout = 500ms;
    limits.body_timeout = 500ms;
    limits.idle_timeout = 500ms;
    limits.max_body = 64u << 10;
    limits.threads = 2;
    server = std::make_unique<http::Server>(
        [this](http::Request& req, http::Response& res) { router.Serve(req, res); }, limits);
    FUZZ_CHECK(server->Bind("127.0.0.1:0").has_value(), "bind");
    thread = std::thread([this] { (void)server->Serve(); });
  }
};

Listener& listener() {
  static Listener* l = new Listener;  // started in the fuzzing process, after the fork
  return *l;
}

// Every answer in the reply starts a line with a status line; none is a 500.
void checkReply(std::string_view reply) {
  if (reply.empty()) return;
  FUZZ_CHECK(reply.substr(0, 7) == "HTTP/1.", "the reply is not HTTP");
  for (size_t at = 0; at != std::string_view::npos; at = reply.find("\r\n\r\nHTTP/1.", at + 1)) {
    size_t line = at == 0 ? 0 : at + 4;
    std::string_view status = reply.substr(line + 9, 3);
    FUZZ_CHECK(status != "500", "a 500 for a client's bytes");
  }
}

}  // namespace

// The listener starts before the first input, so that its start is not taken for the input's doing.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  listener();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Listener& l = listener();
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  FUZZ_CHECK(fd >= 0, "socket");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(l.server->Port()));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  FUZZ_CHECK(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0, "connect");
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  // The listener may stop reading (and close) before everything is sent.
  for (size_t sent = 0; sent < size;) {
    ssize_t n = ::send(fd, data + sent, size - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<size_t>(n);
  }
  ::shutdown(fd, SHUT_WR);
  std::string reply;
  // The listener's limits are half a second; the margin is for a loaded machine, where AFL++'s own
  // limit (scripts/fuzz.sh) meets a slow reply first and keeps the input as a hang.
  auto deadline = std::chrono::steady_clock::now() + 20s;
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                    deadline - std::chrono::steady_clock::now())
                                    .count());
    FUZZ_CHECK(left > 0 && ::poll(&p, 1, left) == 1, "the listener kept a finished client open");
    char buf[16384];
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    reply.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  if (std::getenv("FUZZ_VERBOSE")) std::fprintf(stderr, "%s\n----\n", reply.c_str());
  checkReply(reply);
  return 0;
}

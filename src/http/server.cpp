#include "http/server.h"

#include <httplib.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <future>
#include <thread>
#include <mutex>
#include <condition_variable>
#include <limits>
#include <strings.h>
#include <sys/socket.h>

namespace tillhop::http {

std::optional<std::pair<std::string, std::string>> SplitHostPort(std::string_view addr) {
  size_t colon = addr.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string host(addr.substr(0, colon));
  std::string port(addr.substr(colon + 1));
  if (!host.empty() && host.front() == '[') {
    if (host.back() != ']') return std::nullopt;
    host = host.substr(1, host.size() - 2);
  } else if (host.find(':') != std::string::npos) {
    return std::nullopt;  // an IPv6 address needs brackets
  }
  return std::pair{host, port};
}

namespace {

// Enough workers for every keep-alive connection a shop's devices and a load test hold at once.
constexpr size_t kWorkers = 64;
constexpr size_t kMaxPayload = 64u << 20;

void toOurs(const httplib::Request& in, Request& out) {
  out.method = in.method;
  out.path = in.path;
  size_t q = in.target.find('?');
  if (q != std::string::npos) out.raw_query = in.target.substr(q + 1);
  out.headers.assign(in.headers.begin(), in.headers.end());
  out.query.insert(in.params.begin(), in.params.end());
  out.body = in.body;
  for (const auto& [field, f] : in.files) {
    out.files.push_back(FormFile{f.name, f.filename, f.content_type, f.content});
  }
  out.remote_addr = in.remote_addr;
}

void writeTo(Response& res, httplib::Response& out) {
  out.status = res.status;
  std::string content_type = res.Header("Content-Type");
  for (const auto& [k, v] : res.headers) {
    if (strcasecmp(k.c_str(), "Content-Type") != 0) out.set_header(k.c_str(), v);
  }
  if (res.body.empty() && content_type.empty()) return;
  out.set_content(std::move(res.body), content_type.empty() ? "text/plain" : content_type.c_str());
}

}  // namespace

struct Server::Impl {
  httplib::Server svr;
  Handler root;
  std::atomic<bool> stopping{false};
  int listen_sock = -1;  // the socket the library binds and listens on
  std::promise<void> served;
  std::shared_future<void> served_future = served.get_future().share();
  // Requests being answered; the orderly stop waits for these, not for idle connections.
  std::mutex mu;
  std::condition_variable idle;
  int in_flight = 0;
  bool serving = false;  // Serve has begun (or will not, once stopping is set first)

  // Answers through the app unless the stop has begun (a late request on a kept-alive
  // connection then gets 503 and never reaches services that are closing).
  void answer(Request& req, httplib::Response& out) {
    {
      std::lock_guard lock(mu);
      if (stopping) {
        out.status = 503;
        out.set_content("{\"message\":\"服务正在停止\"}\n", "application/json; charset=utf-8");
        return;
      }
      ++in_flight;
    }
    Response res;
    root(req, res);
    writeTo(res, out);
    std::lock_guard lock(mu);
    if (--in_flight == 0) idle.notify_all();
  }
};

Server::Server(Handler root) : impl_(std::make_unique<Impl>()) {
  impl_->root = std::move(root);
  auto& svr = impl_->svr;
  svr.new_task_queue = [] { return new httplib::ThreadPool(kWorkers); };
  svr.set_tcp_nodelay(true);
  // SO_REUSEADDR only: the library's default SO_REUSEPORT would let a second instance bind the
  // same port and split the shop's requests between two processes.
  svr.set_socket_options([impl = impl_.get()](int sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    impl->listen_sock = sock;
  });
  svr.set_keep_alive_max_count(std::numeric_limits<int>::max());
  svr.set_keep_alive_timeout(5);
  svr.set_read_timeout(5, 0);
  svr.set_payload_max_length(kMaxPayload);
  auto handler = [this](const httplib::Request& in, httplib::Response& out) {
    Request req;
    toOurs(in, req);
    impl_->answer(req, out);
  };
  // The library answers a multipart form it cannot parse itself, with an empty 400, before any
  // handler runs. Hand such a request to the app all the same (so the gates come first), marked,
  // and answer with what the app says.
  using Outcome = httplib::Server::HandlerResponse;
  svr.set_error_handler(httplib::Server::HandlerWithResponse(
      [this](const httplib::Request& in, httplib::Response& out) -> Outcome {
    if (out.status != 400 || !out.body.empty()) return Outcome::Unhandled;
    std::string type = in.get_header_value("Content-Type");
    if (strncasecmp(type.c_str(), "multipart/form-data", 19) != 0) return Outcome::Unhandled;
    Request req;
    toOurs(in, req);
    req.files.clear();
    req.form_invalid = true;
    impl_->answer(req, out);
    return Outcome::Handled;
  }));
  svr.Get(".*", handler);
  svr.Post(".*", handler);
  svr.Put(".*", handler);
  svr.Patch(".*", handler);
  svr.Delete(".*", handler);
  svr.Options(".*", handler);
}

Server::~Server() {
  impl_->svr.stop();
}

Status Server::Bind(const std::string& addr) {
  auto hp = SplitHostPort(addr);
  if (!hp) return Fail(Kind::Other, "listen tcp " + addr + ": address " + addr + ": missing port in address");
  auto [host, port_text] = *hp;
  if (host.empty()) host = "0.0.0.0";
  char* end = nullptr;
  long port = std::strtol(port_text.c_str(), &end, 10);
  if (port_text.empty() || *end != '\0' || port < 0 || port > 65535) {
    return Fail(Kind::Other, "listen tcp " + addr + ": unknown port");
  }
  errno = 0;
  if (port == 0) {
    int p = impl_->svr.bind_to_any_port(host.c_str());
    if (p < 0) {
      return Fail(Kind::Other, "listen tcp " + addr + ": bind: " + std::strerror(errno ? errno : EADDRNOTAVAIL));
    }
    port_ = p;
  } else {
    if (!impl_->svr.bind_to_port(host.c_str(), static_cast<int>(port))) {
      return Fail(Kind::Other, "listen tcp " + addr + ": bind: " + std::strerror(errno ? errno : EADDRINUSE));
    }
    port_ = static_cast<int>(port);
  }
  // The library listens with a backlog of 5. When more devices connect at once the kernel drops
  // their handshakes; such a connection is accepted only after retransmissions, its request
  // arrives later still, and the worker's keep-alive wait for it runs out: the request is dropped
  // unanswered. Listening again on the bound socket raises the backlog.
  if (impl_->listen_sock >= 0) ::listen(impl_->listen_sock, SOMAXCONN);
  return {};
}

Status Server::Serve() {
  {
    std::lock_guard lock(impl_->mu);
    if (!impl_->stopping) impl_->serving = true;
  }
  bool ok = true;
  if (impl_->serving) ok = impl_->svr.listen_after_bind();
  bool stopped = impl_->stopping;
  impl_->served.set_value();
  if (!ok && !stopped) return Fail(Kind::Other, "http: 监听意外结束");
  return {};
}

Status Server::Shutdown(std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  bool serving;
  {
    std::lock_guard lock(impl_->mu);
    impl_->stopping = true;
    serving = impl_->serving;
  }
  // Stop accepting. stop() does nothing before the accept loop has begun, so a stop that comes
  // right after the start repeats it until the loop is seen running (or Serve has returned).
  while (serving &&
         impl_->served_future.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) {
    if (impl_->svr.is_running()) {
      impl_->svr.stop();
      break;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      return Fail(Kind::Other, "context deadline exceeded");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // Wait for the requests in flight; idle kept-alive connections are not waited for.
  std::unique_lock lock(impl_->mu);
  if (!impl_->idle.wait_until(lock, deadline, [this] { return impl_->in_flight == 0; })) {
    return Fail(Kind::Other, "context deadline exceeded");
  }
  return {};
}

}  // namespace tillhop::http

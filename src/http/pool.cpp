#include "http/pool.h"

#include <algorithm>
#include <exception>
#include <utility>

#if !defined(_WIN32)
#include <sys/resource.h>
#endif

#include "http/connection.h"

namespace tillhop::http {

namespace {

// Room for the open files the process needs besides its connections (database, log, backups,
// printers).
constexpr size_t kReservedFiles = 128;

// How often each worker looks for waits that have run out.
constexpr auto kSweepEvery = std::chrono::milliseconds(100);

}  // namespace

size_t fitConnections(size_t wanted) {
#if defined(_WIN32)
  return wanted;
#else
  struct rlimit rl;
  if (::getrlimit(RLIMIT_NOFILE, &rl) != 0) return wanted;
  rlim_t need = static_cast<rlim_t>(wanted + kReservedFiles);
  if (rl.rlim_cur != RLIM_INFINITY && rl.rlim_cur < need) {
    rlim_t raised = rl.rlim_max == RLIM_INFINITY ? need : std::min(need, rl.rlim_max);
    struct rlimit next = rl;
    next.rlim_cur = raised;
    if (::setrlimit(RLIMIT_NOFILE, &next) == 0) rl.rlim_cur = raised;
  }
  if (rl.rlim_cur == RLIM_INFINITY) return wanted;
  size_t fit = rl.rlim_cur > kReservedFiles * 2 ? rl.rlim_cur - kReservedFiles : rl.rlim_cur / 2;
  return std::min(wanted, fit);
#endif
}

void Core::scheduleSweep(Worker& w) {
  w.sweep.expires_after(kSweepEvery);
  w.sweep.async_wait([this, &w](error_code ec) {
    if (ec) return;
    auto now = Clock::now();
    auto seen = std::exchange(w.last_sweep, now);
    // Sweep may close (and so unlist) the connection it looks at: step past it first.
    for (auto it = w.conns.begin(); it != w.conns.end();) {
      auto c = it->lock();
      if (!c) {
        it = w.conns.erase(it);  // dropped without a close (a handler threw)
        continue;
      }
      ++it;
      c->Sweep(now, seen);
    }
    if (!stopping || open > 0) scheduleSweep(w);
  });
}

void Core::accept() {
  // Round robin, passing over workers whose thread is in a handler when one is free.
  size_t first = next_worker++;
  Worker* pick = workers[first % workers.size()].get();
  for (size_t i = 1; i < workers.size() && pick->busy > 0; ++i) {
    Worker* w = workers[(first + i) % workers.size()].get();
    if (w->busy < pick->busy) pick = w;
  }
  Worker& w = *pick;
  acceptor.async_accept(w.ioc, [this, &w](error_code ec, tcp::socket socket) {
    if (ec == asio::error::operation_aborted || !acceptor.is_open()) return;
    if (ec) {
      // Out of file descriptors (or a transient error): make room, and try again shortly
      // rather than spinning.
      shedOne();
      accept_pause.expires_after(std::chrono::milliseconds(50));
      accept_pause.async_wait([this](error_code wait_ec) {
        if (!wait_ec) accept();
      });
      return;
    }
    bool full = ++open > limits.max_connections;
    auto conn = std::make_shared<Connection>(this, &w, std::move(socket));
    asio::post(w.ioc, [conn] { conn->Start(); });
    if (full && !shedOne()) conn->PostClose();
    accept();
  });
}

bool Core::shedOne() {
  // Idle keep-alive connections go first; an open stream only when there is no other (its
  // client comes back and resumes where it was).
  std::shared_ptr<Connection> victim, stream;
  {
    std::lock_guard lock(mu);
    for (auto& weak : conns) {
      auto c = weak.lock();
      if (!c || c->Closing() || c->Busy()) continue;
      auto& pick = c->Streaming() ? stream : victim;
      if (!pick || c->IdleSince() < pick->IdleSince()) pick = std::move(c);
    }
  }
  if (!victim) victim = std::move(stream);
  if (!victim) return false;
  victim->PostClose();
  return true;
}

void Core::answer(Request& req, Response& res) {
  try {
    root(req, res);
  } catch (...) {
    // A handler must not take the listener down with it; the client gets a plain 500.
    log->Warn("请求处理时抛出异常",
              {{"method", req.method}, {"path", req.path}, {"err", thrownText()}});
    res = Response{};
    res.Send(500, "text/plain; charset=utf-8", "Internal Server Error\n");
  }
}

void runContext(asio::io_context& ioc, Logger& log) {
  for (;;) {
    try {
      ioc.run();
      return;
    } catch (...) {
      // The throw ended its own completion handler only; the thread serves the others on.
      log.Warn("网络回调抛出异常", {{"err", thrownText()}});
    }
  }
}

std::string thrownText() {
  try {
    throw;
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "未知异常";
  }
}

}  // namespace tillhop::http

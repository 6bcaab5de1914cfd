/*
 * Runs a TCP listener on a background thread that plays a network printer, and provides a refusing
 * port, a polling helper and a log kept in a temporary file. The thread serves one connection at a
 * time: each read goes through take(), which separates status queries from job bytes and sends the
 * answers. Tests steer it from their own thread through the atomic mode_ and stop_, while mu_
 * guards the received bytes, the chosen answer and the held sockets. The destructor has to join
 * the thread before it closes any descriptor.
 */
#include "support/print_support.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>

namespace tillhop::testing {

namespace {

int listenLoopback(int backlog, int* port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) std::abort();
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  // sin_port stays 0, so the kernel picks a free port; getsockname below reads back which one.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, backlog) != 0) {
    std::abort();
  }
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  *port = ntohs(a.sin_port);
  return fd;
}

int connectLoopback(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) std::abort();
  return fd;
}

}  // namespace

PrinterListener::PrinterListener(Mode mode) : mode_(mode) {
  if (mode == Mode::Stall) {
    // Backlog 0 takes one connection; while it waits unaccepted, later connects get no answer.
    fd_ = listenLoopback(0, &port_);
    // The kernel completes this connection without an accept, so the constructor does not hang
    // here.
    filler_ = connectLoopback(port_);
  } else {
    fd_ = listenLoopback(16, &port_);
  }
  // Started last, because loop() uses fd_ and mode_ at once.
  thread_ = std::thread([this] { loop(); });
}

PrinterListener::~PrinterListener() {
  // Every poll and sleep in loop() is at most 50 ms, so the thread sees the flag soon. Descriptors
  // are closed only after the join, since the thread still polls and reads them until then.
  stop_ = true;
  thread_.join();
  for (int fd : held_) ::close(fd);
  if (filler_ >= 0) ::close(filler_);
  ::close(fd_);
}

std::string PrinterListener::text() const { return "tcp://" + addr(); }
std::string PrinterListener::addr() const { return "127.0.0.1:" + std::to_string(port_); }

void PrinterListener::StartAccepting() {
  // The filler ends, so reading it finishes and the connections behind it are taken in turn.
  if (filler_ >= 0) ::shutdown(filler_, SHUT_WR);
  // The thread notices within one 20 ms sleep. The filler is then accepted like any other
  // connection, so Connections() counts it too.
  mode_ = Mode::Accept;
}

void PrinterListener::Answer(std::optional<print::PrinterState> state) {
  std::lock_guard lock(mu_);
  answer_ = state;
}

char PrinterListener::StatusByte(print::PrinterState state, int n) {
  using print::PrinterState;
  // Bits 1 and 4 are always set. DLE EOT 1: bit 3 offline. DLE EOT 2: bit 2 cover open, bit 5
  // stopped by paper end, bit 6 error. DLE EOT 4: bits 5 and 6 paper end.
  unsigned b = 0x12;
  // Unknown gives the same bytes as Ready, 0x12 throughout. PaperOut gives 0x1A for n = 1, 0x32
  // for n = 2 and 0x72 for n = 4.
  bool offline = state != PrinterState::Ready && state != PrinterState::Unknown;
  if (n == 1 && offline) b |= 0x08;
  if (n == 2 && state == PrinterState::CoverOpen) b |= 0x04;
  if (n == 2 && state == PrinterState::PaperOut) b |= 0x20;
  if (n == 2 && state == PrinterState::Offline) b |= 0x40;
  if (n == 4 && state == PrinterState::PaperOut) b |= 0x60;
  return static_cast<char>(b);
}

void PrinterListener::take(int fd, std::string& pending, bool ended) {
  std::string keep;
  std::string reply;
  size_t i = 0;
  std::lock_guard lock(mu_);
  while (i < pending.size()) {
    // A DLE as the last byte may be the start of a query, so it counts as one until more arrives.
    // If a read ends in 10 04, the loop stops at the 10, both bytes stay in pending, and a
    // following 01 completes the query.
    if (pending[i] == '\x10' && (i + 1 >= pending.size() || pending[i + 1] == '\x04')) {
      if (i + 2 >= pending.size() && !ended) break;  // the rest of the query is on its way
      if (i + 2 < pending.size()) {
        // Counted even when no answer is set; the three bytes are dropped either way.
        ++queries_;
        if (answer_) reply += StatusByte(*answer_, static_cast<unsigned char>(pending[i + 2]));
        i += 3;
        continue;
      }
    }
    keep += pending[i++];
  }
  bytes_ += keep;
  // Removes only what was handled, leaving an unfinished query at the front for the next read.
  pending.erase(0, i);
  if (!reply.empty()) (void)::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
}

std::string PrinterListener::Bytes() const {
  std::lock_guard lock(mu_);
  return bytes_;
}

bool PrinterListener::WaitForBytes(size_t n, std::chrono::milliseconds limit) const {
  // Bytes() takes and releases mu_ on each poll, so take() can add data between the checks.
  return Eventually([&] { return Bytes().size() >= n; }, limit);
}

void PrinterListener::loop() {
  while (!stop_) {
    if (mode_ == Mode::Stall) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      continue;
    }
    pollfd p{fd_, POLLIN, 0};
    // The short time-out lets the loop look at stop_ and mode_ again when nobody connects.
    if (::poll(&p, 1, 50) <= 0) continue;
    int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) continue;
    ++connections_;
    // The socket stays open and unread until the destructor, so a peer that keeps writing fills
    // the buffers and blocks.
    if (mode_ == Mode::Hold) {
      std::lock_guard lock(mu_);
      held_.push_back(c);
      continue;
    }
    char buf[65536];
    std::string pending;
    while (!stop_) {
      pollfd q{c, POLLIN, 0};
      if (::poll(&q, 1, 50) <= 0) continue;
      ssize_t n = ::read(c, buf, sizeof buf);
      if (n <= 0) break;
      pending.append(buf, static_cast<size_t>(n));
      take(c, pending, false);
    }
    // With the connection ended, a cut-off query can no longer be completed, so its bytes go into
    // bytes_ as ordinary data.
    take(c, pending, true);
    ::close(c);
  }
}

int RefusedPort() {
  // Bound but never listening: a connection is refused, and the port stays taken for the rest of
  // the process, so no listener of another test can get it meanwhile (a freed port could).
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    std::abort();
  }
  return ntohs(addr.sin_port);
}

bool Eventually(const std::function<bool()>& pred, std::chrono::milliseconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // One last check, so a condition met during the final sleep still counts and a limit of 0 tests
  // once.
  return pred();
}

CapturedLog::CapturedLog() {
  char name[] = "/tmp/tillhop-log-XXXXXX";
  // mkstemp replaces the X characters in name itself, so path_ is copied only afterwards.
  int fd = ::mkstemp(name);
  if (fd < 0) std::abort();
  path_ = name;
  file_ = ::fdopen(fd, "a");
  logger_ = std::make_unique<Logger>(nullptr, file_);
}

CapturedLog::~CapturedLog() {
  // The logger writes to file_, so it has to go before the file is closed.
  logger_.reset();
  std::fclose(file_);
  ::unlink(path_.c_str());
}

std::string CapturedLog::Text() const {
  // The logger flushes every line.
  std::ifstream in(path_, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace tillhop::testing

/*
 * Delivers byte streams to printers over TCP, through the platform spooler or into a file, and
 * reads the state of network printers. Resolve picks a TCP printer or the spooler from the
 * printer's text. TCP work runs through dial, which returns an owned non-blocking socket, then
 * writeAll and readSome, which poll against a deadline, so a stuck printer cannot hold up a
 * transfer for good. WriteWhenReady asks for the state on the same connection before sending the
 * job, and may report success without printing when the state is one that holds jobs.
 */
#include "print/printers.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/platform.h"
#include "util/text.h"

namespace tillhop::print {

namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

constexpr std::string_view kTCPPrefix = "tcp://";

std::unexpected<Error> failText(std::string text) { return Fail(Kind::Other, std::move(text)); }

// Never negative, because poll takes a negative time-out as "wait forever". A passed deadline
// gives 0, which makes poll check once and return.
int remainingMs(steady_clock::time_point deadline) {
  auto left = std::chrono::duration_cast<milliseconds>(deadline - steady_clock::now()).count();
  return left < 0 ? 0 : static_cast<int>(left);
}

// A connected socket, closed on destruction unless released.
class Socket {
 public:
  explicit Socket(int fd) : fd_(fd) {}
  // The moved-from socket keeps -1, so exactly one owner closes the descriptor.
  Socket(Socket&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  Socket(const Socket&) = delete;
  ~Socket() {
    if (fd_ >= 0) ::close(fd_);
  }
  int fd() const { return fd_; }
  // Closes now; the close error's text, or "" when it closed cleanly.
  std::string Close() {
    int fd = fd_;
    // Given up before closing, so the destructor does not close the same number again; by then it
    // could belong to another descriptor. Call this only while the socket is open.
    fd_ = -1;
    return ::close(fd) == 0 ? "" : std::strerror(errno);
  }

 private:
  int fd_;
};

// Connects to a canonical address within the time-out (over every address the host resolves to).
Result<Socket> dial(const std::string& addr, milliseconds timeout) {
  auto hp = SplitHostPort(addr);
  if (!hp) return failText("connect " + addr + ": 地址不合法");
  auto deadline = steady_clock::now() + timeout;
  addrinfo hints{};
  // Both IPv4 and IPv6 addresses are wanted; the loop below tries them in the order the resolver
  // gives.
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  if (int rc = ::getaddrinfo(hp->first.c_str(), hp->second.c_str(), &hints, &list); rc != 0) {
    return failText("lookup " + addr + ": " + ::gai_strerror(rc));
  }
  std::string last = "no address";
  for (addrinfo* a = list; a; a = a->ai_next) {
    // Non-blocking, so connect returns at once and poll can bound the wait; writeAll relies on the
    // same mode later. Close-on-exec keeps the socket out of programs this process starts.
    int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) {
      last = std::strerror(errno);
      continue;
    }
    // Owned from here on, so a failed attempt closes its descriptor when the loop moves to the
    // next address.
    Socket sock(fd);
    int rc = ::connect(fd, a->ai_addr, a->ai_addrlen);
    if (rc != 0 && errno == EINPROGRESS) {
      pollfd p{fd, POLLOUT, 0};
      int n;
      do {
        n = ::poll(&p, 1, remainingMs(deadline));
      } while (n < 0 && errno == EINTR);
      if (n == 0) {
        last = std::strerror(ETIMEDOUT);
        break;  // the time-out covers the whole dial
      }
      int err = 0;
      socklen_t len = sizeof err;
      // Becoming writable only means the connect has ended, not that it worked; SO_ERROR holds the
      // outcome, 0 for connected.
      if (n < 0 || ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
      rc = err == 0 ? 0 : -1;
      // Put back into errno so that the line recording the last error works alike for an immediate
      // and a delayed failure.
      errno = err;
    }
    if (rc == 0) {
      ::freeaddrinfo(list);
      return sock;
    }
    last = std::strerror(errno);
    if (remainingMs(deadline) == 0) break;
  }
  ::freeaddrinfo(list);
  return failText("connect " + addr + ": " + last);
}

// Writes every byte before the deadline.
Status writeAll(const Socket& sock, const std::string& addr, std::string_view bytes,
                steady_clock::time_point deadline) {
  size_t off = 0;
  while (off < bytes.size()) {
    // MSG_NOSIGNAL turns a connection closed by the printer into an EPIPE error; without it
    // SIGPIPE would by default end the whole process.
    ssize_t n = ::send(sock.fd(), bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
    if (n > 0) {
      off += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
      return failText("write " + addr + ": " + std::strerror(errno));
    }
    // The socket's buffer is full: wait until it takes more. The poll flags are not examined,
    // since a broken connection shows up as an error at the next send. The deadline is looked at
    // only here, when sending cannot go on.
    pollfd p{sock.fd(), POLLOUT, 0};
    int ready = ::poll(&p, 1, remainingMs(deadline));
    if (ready == 0) return failText("write " + addr + ": " + std::strerror(ETIMEDOUT));
    if (ready < 0 && errno != EINTR) return failText("write " + addr + ": " + std::strerror(errno));
  }
  return {};
}

// Reads up to n bytes before the deadline; fewer when the peer stops sending or time runs out.
std::string readSome(const Socket& sock, size_t n, steady_clock::time_point deadline) {
  std::string got;
  char buf[16];
  while (got.size() < n) {
    pollfd p{sock.fd(), POLLIN, 0};
    int ready = ::poll(&p, 1, remainingMs(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    // The request is capped at what is still missing, so the result never exceeds n; with n = 3
    // and one byte in hand, at most two more are read.
    ssize_t k = ::recv(sock.fd(), buf, std::min(sizeof buf, n - got.size()), 0);
    if (k < 0 && errno == EINTR) continue;
    // Zero means the peer has closed its side. What came before it is still returned, and
    // ReadStatus judges whether it is enough.
    if (k <= 0) break;
    got.append(buf, static_cast<size_t>(k));
  }
  return got;
}

}  // namespace

std::string_view StateCode(PrinterState s) {
  switch (s) {
    case PrinterState::Ready:
      return "ready";
    case PrinterState::PaperOut:
      return "paper_out";
    case PrinterState::CoverOpen:
      return "cover_open";
    case PrinterState::Offline:
      return "offline";
    case PrinterState::Unknown:
      break;
  }
  return "unknown";
}

// Empty for Ready and Unknown, which are not faults; callers use the text as a job's error and as
// a log line.
std::string_view StateMessage(PrinterState s) {
  switch (s) {
    case PrinterState::PaperOut:
      return "打印机缺纸";
    case PrinterState::CoverOpen:
      return "打印机盖未关";
    case PrinterState::Offline:
      return "打印机离线";
    default:
      return "";
  }
}

// States a person at the printer must clear. Service::step requeues such a job without spending a
// try, whereas Offline is a fault but does not hold jobs: they are still attempted.
bool HoldsJobs(PrinterState s) {
  return s == PrinterState::PaperOut || s == PrinterState::CoverOpen;
}

bool IsFault(PrinterState s) { return HoldsJobs(s) || s == PrinterState::Offline; }

// Takes three status bytes in the order printer, cause, paper; a shorter answer is Unknown. The
// specific causes are tested before the general offline bit, since a printer may report both. For
// example 0x1A 0x16 0x12 passes the fixed-bit check, and 0x16 & 0x04 gives CoverOpen although 0x1A
// & 0x08 also says offline. With 0x12 0x12 0x72, 0x72 & 0x60 gives PaperOut.
PrinterState ReadStatus(std::string_view answer) {
  if (answer.size() < 3) return PrinterState::Unknown;
  auto byte = [&](size_t i) { return static_cast<unsigned char>(answer[i]); };
  for (size_t i = 0; i < 3; ++i) {
    // Fixed bits of every real-time status byte; anything else is an echo or noise.
    if ((byte(i) & 0x93) != 0x12) return PrinterState::Unknown;
  }
  const unsigned printer = byte(0), cause = byte(1), paper = byte(2);
  if (cause & 0x04) return PrinterState::CoverOpen;
  if ((paper & 0x60) || (cause & 0x20)) return PrinterState::PaperOut;
  // Offline for another cause (an error, the feed button held) or a reported error.
  if ((printer & 0x08) || (cause & 0x40)) return PrinterState::Offline;
  return PrinterState::Ready;
}

Status Spooler::Write(std::string_view bytes) {
  // Nothing to print counts as success, without opening a spooler job.
  if (bytes.empty()) return {};
  return platform::SpoolRaw(Printer, bytes);
}

namespace {

// Drops whatever the printer sent that was not read (a status byte more than asked for): closing
// with unread input resets the connection, and a reset can cost the printer the job's tail.
void drainInput(const Socket& sock) {
  char buf[64];
  // MSG_DONTWAIT ends the loop as soon as nothing is waiting, so this never delays the close.
  while (::recv(sock.fd(), buf, sizeof buf, MSG_DONTWAIT) > 0) {
  }
}

// One try of a TCP delivery on a connection already made: every byte within the time-out, then
// the close. "" when it went through, else the error's text.
std::string sendAndClose(Socket& sock, const std::string& addr, std::string_view bytes,
                         milliseconds t) {
  Status st = writeAll(sock, addr, bytes, steady_clock::now() + t);
  drainInput(sock);
  std::string close_err = sock.Close();
  // The write error comes first: when sending failed, the close result says nothing useful about
  // the job.
  if (!st) return st.error().text;
  if (!close_err.empty()) return "close " + addr + ": " + close_err;
  return "";
}

}  // namespace

Status TCPPrinter::Write(std::string_view bytes) {
  milliseconds t = Timeout.count() > 0 ? Timeout : kDefaultTCPTimeout;
  std::string last;
  // A second try sends the whole stream again on a new connection: a printer that dropped the
  // first one has printed nothing usable of it.
  for (int attempt = 0; attempt < 2; ++attempt) {
    // Each try gets the full time-out for connecting and, in sendAndClose, a fresh one for
    // sending, so a failing printer can take several times t.
    auto sock = dial(Addr, t);
    if (!sock) {
      last = sock.error().text;
      continue;
    }
    last = sendAndClose(*sock, Addr, bytes, t);
    if (last.empty()) return {};
  }
  return failText("连接打印机 " + Addr + " 失败: " + last);
}

// Success does not by itself mean printed: with PaperOut or CoverOpen in state, nothing of the job
// was sent, so callers must test HoldsJobs(state) before marking it done. The state is Offline
// until a connection is made, then Unknown until a valid answer arrives. A silent printer costs
// the status wait and is then printed to anyway.
Status TCPPrinter::WriteWhenReady(std::string_view bytes, PrinterState& state) {
  milliseconds t = Timeout.count() > 0 ? Timeout : kDefaultTCPTimeout;
  milliseconds ask = StatusTimeout.count() > 0 ? StatusTimeout : kStatusTimeout;
  state = PrinterState::Offline;
  std::string last;
  if (auto sock = dial(Addr, t); !sock) {
    last = sock.error().text;
  } else {
    state = PrinterState::Unknown;
    // One deadline covers both sending the query and reading the answer.
    auto deadline = steady_clock::now() + ask;
    if (writeAll(*sock, Addr, kStatusQuery, deadline))
      state = ReadStatus(readSome(*sock, 3, deadline));
    if (HoldsJobs(state)) return {};
    last = sendAndClose(*sock, Addr, bytes, t);
    if (last.empty()) return {};
  }
  // The second try, as Write's.
  if (auto sock = dial(Addr, t); !sock) {
    last = sock.error().text;
  } else {
    std::string err = sendAndClose(*sock, Addr, bytes, t);
    if (err.empty()) {
      // The first dial failed but this one delivered, so Offline no longer holds; the state was
      // not asked on this connection, hence Unknown. A state read on the first connection is kept.
      if (state == PrinterState::Offline) state = PrinterState::Unknown;
      return {};
    }
    last = err;
  }
  return failText("连接打印机 " + Addr + " 失败: " + last);
}

PrinterState TCPPrinter::QueryStatus() {
  milliseconds t = StatusTimeout.count() > 0 ? StatusTimeout : kStatusTimeout;
  // A refused or timed-out connection is Offline; a printer that connects but gives no valid
  // answer is Unknown, which is not a fault.
  auto s = ProbeStatus(Addr, t, t);
  return s ? *s : PrinterState::Offline;
}

Status FilePrinter::Write(std::string_view bytes) {
  // Opened for appending, so successive jobs follow one another in the file; a write that fails
  // midway leaves the part already written.
  int fd = ::open(Path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return failText("open " + Path + ": " + std::strerror(errno));
  size_t off = 0;
  while (off < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + off, bytes.size() - off);
    if (n < 0 && errno == EINTR) continue;
    // A zero return counts as failure too; otherwise the loop could spin without progress.
    if (n <= 0) {
      // The text is taken before the close, which may overwrite errno.
      std::string err = n < 0 ? std::strerror(errno) : "short write";
      ::close(fd);
      return failText("write " + Path + ": " + err);
    }
    off += static_cast<size_t>(n);
  }
  ::close(fd);  // a close error is not the print's failure: the bytes are in the file
  return {};
}

bool IsTCP(std::string_view text) { return StartsWith(TrimSpace(text), kTCPPrefix); }

Result<std::string> ParseTCPAddr(std::string_view text) {
  std::string s = TrimSpace(text);
  if (StartsWith(s, kTCPPrefix)) s.erase(0, kTCPPrefix.size());
  if (s.empty()) return Fail(Kind::Invalid, std::string(kErrAddrEmpty));
  auto hp = SplitHostPort(s);
  if (!hp) return Fail(Kind::Invalid, std::string(kErrAddrFormPrefix) + std::string(text) + "）");
  auto& [host, port] = *hp;
  if (host.empty()) return Fail(Kind::Invalid, std::string(kErrAddrNoHost));
  if (port.empty()) return Fail(Kind::Invalid, std::string(kErrAddrNoPort));
  // A host containing colons is an IPv6 address and needs brackets to keep its port apart: host
  // "::1" with port "9100" becomes "[::1]:9100".
  if (host.find(':') != std::string::npos) return "[" + host + "]:" + port;
  return host + ":" + port;
}

Result<std::unique_ptr<TCPPrinter>> NewTCPPrinter(std::string_view text) {
  auto addr = ParseTCPAddr(text);
  if (!addr) return Fail(addr.error());
  return std::make_unique<TCPPrinter>(*addr, kDefaultTCPTimeout);
}

Result<std::shared_ptr<Printer>> Resolve(const std::string& text) {
  // Only the prefix selects TCP: a plain "host:port" is taken as a spooler printer's name.
  if (IsTCP(text)) {
    auto p = NewTCPPrinter(text);
    if (!p) return Fail(p.error());
    return std::shared_ptr<Printer>(std::move(*p));
  }
  if (TrimSpace(text).empty()) return Fail(Kind::Invalid, std::string(kErrEmptyName));
  return std::shared_ptr<Printer>(std::make_shared<Spooler>(text));
}

PrinterFor PrinterCallback(Logger& log) {
  // The logger is captured by reference and must outlive the callback. A null result is the signal
  // for Service::printerFor to use the default printer.
  return [&log](const std::string& text) -> std::shared_ptr<Printer> {
    auto p = Resolve(text);
    if (!p) {
      log.Warn("打印机地址不合法，回落默认打印机", {{"printer", text}, {"err", p.error().text}});
      return nullptr;
    }
    return *p;
  };
}

// Tests the connection only: nothing is sent, and the socket closes on return.
Status ProbeTCP(const std::string& addr, milliseconds timeout) {
  auto sock = dial(addr, timeout);
  if (!sock) return Fail(sock.error());
  return {};
}

// An error means no connection was made; once connected, a failed query or a bad answer is
// reported as Unknown instead.
Result<PrinterState> ProbeStatus(const std::string& addr, milliseconds connect_timeout,
                                 milliseconds answer_timeout) {
  auto sock = dial(addr, connect_timeout);
  if (!sock) return Fail(sock.error());
  auto deadline = steady_clock::now() + answer_timeout;
  if (!writeAll(*sock, addr, kStatusQuery, deadline)) return PrinterState::Unknown;
  return ReadStatus(readSome(*sock, 3, deadline));
}

std::string TestPage() {
  // ESC @ resets the printer, so modes left by an earlier job do not affect the page. The newlines
  // end the text line and feed two blank ones.
  return "\x1b\x40"
         "打印机连接测试 OK"
         "\n\n\n";
}

}  // namespace tillhop::print

#include "print/printers.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio.hpp>
#include <cerrno>
#include <cstring>
#include <memory>

#include "platform/platform.h"
#include "util/text.h"

namespace tillhop::print {

namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using std::chrono::milliseconds;
using std::chrono::steady_clock;

constexpr std::string_view kTCPPrefix = "tcp://";

std::unexpected<Error> failText(std::string text) { return Fail(Kind::Other, std::move(text)); }

// One dialer for every system, on Asio: each call has its own I/O context, so a printer that
// hangs holds up only the job that talks to it.
class Socket {
 public:
  Socket() : sock_(ioc_) {}
  asio::io_context& ioc() { return ioc_; }
  tcp::socket& sock() { return sock_; }
  // Closes now; the close error's text, or "" when it closed cleanly.
  std::string Close() {
    boost::system::error_code ec;
    sock_.close(ec);
    return ec ? ec.message() : "";
  }

 private:
  asio::io_context ioc_;
  tcp::socket sock_;
};

// Runs the socket's pending operation until it completes or the deadline passes. A late one is
// cancelled and its handler run here, so that it never fires later into a caller's stack frame
// that is gone; `ec` then says timed out.
void runUntil(Socket& s, steady_clock::time_point deadline, boost::system::error_code& ec,
              bool& done) {
  s.ioc().restart();
  s.ioc().run_until(deadline);
  if (done) return;
  boost::system::error_code ignored;
  s.sock().cancel(ignored);
  s.ioc().restart();
  s.ioc().run();
  ec = asio::error::timed_out;
}

// Connects to a canonical address within the time-out (over every address the host resolves to).
Result<std::unique_ptr<Socket>> dial(const std::string& addr, milliseconds timeout) {
  auto hp = SplitHostPort(addr);
  if (!hp) return failText("connect " + addr + ": 地址不合法");
  auto deadline = steady_clock::now() + timeout;
  auto s = std::make_unique<Socket>();
  boost::system::error_code ec;
  tcp::resolver resolver(s->ioc());
  auto found = resolver.resolve(hp->first, hp->second, ec);
  if (ec) return failText("lookup " + addr + ": " + ec.message());
  std::string last = "no address";
  for (const auto& entry : found) {
    boost::system::error_code ignored;
    s->sock().close(ignored);
    bool done = false;
    s->sock().async_connect(entry.endpoint(), [&](boost::system::error_code e) {
      ec = e;
      done = true;
    });
    runUntil(*s, deadline, ec, done);
    if (!ec) return s;
    last = ec.message();
    // The time-out covers the whole dial.
    if (ec == asio::error::timed_out || steady_clock::now() >= deadline) break;
  }
  return failText("connect " + addr + ": " + last);
}

// Writes every byte before the deadline.
Status writeAll(Socket& s, const std::string& addr, std::string_view bytes,
                steady_clock::time_point deadline) {
  boost::system::error_code ec;
  bool done = false;
  asio::async_write(s.sock(), asio::buffer(bytes.data(), bytes.size()),
                    [&](boost::system::error_code e, size_t) {
                      ec = e;
                      done = true;
                    });
  runUntil(s, deadline, ec, done);
  if (ec) return failText("write " + addr + ": " + ec.message());
  return {};
}

// Reads up to n bytes before the deadline; fewer when the peer stops sending or time runs out.
std::string readSome(Socket& s, size_t n, steady_clock::time_point deadline) {
  std::string got;
  char buf[16];
  while (got.size() < n) {
    boost::system::error_code ec;
    size_t k = 0;
    bool done = false;
    s.sock().async_read_some(asio::buffer(buf, std::min(sizeof buf, n - got.size())),
                             [&](boost::system::error_code e, size_t m) {
                               ec = e;
                               k = m;
                               done = true;
                             });
    runUntil(s, deadline, ec, done);
    got.append(buf, k);
    if (ec || k == 0) break;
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

bool HoldsJobs(PrinterState s) {
  return s == PrinterState::PaperOut || s == PrinterState::CoverOpen;
}

bool IsFault(PrinterState s) { return HoldsJobs(s) || s == PrinterState::Offline; }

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
  if (bytes.empty()) return {};
  return platform::SpoolRaw(Printer, bytes);
}

namespace {

// Drops whatever the printer sent that was not read (a status byte more than asked for): closing
// with unread input resets the connection, and a reset can cost the printer the job's tail.
void drainInput(Socket& s) {
  boost::system::error_code ec;
  s.sock().non_blocking(true, ec);
  if (ec) return;
  char buf[64];
  while (s.sock().read_some(asio::buffer(buf), ec) > 0 && !ec) {
  }
}

// One try of a TCP delivery on a connection already made: every byte within the time-out, then
// the close. "" when it went through, else the error's text.
std::string sendAndClose(Socket& sock, const std::string& addr, std::string_view bytes,
                         milliseconds t) {
  Status st = writeAll(sock, addr, bytes, steady_clock::now() + t);
  drainInput(sock);
  std::string close_err = sock.Close();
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
    auto sock = dial(Addr, t);
    if (!sock) {
      last = sock.error().text;
      continue;
    }
    last = sendAndClose(**sock, Addr, bytes, t);
    if (last.empty()) return {};
  }
  return failText("连接打印机 " + Addr + " 失败: " + last);
}

Status TCPPrinter::WriteWhenReady(std::string_view bytes, PrinterState& state) {
  milliseconds t = Timeout.count() > 0 ? Timeout : kDefaultTCPTimeout;
  milliseconds ask = StatusTimeout.count() > 0 ? StatusTimeout : kStatusTimeout;
  state = PrinterState::Offline;
  std::string last;
  if (auto sock = dial(Addr, t); !sock) {
    last = sock.error().text;
  } else {
    state = PrinterState::Unknown;
    auto deadline = steady_clock::now() + ask;
    if (writeAll(**sock, Addr, kStatusQuery, deadline))
      state = ReadStatus(readSome(**sock, 3, deadline));
    if (HoldsJobs(state)) return {};
    last = sendAndClose(**sock, Addr, bytes, t);
    if (last.empty()) return {};
  }
  // The second try, as Write's.
  if (auto sock = dial(Addr, t); !sock) {
    last = sock.error().text;
  } else {
    std::string err = sendAndClose(**sock, Addr, bytes, t);
    if (err.empty()) {
      if (state == PrinterState::Offline) state = PrinterState::Unknown;
      return {};
    }
    last = err;
  }
  return failText("连接打印机 " + Addr + " 失败: " + last);
}

PrinterState TCPPrinter::QueryStatus() {
  milliseconds t = StatusTimeout.count() > 0 ? StatusTimeout : kStatusTimeout;
  auto s = ProbeStatus(Addr, t, t);
  return s ? *s : PrinterState::Offline;
}

Status FilePrinter::Write(std::string_view bytes) {
  int fd = ::open(Path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return failText("open " + Path + ": " + std::strerror(errno));
  size_t off = 0;
  while (off < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + off, bytes.size() - off);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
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
  if (host.find(':') != std::string::npos) return "[" + host + "]:" + port;
  return host + ":" + port;
}

Result<std::unique_ptr<TCPPrinter>> NewTCPPrinter(std::string_view text) {
  auto addr = ParseTCPAddr(text);
  if (!addr) return Fail(addr.error());
  return std::make_unique<TCPPrinter>(*addr, kDefaultTCPTimeout);
}

Result<std::shared_ptr<Printer>> Resolve(const std::string& text) {
  if (IsTCP(text)) {
    auto p = NewTCPPrinter(text);
    if (!p) return Fail(p.error());
    return std::shared_ptr<Printer>(std::move(*p));
  }
  if (TrimSpace(text).empty()) return Fail(Kind::Invalid, std::string(kErrEmptyName));
  return std::shared_ptr<Printer>(std::make_shared<Spooler>(text));
}

PrinterFor PrinterCallback(Logger& log) {
  return [&log](const std::string& text) -> std::shared_ptr<Printer> {
    auto p = Resolve(text);
    if (!p) {
      log.Warn("打印机地址不合法，回落默认打印机", {{"printer", text}, {"err", p.error().text}});
      return nullptr;
    }
    return *p;
  };
}

Status ProbeTCP(const std::string& addr, milliseconds timeout) {
  auto sock = dial(addr, timeout);
  if (!sock) return Fail(sock.error());
  return {};
}

Result<PrinterState> ProbeStatus(const std::string& addr, milliseconds connect_timeout,
                                 milliseconds answer_timeout) {
  auto sock = dial(addr, connect_timeout);
  if (!sock) return Fail(sock.error());
  auto deadline = steady_clock::now() + answer_timeout;
  if (!writeAll(**sock, addr, kStatusQuery, deadline)) return PrinterState::Unknown;
  return ReadStatus(readSome(**sock, 3, deadline));
}

std::string TestPage() {
  return "\x1b\x40"
         "打印机连接测试 OK"
         "\n\n\n";
}

}  // namespace tillhop::print

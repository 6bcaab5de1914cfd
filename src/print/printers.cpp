#include "print/printers.h"

#include <fcntl.h>
#include <unistd.h>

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

// Runs the pending operation until it completes or the deadline passes (then it is cancelled
// and `ec` says timed out).
void runUntil(asio::io_context& ioc, steady_clock::time_point deadline,
              boost::system::error_code& ec, bool& done) {
  ioc.restart();
  ioc.run_until(deadline);
  if (!done) {
    ioc.stop();
    ec = asio::error::timed_out;
  }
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
    runUntil(s->ioc(), deadline, ec, done);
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
  runUntil(s.ioc(), deadline, ec, done);
  if (ec) return failText("write " + addr + ": " + ec.message());
  return {};
}

}  // namespace

Status Spooler::Write(std::string_view bytes) {
  if (bytes.empty()) return {};
  return platform::SpoolRaw(Printer, bytes);
}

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
    Status st = writeAll(**sock, Addr, bytes, steady_clock::now() + t);
    std::string close_err = (*sock)->Close();
    if (!st) {
      last = st.error().text;
    } else if (!close_err.empty()) {
      last = "close " + Addr + ": " + close_err;
    } else {
      return {};
    }
  }
  return failText("连接打印机 " + Addr + " 失败: " + last);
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

std::string TestPage() {
  return "\x1b\x40"
         "打印机连接测试 OK"
         "\n\n\n";
}

}  // namespace tillhop::print

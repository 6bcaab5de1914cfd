// Printers: anything that takes a finished ESC/POS byte stream as one print job. Three kinds —
// a system print queue fed RAW through the spooler (the default printer named on the command
// line), a network printer on raw TCP (kitchen stations) and a file that collects every print
// (working without paper). Printer texts name one of the first two: "tcp://host:port" or a queue
// name. Transports keep no state between calls, so the worker and a request may write at once.
#pragma once
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "util/error.h"
#include "util/log.h"

namespace tillhop::print {

inline constexpr std::string_view kErrEmptyName = "打印机名为空";
inline constexpr std::string_view kErrAddrEmpty = "打印机地址为空";
inline constexpr std::string_view kErrAddrNoHost = "打印机地址缺少主机";
inline constexpr std::string_view kErrAddrNoPort = "打印机地址缺少端口（通常 9100）";
// Followed by the text as given and "）".
inline constexpr std::string_view kErrAddrFormPrefix = "打印机地址应形如 tcp://192.168.1.50:9100（";

inline constexpr std::chrono::milliseconds kDefaultTCPTimeout{3000};

class Printer {
 public:
  virtual ~Printer() = default;
  // A display name for the log.
  virtual std::string Name() const = 0;
  // Delivers the whole byte stream as one print job.
  virtual Status Write(std::string_view bytes) = 0;
};

// A system print queue, fed RAW: the bytes reach the device unchanged.
class Spooler : public Printer {
 public:
  explicit Spooler(std::string queue) { Printer = std::move(queue); }
  std::string Name() const override { return "spooler:" + Printer; }
  // An empty stream succeeds without touching the spooler.
  Status Write(std::string_view bytes) override;

  // The queue name, as given (inside this class the base is spelled print::Printer).
  std::string Printer;
};

// A network printer on raw TCP (port 9100 as a rule). Nothing is read back.
class TCPPrinter : public Printer {
 public:
  TCPPrinter(std::string addr, std::chrono::milliseconds timeout)
      : Addr(std::move(addr)), Timeout(timeout) {}
  std::string Name() const override { return "tcp://" + Addr; }
  // At most two tries, each on a new connection with the whole stream: connect within Timeout,
  // then all bytes within Timeout of connecting.
  Status Write(std::string_view bytes) override;

  std::string Addr;                      // canonical host:port ([v6]:port)
  std::chrono::milliseconds Timeout{0};  // 0 or less means 3 s
};

// Appends every print to a file (created 0644 when missing).
class FilePrinter : public Printer {
 public:
  explicit FilePrinter(std::string path) : Path(std::move(path)) {}
  std::string Name() const override { return "file:" + Path; }
  Status Write(std::string_view bytes) override;

  std::string Path;
};

// True when the trimmed text begins with "tcp://" (lower case exactly).
bool IsTCP(std::string_view text);
// The canonical "host:port" of a printer address, with or without the "tcp://" prefix.
Result<std::string> ParseTCPAddr(std::string_view text);
// A TCP printer for the address with the 3 s time-out.
Result<std::unique_ptr<TCPPrinter>> NewTCPPrinter(std::string_view text);
// The printer a printer text names: TCP for "tcp://…", otherwise the queue of that name.
Result<std::shared_ptr<Printer>> Resolve(const std::string& text);

// Per-job printer lookup: a printer, or nullptr to use the default printer.
using PrinterFor = std::function<std::shared_ptr<Printer>(const std::string& text)>;
// Resolve, logging a text that does not resolve and answering nullptr for it. The logger must
// outlive the callback.
PrinterFor PrinterCallback(Logger& log);

// Opens and closes a TCP connection to a canonical address within the time-out (the printer
// test: proves the printer is reachable without printing anything).
Status ProbeTCP(const std::string& addr, std::chrono::milliseconds timeout);

// The printer test's page: reset, "打印机连接测试 OK" as UTF-8, three line feeds.
std::string TestPage();

}  // namespace tillhop::print

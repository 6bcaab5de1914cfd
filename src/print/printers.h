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
// How long a network printer has to connect and answer its status before it counts as unknown:
// short, because a job waits for it.
inline constexpr std::chrono::milliseconds kStatusTimeout{1000};

// What a printer says of itself. Printers that cannot be asked, or do not answer, are Unknown,
// which is no fault: their jobs go out as always.
enum class PrinterState { Unknown, Ready, PaperOut, CoverOpen, Offline };
// "unknown", "ready", "paper_out", "cover_open", "offline" (the JSON form).
std::string_view StateCode(PrinterState s);
// "打印机缺纸", "打印机盖未关", "打印机离线"; "" for a state that is no fault.
std::string_view StateMessage(PrinterState s);
// Paper out and an open cover are fixed by hand at the printer: a job for it waits rather than
// spending its tries.
bool HoldsJobs(PrinterState s);
// A state the till should show (paper out, cover open, offline).
bool IsFault(PrinterState s);

// DLE EOT 1 (printer), DLE EOT 2 (offline cause), DLE EOT 4 (roll paper sensor).
inline constexpr std::string_view kStatusQuery = "\x10\x04\x01\x10\x04\x02\x10\x04\x04";
// The state the three answer bytes to kStatusQuery give, in that order. Fewer bytes, or a byte
// that is not a status byte (each has bit 1 and bit 4 set, bit 0 and bit 7 clear), is Unknown.
PrinterState ReadStatus(std::string_view answer);

class Printer {
 public:
  virtual ~Printer() = default;
  // A display name for the log.
  virtual std::string Name() const = 0;
  // Delivers the whole byte stream as one print job.
  virtual Status Write(std::string_view bytes) = 0;
  // Whether the printer can be asked for its state (only network printers can).
  virtual bool HasStatus() const { return false; }
  // Its state now; Unknown for printers that cannot be asked.
  virtual PrinterState QueryStatus() { return PrinterState::Unknown; }
  // Write, but a printer that can be asked is asked first: when it reports a state that holds
  // jobs (HoldsJobs) nothing is sent and that state is the outcome. `state` is what it said
  // (Unknown when it cannot be asked or did not answer).
  virtual Status WriteWhenReady(std::string_view bytes, PrinterState& state) {
    state = PrinterState::Unknown;
    return Write(bytes);
  }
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
  bool HasStatus() const override { return true; }
  // Asks on a connection of its own within StatusTimeout; no connection is Offline.
  PrinterState QueryStatus() override;
  // The first try asks and then prints on the same connection (one connection per job, as
  // printers that serve one client at a time need); a second try, when the first failed, is the
  // plain stream on a new connection, as Write's. A failed connection reads Offline.
  Status WriteWhenReady(std::string_view bytes, PrinterState& state) override;

  std::string Addr;                      // canonical host:port ([v6]:port)
  std::chrono::milliseconds Timeout{0};  // 0 or less means 3 s
  std::chrono::milliseconds StatusTimeout{kStatusTimeout};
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
// Connects to a canonical address within connect_timeout, sends kStatusQuery and reads the
// answer within answer_timeout of connecting. The connection's failure is the error; a printer
// that connects but does not answer (in time, or at all) is Unknown. Nothing is printed.
Result<PrinterState> ProbeStatus(const std::string& addr, std::chrono::milliseconds connect_timeout,
                                 std::chrono::milliseconds answer_timeout);

// The printer test's page: reset, "打印机连接测试 OK" as UTF-8, three line feeds.
std::string TestPage();

}  // namespace tillhop::print

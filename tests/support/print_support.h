// Loopback stand-ins for network printers: a TCP listener on 127.0.0.1 that takes print jobs,
// answers real-time status queries as a printer in a given state would, holds connections
// without reading, refuses, or lets connections hang, plus a log captured in memory for tests
// that read log lines.
#pragma once
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "print/printers.h"
#include "util/log.h"

namespace tillhop::testing {

class PrinterListener {
 public:
  enum class Mode {
    Accept,  // accepts and reads every connection to its end (a working printer)
    Hold,    // accepts and never reads (a printer whose buffer is full)
    Stall,   // never accepts, and its backlog is full: connecting hangs (a printer switched off)
  };
  explicit PrinterListener(Mode mode = Mode::Accept);
  ~PrinterListener();
  PrinterListener(const PrinterListener&) = delete;

  int port() const { return port_; }
  // "tcp://127.0.0.1:<port>"
  std::string text() const;
  // "127.0.0.1:<port>"
  std::string addr() const;
  // A stalled listener starts working as Accept.
  void StartAccepting();
  // From now on DLE EOT 1, 2 and 4 are answered as a printer in this state would; nullopt (the
  // start) leaves them unanswered, as a printer without status reporting does.
  void Answer(std::optional<print::PrinterState> state);
  // The answer byte to DLE EOT n of a printer in that state (n 1, 2 or 4).
  static char StatusByte(print::PrinterState state, int n);
  // Everything received so far, connections one after another, without the status queries.
  std::string Bytes() const;
  // Status queries (DLE EOT n) received so far.
  int StatusQueries() const { return queries_; }
  int Connections() const { return connections_; }
  // Waits until at least n bytes arrived.
  bool WaitForBytes(size_t n, std::chrono::milliseconds limit = std::chrono::seconds(30)) const;

 private:
  void loop();
  // Takes one connection's bytes, answering and dropping status queries; `pending` holds a query
  // split across reads.
  void take(int fd, std::string& pending, bool ended);

  int fd_ = -1;
  int port_ = 0;
  int filler_ = -1;  // the connection that fills a stalled backlog
  std::atomic<Mode> mode_;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  std::atomic<int> queries_{0};
  std::optional<print::PrinterState> answer_;  // guarded by mu_
  mutable std::mutex mu_;
  std::string bytes_;
  std::vector<int> held_;
  std::thread thread_;
};

// A printer that takes every write but the n-th (labels stopping half-way).
class FailingOnNth : public print::Printer {
 public:
  explicit FailingOnNth(int n) : n_(n) {}
  std::string Name() const override { return "test:failing"; }
  Status Write(std::string_view bytes) override {
    if (++calls_ == n_) return Fail(Kind::Other, "纸仓已空");
    written.emplace_back(bytes);
    return {};
  }
  std::vector<std::string> written;

 private:
  int n_;
  int calls_ = 0;
};

// A port on 127.0.0.1 where nothing listens (connecting is refused); it stays so for the whole
// test process.
int RefusedPort();

// Polls pred every 20 ms until it holds or the time passes.
bool Eventually(const std::function<bool()>& pred,
                std::chrono::milliseconds limit = std::chrono::seconds(30));

// A logger writing to a temporary file that the test reads back.
class CapturedLog {
 public:
  CapturedLog();
  ~CapturedLog();
  Logger& logger() { return *logger_; }
  // The lines written so far.
  std::string Text() const;

 private:
  std::string path_;
  std::FILE* file_ = nullptr;
  std::unique_ptr<Logger> logger_;
};

}  // namespace tillhop::testing

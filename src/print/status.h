// The last state each network printer reported, kept in memory: it is the device's state now,
// not a record, and a restart starts from "nothing known". Written by the print worker before a
// job and by the printer test; read by the till's status bar and the print settings.
#pragma once
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "print/printers.h"

namespace tillhop::print {

struct PrinterSeen {
  std::string Printer;  // the printer's name, "tcp://host:port"
  PrinterState State = PrinterState::Unknown;
  int64_t CheckedAt = 0;  // Unix ms
};

class StatusBoard {
 public:
  // Stores what the printer said; returns what it had said before (Unknown the first time).
  PrinterState Record(const std::string& printer, PrinterState state, int64_t at_ms);
  // Every printer heard of, by name.
  std::vector<PrinterSeen> All() const;

 private:
  mutable std::mutex mu_;
  std::map<std::string, PrinterSeen> seen_;
};

}  // namespace tillhop::print

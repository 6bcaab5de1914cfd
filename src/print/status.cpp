/*
 * Keeps the latest state per printer in a map, with each method holding the mutex throughout.
 */
#include "print/status.h"

namespace tillhop::print {

PrinterState StatusBoard::Record(const std::string& printer, PrinterState state, int64_t at_ms) {
  std::lock_guard lock(mu_);
  PrinterSeen& s = seen_[printer];
  // The lookup above creates a missing entry, recognisable by its empty Printer.
  PrinterState before = s.Printer.empty() ? PrinterState::Unknown : s.State;
  s = PrinterSeen{printer, state, at_ms};
  return before;
}

std::vector<PrinterSeen> StatusBoard::All() const {
  std::lock_guard lock(mu_);
  std::vector<PrinterSeen> out;
  out.reserve(seen_.size());
  for (const auto& [name, s] : seen_) out.push_back(s);
  return out;
}

}  // namespace tillhop::print

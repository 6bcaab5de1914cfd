// One logger for the process: key=value lines ("time=… level=INFO msg=… key=value") written to
// standard error and/or a log file. Background work and hooks log their failures here.
#pragma once
#include <cstdio>
#include <initializer_list>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/clock.h"

namespace tillhop {

class Logger {
 public:
  using Fields = std::vector<std::pair<std::string, std::string>>;

  // Lines go to every non-null sink; the logger does not own them.
  Logger(std::FILE* console, std::FILE* file, Clock clock = SystemClock());
  // A logger that writes nowhere (for tests that do not read the log).
  static Logger& Discard();

  void Info(std::string_view msg, const Fields& fields = {});
  void Warn(std::string_view msg, const Fields& fields = {});
  // Something the shop must act on (a snapshot that failed its check).
  void Error(std::string_view msg, const Fields& fields = {});

  // The line as written, without the trailing newline.
  std::string Format(std::string_view level, std::string_view msg, const Fields& fields) const;
  // Writes v as a value: in double quotes with escapes when empty or it contains a space, '=',
  // '"' or a control character; otherwise as it is.
  static std::string QuoteValue(std::string_view v);

 private:
  void write(std::string_view level, std::string_view msg, const Fields& fields);

  std::mutex mu_;
  std::FILE* console_;
  std::FILE* file_;
  Clock clock_;
};

}  // namespace tillhop

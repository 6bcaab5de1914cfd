/*
 * Info, Warn and Error all go through write, which formats the line first and takes the lock only
 * to output it. The line goes to the console and then to the file under that one lock, so lines
 * from different threads neither mix nor differ in order between the two.
 */
#include "util/log.h"

namespace tillhop {

Logger::Logger(std::FILE* console, std::FILE* file, Clock clock)
    : console_(console), file_(file), clock_(std::move(clock)) {}

// Both sinks are null, so write returns before it formats anything.
Logger& Logger::Discard() {
  static Logger discard(nullptr, nullptr);
  return discard;
}

void Logger::Info(std::string_view msg, const Fields& fields) { write("INFO", msg, fields); }
void Logger::Warn(std::string_view msg, const Fields& fields) { write("WARN", msg, fields); }
void Logger::Error(std::string_view msg, const Fields& fields) { write("ERROR", msg, fields); }

std::string Logger::QuoteValue(std::string_view v) {
  bool quote = v.empty();
  // Unsigned, so that UTF-8 bytes from 0x80 up are not taken for negative values below 0x20.
  for (unsigned char c : v) {
    if (c == ' ' || c == '=' || c == '"' || c < 0x20 || c == 0x7F) {
      quote = true;
      break;
    }
  }
  // A backslash alone does not force quotes: a\b stays bare, while a b\c becomes "a b\\c".
  if (!quote) return std::string(v);
  std::string out = "\"";
  for (unsigned char c : v) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20 || c == 0x7F) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\x%02x", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

std::string Logger::Format(std::string_view level, std::string_view msg,
                           const Fields& fields) const {
  std::string line = "time=" + Rfc3339Millis(clock_());
  line += " level=";
  line += level;
  line += " msg=" + QuoteValue(msg);
  for (const auto& [k, v] : fields) {
    line += ' ';
    line += QuoteValue(k);
    line += '=';
    line += QuoteValue(v);
  }
  return line;
}

void Logger::write(std::string_view level, std::string_view msg, const Fields& fields) {
  if (!console_ && !file_) return;
  std::string line = Format(level, msg, fields) + "\n";
  std::lock_guard lock(mu_);
  for (std::FILE* f : {console_, file_}) {
    if (!f) continue;
    std::fwrite(line.data(), 1, line.size(), f);
    // Without the flush a crash could lose lines still held in the stdio buffer.
    std::fflush(f);
  }
}

}  // namespace tillhop

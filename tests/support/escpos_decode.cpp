/*
 * Turns printer bytes into text entries with a single forward pass. Decoder keeps a cursor into
 * the bytes; step() looks at the byte there and hands over to a command method or takes a text
 * run, and each branch emits its entries and moves the cursor past what it read. A command it
 * cannot read sets a stop flag that ends the loop. Text goes through a platform-specific
 * converter, and Form builds the expected string to compare with the result.
 */
#include "support/escpos_decode.h"

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <iconv.h>
#endif

#include <optional>
#include <vector>

#include "escpos/gbk.h"
#include "util/text.h"

namespace tillhop::testing {

namespace {

#ifdef _WIN32
// The Windows build decodes with the system's code page 936 tables.
std::optional<std::string> recode(UINT from, std::string_view s) {
  // An empty input must leave here, because MultiByteToWideChar returns 0 for a zero length and
  // the check below would take that for a failed conversion.
  if (s.empty()) return std::string();
  // The first call only measures. MB_ERR_INVALID_CHARS makes malformed bytes fail instead of being
  // replaced, which validUTF8 depends on.
  int n = MultiByteToWideChar(from, MB_ERR_INVALID_CHARS, s.data(), static_cast<int>(s.size()),
                              nullptr, 0);
  if (n <= 0) return std::nullopt;
  std::wstring w(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(from, MB_ERR_INVALID_CHARS, s.data(), static_cast<int>(s.size()), w.data(),
                      n);
  int m = WideCharToMultiByte(CP_UTF8, 0, w.data(), n, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(m), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.data(), n, out.data(), m, nullptr, nullptr);
  return out;
}

std::optional<std::string> fromGBK(std::string_view s) { return recode(936, s); }
bool validUTF8(std::string_view s) { return recode(CP_UTF8, s).has_value(); }
#else
// s converted from one character set to another with iconv; nullopt when any byte does not convert.
std::optional<std::string> convert(const char* to, const char* from, std::string_view s) {
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  // Four output bytes per input byte is enough for both uses: an ASCII byte becomes four bytes of
  // UTF-32LE, and a two-byte GBK character becomes at most three of UTF-8.
  std::string out(s.size() * 4 + 4, '\0');
  char* in = const_cast<char*>(s.data());
  size_t in_left = s.size();
  char* dst = out.data();
  size_t out_left = out.size();
  size_t n = iconv(cd, &in, &in_left, &dst, &out_left);
  iconv_close(cd);
  // Leftover input counts as failure too, so a partly converted string is never returned.
  if (n == static_cast<size_t>(-1) || in_left != 0) return std::nullopt;
  out.resize(out.size() - out_left);
  return out;
}

std::optional<std::string> fromGBK(std::string_view s) { return convert("UTF-8", "GBK", s); }
bool validUTF8(std::string_view s) { return convert("UTF-32LE", "UTF-8", s).has_value(); }

#endif

// Runs of two or more blanks read "<n sp>", so the padding of two-column lines can be checked by
// number rather than by counting.
std::string showSpaces(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size();) {
    size_t j = i;
    while (j < s.size() && s[j] == ' ') ++j;
    // A single blank falls to the else branch and is copied as it is: "A B" stays unchanged, while
    // "A", three blanks and "B" read "A<3 sp>B".
    if (j - i >= 2) {
      out += "<" + std::to_string(j - i) + " sp>";
      i = j;
    } else {
      out += s[i++];
    }
  }
  return out;
}

// A text run: UTF-8 when that is what the builder sends for it (valid UTF-8 that GBK cannot
// hold), GBK otherwise.
std::string textEntry(std::string_view run, bool ended) {
  std::string suffix = ended ? ": " : " (no LF): ";
  // Both tests are needed. Plain ASCII is valid UTF-8 but also fits GBK, so it reads as "text";
  // GBK bytes that happen to form valid UTF-8 are labelled utf8 only if EncodeGBK rejects them.
  if (validUTF8(run) && !escpos::EncodeGBK(run)) return "utf8 text" + suffix + showSpaces(run);
  if (auto s = fromGBK(run)) return "text" + suffix + showSpaces(*s);
  // A run that neither conversion accepts is shown in hex. Its end is already known, so decoding
  // goes on after it.
  return "[?? " + HexEncode(run) + "]";
}

class Decoder {
 public:
  explicit Decoder(std::string_view b) : b_(b) {}

  std::string run() {
    while (i_ < b_.size() && !stopped_) step();
    std::string out;
    for (size_t k = 0; k < lines_.size(); ++k) {
      if (k > 0) out += '\n';
      out += lines_[k];
    }
    return out;
  }

 private:
  // Must hold before at() reads offset n - 1, since at() does no bounds check of its own.
  bool have(size_t n) const { return i_ + n <= b_.size(); }
  unsigned at(size_t k) const { return static_cast<unsigned char>(b_[i_ + k]); }
  void emit(std::string s) { lines_.push_back(std::move(s)); }
  // Shows n bytes from the cursor and leaves it there. The length of an unread command is not
  // known, so there is no sure place to resume.
  void unknown(size_t n) {
    emit("[?? " + HexEncode(b_.substr(i_, n)) + "]");
    stopped_ = true;
  }

  void step() {
    unsigned c = at(0);
    // Reached only by a line feed that does not end a text run: "AB" and two line feeds give
    // "text: AB" and then "[LF]".
    if (c == 0x0A) {
      emit("[LF]");
      ++i_;
    } else if (c == 0x1B) {
      esc();
    } else if (c == 0x1D) {
      gs();
    } else {
      // Scanning by byte cannot split a GBK character, because its second byte is 0x40 or above
      // and so never equals LF, ESC or GS.
      size_t end = i_;
      while (end < b_.size() && b_[end] != '\n' && b_[end] != '\x1b' && b_[end] != '\x1d') ++end;
      bool ended = end < b_.size() && b_[end] == '\n';
      emit(textEntry(b_.substr(i_, end - i_), ended));
      i_ = end + (ended ? 1 : 0);
    }
  }

  void esc() {
    // Lengths are checked in stages as ESC @ has two bytes, the pulse five and the others three;
    // asking for three at once would reject an ESC @ at the end of the stream.
    if (!have(2)) return unknown(b_.size() - i_);
    if (at(1) == '@') {
      emit("[INIT]");
      i_ += 2;
      return;
    }
    if (at(1) == 'p') {
      // ESC p m t1 t2: the drawer pulse, times in 2 ms units.
      if (!have(5)) return unknown(b_.size() - i_);
      unsigned m = at(2);
      std::string pin = m == 0 || m == '0'   ? "2"
                        : m == 1 || m == '1' ? "5"
                                             : "?" + std::to_string(m);
      emit("[DRAWER pin " + pin + " on " + std::to_string(at(3) * 2) + " ms off " +
           std::to_string(at(4) * 2) + " ms]");
      i_ += 5;
      return;
    }
    if (!have(3)) return unknown(b_.size() - i_);
    unsigned n = at(2);
    if (at(1) == 'a') {
      emit(n == 0   ? "[ALIGN left]"
           : n == 1 ? "[ALIGN center]"
           : n == 2 ? "[ALIGN right]"
                    : "[ALIGN " + std::to_string(n) + "]");
    } else if (at(1) == 'E') {
      emit(n == 1 ? "[BOLD on]" : n == 0 ? "[BOLD off]" : "[BOLD " + std::to_string(n) + "]");
    } else {
      return unknown(3);
    }
    i_ += 3;
  }

  void gs() {
    if (!have(3)) return unknown(b_.size() - i_);
    unsigned f = at(1), n = at(2);
    switch (f) {
      case 'V':
        // Only the four-byte form with 'B' is read; its last byte is the feed, and zero gives a
        // plain "[CUT]".
        if (!have(4) || n != 'B') return unknown(have(4) ? 4 : b_.size() - i_);
        emit(at(3) == 0 ? "[CUT]" : "[CUT feed " + std::to_string(at(3)) + "]");
        i_ += 4;
        return;
      case 'h':
        emit("[BARCODE height " + std::to_string(n) + "]");
        i_ += 3;
        return;
      case 'w':
        emit("[BARCODE width " + std::to_string(n) + "]");
        i_ += 3;
        return;
      case 'H':
        emit(n == 2 ? "[BARCODE text below]" : "[BARCODE text " + std::to_string(n) + "]");
        i_ += 3;
        return;
      case 'k':
        return barcode();
      case '(':
        return qr();
      case 'v':
        return raster();
      default:
        return unknown(3);
    }
  }

  void barcode() {
    if (!have(4) || at(2) != 0x45) return unknown(have(4) ? 4 : b_.size() - i_);
    // The data length is a byte of its own, so "AB-12" has n = 5 and the command takes nine bytes.
    size_t n = at(3);
    if (!have(4 + n)) return unknown(b_.size() - i_);
    emit("[BARCODE CODE39 " + std::string(b_.substr(i_ + 4, n)) + "]");
    i_ += 4 + n;
  }

  void qr() {
    if (!have(7) || at(2) != 'k') return unknown(have(3) ? 3 : b_.size() - i_);
    // The length is little-endian and counts from cn, so the whole command is 5 + len bytes. For
    // 1D 28 6B 03 00 31 43 06 len is 3, the payload is the single byte 06, and the entry is "[QR
    // module 6]" with the cursor moved by 8. A len below 2 would make len - 2 wrap around.
    size_t len = at(3) + 256 * at(4);
    if (len < 2 || !have(5 + len) || at(5) != 0x31) return unknown(b_.size() - i_);
    std::string_view p = b_.substr(i_ + 7, len - 2);  // after cn and fn
    // First payload byte, or -1 if there is none, which the level lookup shows as "?".
    auto arg = [&] { return p.empty() ? -1 : static_cast<int>(static_cast<unsigned char>(p[0])); };
    switch (at(6)) {
      case 0x41:
        emit("[QR model " + std::to_string(arg() - 0x30) + "]");
        break;
      case 0x43:
        emit("[QR module " + std::to_string(arg()) + "]");
        break;
      case 0x45: {
        const char* levels[] = {"L", "M", "Q", "H"};
        int k = arg() - 0x30;
        emit(std::string("[QR level ") + (k >= 0 && k < 4 ? levels[k] : "?") + "]");
        break;
      }
      case 0x50:
        // The payload's first byte is a parameter, not part of the stored text, so it is left out.
        emit("[QR store \"" + std::string(p.substr(p.empty() ? 0 : 1)) + "\"]");
        break;
      case 0x51:
        emit("[QR print]");
        break;
      default:
        return unknown(5 + len);
    }
    i_ += 5 + len;
  }

  // Small rasters are drawn row by row ('#' black, '.' white) so a test can show the picture.
  void raster() {
    if (!have(8) || at(2) != 0x30) return unknown(have(8) ? 8 : b_.size() - i_);
    // Width is counted in bytes per row and height in dots, both little-endian: 2 and 0 give 16
    // dots across.
    size_t bpr = at(4) + 256 * at(5), rows = at(6) + 256 * at(7);
    if (!have(8 + bpr * rows)) return unknown(b_.size() - i_);
    std::string head = "[RASTER " + std::to_string(bpr * 8) + "x" + std::to_string(rows);
    if (at(3) != 0) head += " mode " + std::to_string(at(3));
    emit(head + "]");
    // The picture is limited to 64 by 16 dots; a larger raster gives its header entry alone. Each
    // drawn row is an entry of its own.
    if (bpr <= 8 && rows <= 16) {
      for (size_t y = 0; y < rows; ++y) {
        std::string row = "  ";
        for (size_t x = 0; x < bpr * 8; ++x) {
          // The highest bit is the leftmost dot, so 0xA0 draws "#.#.....".
          row += (at(8 + y * bpr + x / 8) >> (7 - x % 8)) & 1 ? '#' : '.';
        }
        emit(row);
      }
    }
    i_ += 8 + bpr * rows;
  }

  std::string_view b_;
  size_t i_ = 0;
  bool stopped_ = false;
  std::vector<std::string> lines_;
};

}  // namespace

std::string DecodeEscpos(std::string_view bytes) { return Decoder(bytes).run(); }

std::string Form(std::string s, int columns) {
  if (!s.empty() && s.front() == '\n') s.erase(0, 1);
  if (!s.empty() && s.back() == '\n') s.pop_back();
  const std::string rule = "text: " + std::string(static_cast<size_t>(columns), '-');
  // Ends because the replacement holds no "RULE" itself. It carries the "text: " prefix, so RULE
  // stands for a whole entry.
  for (size_t p; (p = s.find("RULE")) != std::string::npos;) s.replace(p, 4, rule);
  return s;
}

}  // namespace tillhop::testing

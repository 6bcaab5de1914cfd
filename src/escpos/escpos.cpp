#include "escpos/escpos.h"

#include <locale.h>

#include <algorithm>
#include <clocale>
#include <cwctype>

#include "escpos/gbk.h"
#include "util/text.h"

namespace tillhop::escpos {

using namespace std::literals;

namespace {

void appendRune(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

int runeWidth(char32_t cp) { return cp > 0xFF ? 2 : 1; }

// Unicode upper-casing (simple per-character mapping) through the C.UTF-8 character table, which
// glibc carries built in; ASCII only when that locale is missing.
std::string toUpper(std::string_view s) {
  static locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    char32_t cp;
    i += DecodeRune(s, i, cp);
    if (utf8 != static_cast<locale_t>(0)) {
      cp = static_cast<char32_t>(towupper_l(static_cast<wint_t>(cp), utf8));
    } else if (cp >= U'a' && cp <= U'z') {
      cp -= U'a' - U'A';
    }
    appendRune(out, cp);
  }
  return out;
}

bool blank(std::string_view s) { return TrimSpace(s).empty(); }

// The two bytes of a little-endian 16-bit length field.
std::string le16(size_t n) {
  return {static_cast<char>(n & 0xFF), static_cast<char>((n >> 8) & 0xFF)};
}

}  // namespace

Paper PaperFor(std::string_view width) { return TrimSpace(width) == "80" ? kPaper80 : kPaper58; }

std::string PulseBytes(const DrawerPulse& p) {
  auto units = [](int ms) { return std::clamp((ms + 1) / 2, 1, 255); };
  int t1 = units(p.on_ms);
  int t2 = std::max(units(p.off_ms), t1);
  return {'\x1b', '\x70', static_cast<char>(p.pin == 5 ? 1 : 0), static_cast<char>(t1),
          static_cast<char>(t2)};
}

int displayWidth(std::string_view s) {
  int w = 0;
  for (size_t i = 0; i < s.size();) {
    char32_t cp;
    i += DecodeRune(s, i, cp);
    w += runeWidth(cp);
  }
  return w;
}

std::string truncate(std::string_view s, int max) {
  int w = 0;
  size_t i = 0;
  while (i < s.size()) {
    char32_t cp;
    size_t n = DecodeRune(s, i, cp);
    if (w + runeWidth(cp) > max) break;
    w += runeWidth(cp);
    i += n;
  }
  return std::string(s.substr(0, i));
}

std::string rasterBytes(const Picture* img, int max_width) {
  if (img == nullptr || img->width <= 0 || img->height <= 0) return {};
  const size_t w = static_cast<size_t>(img->width), h = static_cast<size_t>(img->height);
  // A record whose pixels do not cover its bounds is no picture rather than a read past the end.
  if (img->rgba.size() < w * h * 4) return {};
  size_t tw = w, th = h;
  if (max_width > 0 && static_cast<size_t>(max_width) < w) {
    tw = static_cast<size_t>(max_width);
    // Positive, so adding 0.5 and truncating rounds halves up, as logos have always been scaled.
    // NOLINTNEXTLINE(bugprone-incorrect-roundings,bugprone-narrowing-conversions)
    th = static_cast<size_t>(static_cast<double>(h) * (static_cast<double>(max_width) / w) + 0.5);
    if (th < 1) th = 1;
  }
  const size_t bpr = (tw + 7) / 8;
  // The header holds 16-bit sizes; a larger raster would be misread by the printer as other data.
  if (bpr > 0xFFFF || th > 0xFFFF) return {};
  std::string out = "\x1d\x76\x30\x00"s + le16(bpr) + le16(th);
  out.resize(8 + bpr * th, '\0');
  for (size_t y = 0; y < th; ++y) {
    const size_t sy = h * y / th;
    char* row = out.data() + 8 + bpr * y;
    for (size_t x = 0; x < tw; ++x) {
      const uint8_t* p = img->rgba.data() + (sy * w + w * x / tw) * 4;
      // 16-bit components premultiplied by alpha: c16 * a / 255 with c16 = c8 * 0x101.
      auto comp = [&](int k) { return uint32_t{p[k]} * 0x101 * p[3] / 0xFF; };
      uint32_t lum = (299 * comp(0) + 587 * comp(1) + 114 * comp(2)) / 1000;
      if (lum < 32768) row[x / 8] = static_cast<char>(row[x / 8] | (0x80 >> (x % 8)));
    }
  }
  return out;
}

Receipt& Receipt::raw(std::string_view bytes) {
  buf_.append(bytes);
  return *this;
}

Receipt& Receipt::Init() { return raw("\x1b\x40"); }

Receipt& Receipt::Align(int n) { return raw(std::string{'\x1b', '\x61', static_cast<char>(n)}); }

Receipt& Receipt::Bold(bool on) { return raw(on ? "\x1b\x45\x01"sv : "\x1b\x45\x00"sv); }

Receipt& Receipt::Text(std::string_view s) {
  if (auto gbk = EncodeGBK(s)) return raw(*gbk);
  return raw(s);
}

Receipt& Receipt::Line(std::string_view s) { return Text(s).raw("\n"); }

Receipt& Receipt::Rule() { return Line(std::string(width_ > 0 ? width_ : 0, '-')); }

Receipt& Receipt::Columns(std::string_view left, std::string_view right) {
  const int rw = displayWidth(right);
  int room = width_ - rw - 1;
  if (room < 0) room = 0;
  std::string line = truncate(left, room);
  int gap = width_ - displayWidth(line) - rw;
  if (gap < 1) gap = 1;
  line.append(static_cast<size_t>(gap), ' ');
  line.append(right);
  return Line(line);
}

Receipt& Receipt::Feed(int n) {
  if (n > 0) buf_.append(static_cast<size_t>(n), '\n');
  return *this;
}

Receipt& Receipt::Cut() { return raw("\x1d\x56\x42\x00"sv); }

Receipt& Receipt::Barcode(std::string_view data) {
  if (blank(data)) return *this;
  std::string up = toUpper(data);
  // The length is one byte; a longer text would leave its tail to be read as commands.
  if (up.size() > 0xFF) return *this;
  raw("\x1d\x68\x50"      // bar height 80 dots
      "\x1d\x77\x02"      // module width 2
      "\x1d\x48\x02"sv);  // human-readable text below
  raw(std::string{'\x1d', '\x6b', '\x45', static_cast<char>(up.size())});
  return raw(up).raw("\n");
}

Receipt& Receipt::QR(std::string_view data, int module_size) {
  if (blank(data)) return *this;
  if (module_size == 0) module_size = 6;
  // The store function's length is 16 bits; a longer text would desynchronise the printer.
  if (data.size() + 3 > 0xFFFF) return *this;
  raw("\x1d\x28\x6b\x04\x00\x31\x41\x32\x00"sv);  // model 2
  raw("\x1d\x28\x6b\x03\x00\x31\x43"sv).raw(std::string(1, static_cast<char>(module_size)));
  raw("\x1d\x28\x6b\x03\x00\x31\x45\x31"sv);  // error correction M
  raw("\x1d\x28\x6b"sv).raw(le16(data.size() + 3)).raw("\x31\x50\x30"sv).raw(data);
  raw("\x1d\x28\x6b\x03\x00\x31\x51\x30"sv);  // print the stored symbol
  return raw("\n");
}

Receipt& Receipt::Pulse(const DrawerPulse& p) { return raw(PulseBytes(p)); }

Receipt& Receipt::Image(const Picture* img, int max_width) {
  std::string r = rasterBytes(img, max_width);
  if (r.empty()) return *this;
  return raw(r).raw("\n");
}

}  // namespace tillhop::escpos

// ESC/POS byte streams for the shop's 58 mm thermal printers. `Receipt` appends commands and text
// to a buffer; it knows nothing of orders or printers (the layouts in layouts.h drive it). It sends
// no code-page, Chinese-mode or character-size command: the printer stays in its power-on mode and
// text goes out in GBK (UTF-8 for a text holding any character GBK lacks).
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tillhop::escpos {

// A decoded picture: width × height pixels, row-major from the top-left, 4 bytes per pixel
// (red, green, blue, alpha), colours not premultiplied by alpha (the form PNG decoders give).
struct Picture {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgba;  // width * height * 4 bytes
};

// The paper a document is laid out for: characters per line, printable dots across, and the
// widest a receipt logo may print. 58 mm is the shop's default; 80 mm rolls hold 48 columns.
struct Paper {
  int columns = 32;
  int dots = 384;
  int logo_dots = 256;
};
inline constexpr Paper kPaper58{32, 384, 256};
inline constexpr Paper kPaper80{48, 576, 288};  // logo at most half the width
// "80" is 80 mm paper; every other text, the empty one included, 58 mm.
Paper PaperFor(std::string_view width);

// The cash drawer kick on the printer's drawer port: which pin, and how long the pulse is on and
// then off, in milliseconds (sent in 2 ms units, 2 to 510 ms).
struct DrawerPulse {
  int pin = 2;  // 2 or 5
  int on_ms = 100;
  int off_ms = 500;
};
// ESC p m t1 t2 for the pulse: m 0 for pin 2, 1 for pin 5; times rounded to 2 ms units within
// 1–255, the off time never shorter than the on time (the printer would stretch it anyway).
std::string PulseBytes(const DrawerPulse& p);

// Alignment values the layouts use with Align.
inline constexpr int kAlignLeft = 0;
inline constexpr int kAlignCenter = 1;

// A document under construction. Every operation appends and returns the same receipt, so calls
// chain. A receipt belongs to the one rendering that builds it.
class Receipt {
 public:
  explicit Receipt(int width) : width_(width) {}

  Receipt& Init();                    // ESC @
  Receipt& Align(int n);              // ESC a n
  Receipt& Bold(bool on);             // ESC E n
  Receipt& Text(std::string_view s);  // GBK, or the whole text as UTF-8 when GBK lacks a character
  Receipt& Line(std::string_view s);  // Text, then LF
  Receipt& Rule();                    // a line of dashes across the paper
  // Left text, then the right text flush right; the left is shortened to leave at least one space.
  Receipt& Columns(std::string_view left, std::string_view right);
  Receipt& Feed(int n);  // n LF bytes; nothing for n <= 0
  Receipt& Cut();        // GS V 66 0: feed to the cutter, partial cut
  // CODE39 with its human-readable text below; nothing for blank data.
  Receipt& Barcode(std::string_view data);
  // QR code (model 2, level M) of the data as UTF-8; nothing for blank data; module size 0 is 6.
  Receipt& QR(std::string_view data, int module_size);
  // Raster bit image, scaled down (never up) to at most max_width dots; nothing for no picture.
  Receipt& Image(const Picture* img, int max_width);
  // ESC p: opens the cash drawer hanging on the printer.
  Receipt& Pulse(const DrawerPulse& p);

  int width() const { return width_; }
  // The bytes emitted so far, moved out; the receipt is not used after that.
  std::string Bytes() { return std::move(buf_); }

 private:
  Receipt& raw(std::string_view bytes);

  int width_;
  std::string buf_;
};

inline Receipt NewReceipt(int width) { return Receipt(width); }

// Columns a text takes on paper: 2 for each code point above U+00FF, 1 for every other.
int displayWidth(std::string_view s);
// The longest start of s whose display width is at most max; a wide character that would
// straddle the limit is dropped whole, and no ellipsis is added.
std::string truncate(std::string_view s, int max);
// GS v 0 raster of img (header and rows), nearest-neighbour scaled to at most max_width dots when
// max_width > 0; dark pixels (16-bit premultiplied luminance below half) are black dots. Empty for
// no picture or empty bounds.
std::string rasterBytes(const Picture* img, int max_width);

}  // namespace tillhop::escpos

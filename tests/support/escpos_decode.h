// Reads an ESC/POS byte stream back into one readable line per command or text line, so layout
// tests compare against a form a reviewer can check by eye:
//   [INIT] [ALIGN center] [BOLD on] [CUT] [LF] [BARCODE CODE39 AB-12] [QR store "…"] [RASTER 16x2]
//   [DRAWER pin 2 on 100 ms off 500 ms]
//   text: 沪上·真茶铺          (a text line in GBK, ended by LF)
//   utf8 text: 好😀             (a line sent as UTF-8 because GBK lacks one of its characters)
// Runs of two or more blanks in a text read "<n sp>" ("text: 合计(元)<17 sp>￥12.50").
// A text not ended by LF reads "text (no LF): …"; bytes the decoder does not know
// appear as "[?? hex]" and stop the decoding.
#pragma once
#include <string>
#include <string_view>

namespace tillhop::testing {

// One entry per line, joined with "\n" (no trailing newline).
std::string DecodeEscpos(std::string_view bytes);

// An expected form written one entry per line in a raw string: the newlines just inside its
// quotes are dropped, and "RULE" stands for the dashed line across `columns` (32 on 58 mm, 48
// on 80 mm).
std::string Form(std::string s, int columns = 32);

}  // namespace tillhop::testing

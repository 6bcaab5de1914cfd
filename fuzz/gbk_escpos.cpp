// The GBK encoder and the receipt text path: printable text of any kind goes through the
// builder and the layouts, truncation keeps to its width, and GBK keeps ASCII as it is.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "check.h"
#include "escpos/escpos.h"
#include "escpos/gbk.h"
#include "escpos/layouts.h"

namespace {
size_t asciiCount(std::string_view s) {
  size_t n = 0;
  for (unsigned char c : s) n += c < 0x80;
  return n;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tillhop::escpos;
  std::string_view in(reinterpret_cast<const char*>(data), size);
  // Up to four texts, split at NUL bytes.
  std::vector<std::string_view> t;
  for (size_t start = 0; t.size() < 4;) {
    size_t end = in.find('\0', start);
    t.push_back(in.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  while (t.size() < 4) t.emplace_back();

  if (auto gbk = EncodeGBK(in)) {
    FUZZ_CHECK(asciiCount(*gbk) >= asciiCount(in), "GBK lost ASCII bytes");
  }
  for (int max = 0; max <= 33; max += 11) {
    std::string cut = truncate(t[0], max);
    FUZZ_CHECK(displayWidth(cut) <= max, "truncated text wider than its limit");
    FUZZ_CHECK(t[0].substr(0, cut.size()) == cut, "truncation is not a start of the text");
  }
  Receipt r = NewReceipt(32);
  r.Init().Text(t[0]).Line(t[1]).Columns(t[2], t[3]).Rule().Feed(1).Cut();
  (void)r.Bytes();
  (void)RenderKitchen(t[0], t[1], t[2], t[3], {KitchenItem{std::string(t[1]), 2}});
  Label label{std::string(t[0]), std::string(t[1]), std::string(t[2]), std::string(t[3]), ""};
  (void)RenderLabel(label);
  return 0;
}

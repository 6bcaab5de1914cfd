// The PNG and JPEG readers behind uploads: the size rule is decided from the header, a decoded
// picture has the pixels its size says, and a small one survives being stored as PNG.
#include <cstdint>
#include <string_view>

#include "check.h"
#include "images/images.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tillhop::images;
  std::string_view in(reinterpret_cast<const char*>(data), size);
  auto pic = Decode(in);
  if (!pic) return 0;
  FUZZ_CHECK(pic->width >= 1 && pic->width <= kMaxSide, "width outside the rule");
  FUZZ_CHECK(pic->height >= 1 && pic->height <= kMaxSide, "height outside the rule");
  FUZZ_CHECK(pic->channels >= 1 && pic->channels <= 4, "channel count");
  FUZZ_CHECK(pic->pixels.size() == static_cast<size_t>(pic->width) * pic->height * pic->channels,
             "pixel buffer does not match the size");
  if (pic->width * pic->height <= 4096) {
    auto png = EncodePNG(*pic);
    FUZZ_CHECK(png.has_value(), "a decoded picture does not encode");
    auto back = Decode(*png);
    FUZZ_CHECK(back && back->width == pic->width && back->height == pic->height &&
                   back->pixels == pic->pixels,
               "the stored PNG reads back different");
  }
  return 0;
}

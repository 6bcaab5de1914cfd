// The receipt logo: a picture file in the data directory, decoded once per version of the file.
#include <filesystem>
#include <fstream>
#include <iterator>

#include "images/images.h"
#include "receipt/hooks.h"
#include "util/file.h"

namespace tillhop::receipt {

namespace {

namespace fs = std::filesystem;

// A logo setting names a file in the data directory and nothing else: no folders, no way out.
bool plainFileName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of("/\\") == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

// Decoded samples as the printer layouts take them: RGBA, not premultiplied.
escpos::Picture toRGBA(const images::Picture& p) {
  escpos::Picture out;
  out.width = p.width;
  out.height = p.height;
  size_t n = static_cast<size_t>(p.width) * static_cast<size_t>(p.height);
  out.rgba.resize(n * 4);
  for (size_t i = 0; i < n; ++i) {
    const uint8_t* s = p.pixels.data() + i * static_cast<size_t>(p.channels);
    uint8_t* o = out.rgba.data() + i * 4;
    switch (p.channels) {
      case 1:
        o[0] = o[1] = o[2] = s[0];
        o[3] = 255;
        break;
      case 2:
        o[0] = o[1] = o[2] = s[0];
        o[3] = s[1];
        break;
      case 3:
        o[0] = s[0], o[1] = s[1], o[2] = s[2], o[3] = 255;
        break;
      default:
        o[0] = s[0], o[1] = s[1], o[2] = s[2], o[3] = s[3];
        break;
    }
  }
  return out;
}

}  // namespace

std::optional<escpos::Picture> PrintHooks::loadLogo() const { return logoOf(*config()); }

std::optional<escpos::Picture> PrintHooks::logoOf(const setting::ShopConfig& c) const {
  const std::string& name = c.ReceiptLogo();
  if (!plainFileName(name)) return std::nullopt;
  fs::path path = FsPath(d_.data_dir) / FsPath(name);
  // Decoded once per file: a new upload changes its size or time, and is decoded again.
  std::error_code ec;
  uintmax_t size = fs::file_size(path, ec);
  if (ec) return std::nullopt;
  fs::file_time_type mtime = fs::last_write_time(path, ec);
  if (ec) return std::nullopt;
  std::lock_guard lock(logo_mu_);
  if (logo_ && logo_->path == path && logo_->size == size && logo_->mtime == mtime) {
    return logo_->picture;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::optional<escpos::Picture> picture;
  if (auto pic = images::Decode(bytes)) picture = toRGBA(*pic);
  logo_ = Logo{path, size, mtime, picture};
  return picture;
}

}  // namespace tillhop::receipt

// Pictures for the image tests, made independently of the code under test with libpng and
// libjpeg: good ones of every kind, and hostile ones whose headers claim huge sides. Linux only
// (the Windows build has neither library; it decodes the Linux build's files, tests/crosscheck).
#pragma once
#include <gtest/gtest.h>
#include <jpeglib.h>
#include <png.h>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace tillhop::testing {

inline uint8_t patternAt(int x, int y, int c) {
  return static_cast<uint8_t>(x * 7 + y * 13 + c * 61);
}

// A PNG of the given simplified-API format, filled with a pattern or with noise.
inline std::string makePNG(int w, int h, uint32_t format = PNG_FORMAT_RGB, bool noise = false) {
  png_image img = {};
  img.version = PNG_IMAGE_VERSION;
  img.width = w;
  img.height = h;
  img.format = format;
  size_t size = PNG_IMAGE_SIZE(img);
  std::vector<uint8_t> px(size);
  std::vector<uint8_t> colormap;
  if (format & PNG_FORMAT_FLAG_COLORMAP) {
    img.colormap_entries = 4;
    colormap = {255, 0, 0, 255, 0, 255, 0, 128, 0, 0, 255, 0, 255, 255, 255, 255};
    for (size_t i = 0; i < px.size(); ++i) px[i] = i % 4;
  } else if (noise) {
    std::mt19937 gen(42);
    for (auto& b : px) b = static_cast<uint8_t>(gen());
  } else {
    int ch = PNG_IMAGE_SAMPLE_CHANNELS(format);
    int comp = PNG_IMAGE_SAMPLE_COMPONENT_SIZE(format);
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        for (int c = 0; c < ch * comp; ++c)
          px[(size_t(y) * w + x) * ch * comp + c] = patternAt(x, y, c);
      }
    }
  }
  png_alloc_size_t out_size = 0;
  const void* cmap = colormap.empty() ? nullptr : colormap.data();
  EXPECT_TRUE(png_image_write_to_memory(&img, nullptr, &out_size, 0, px.data(), 0, cmap));
  std::string out(out_size, '\0');
  EXPECT_TRUE(png_image_write_to_memory(&img, out.data(), &out_size, 0, px.data(), 0, cmap))
      << img.message;
  out.resize(out_size);
  return out;
}

struct ReadBack {
  int width = 0, height = 0;
  std::vector<uint8_t> rgba;
};

inline std::optional<ReadBack> readPNG(const std::string& bytes) {
  png_image img = {};
  img.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&img, bytes.data(), bytes.size())) return std::nullopt;
  img.format = PNG_FORMAT_RGBA;
  ReadBack out{static_cast<int>(img.width), static_cast<int>(img.height),
               std::vector<uint8_t>(PNG_IMAGE_SIZE(img))};
  if (!png_image_finish_read(&img, nullptr, out.rgba.data(), 0, nullptr)) return std::nullopt;
  return out;
}

// A JPEG of w × h with 1 (gray), 3 (RGB) or 4 (CMYK, written with the Adobe marker) components,
// baseline or progressive. Every pixel gets `color` when given, else a pattern.
inline std::string makeJPEG(int w, int h, int components = 3, std::vector<uint8_t> color = {},
                            bool progressive = false) {
  jpeg_compress_struct c;
  jpeg_error_mgr err;
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* mem = nullptr;
  unsigned long mem_size = 0;
  jpeg_mem_dest(&c, &mem, &mem_size);
  c.image_width = w;
  c.image_height = h;
  c.input_components = components;
  c.in_color_space = components == 1 ? JCS_GRAYSCALE : components == 3 ? JCS_RGB : JCS_CMYK;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, 95, TRUE);
  if (progressive) jpeg_simple_progression(&c);
  jpeg_start_compress(&c, TRUE);
  std::vector<uint8_t> row(static_cast<size_t>(w) * components);
  while (c.next_scanline < c.image_height) {
    for (int x = 0; x < w; ++x) {
      for (int k = 0; k < components; ++k) {
        row[x * components + k] = color.empty() ? patternAt(x, c.next_scanline, k) : color[k];
      }
    }
    JSAMPROW p = row.data();
    jpeg_write_scanlines(&c, &p, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  std::string out(reinterpret_cast<char*>(mem), mem_size);
  std::free(mem);
  return out;
}

// --- hostile pictures: small files whose headers claim huge sides ------------------------------

inline uint32_t crc32Of(std::string_view bytes) {
  uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char b : bytes) {
    crc ^= b;
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

inline void putBE(std::string& s, size_t at, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) s[at + i] = static_cast<char>(v >> (8 * (bytes - 1 - i)));
}

// A real PNG whose IHDR then claims w × h, with its checksum made right again so that a decoder
// believes it.
inline std::string pngClaiming(uint32_t w, uint32_t h) {
  std::string png = makePNG(8, 8);
  putBE(png, 16, w, 4);
  putBE(png, 20, h, 4);
  putBE(png, 29, crc32Of(std::string_view(png).substr(12, 17)), 4);
  return png;
}

// Offsets of every marker segment (at its 0xFF) before the first scan, and of the scans.
inline std::vector<size_t> jpegMarkers(const std::string& jpeg, uint8_t marker) {
  std::vector<size_t> out;
  for (size_t i = 2; i + 1 < jpeg.size(); ++i) {
    if (uint8_t(jpeg[i]) == 0xFF && uint8_t(jpeg[i + 1]) == marker) out.push_back(i);
  }
  return out;
}

// A JPEG of w × h in RGB, progressive or baseline, optionally of one flat colour.
inline std::string encodeJPEG(int w, int h, bool progressive, bool flat = false) {
  return makeJPEG(w, h, 3, flat ? std::vector<uint8_t>{128, 128, 128} : std::vector<uint8_t>{},
                  progressive);
}

// A small real JPEG whose frame header then claims w × h; `damaged` also garbles its scan data.
inline std::string jpegClaiming(uint16_t w, uint16_t h, bool progressive, bool damaged = false) {
  std::string jpeg = encodeJPEG(16, 16, progressive);
  size_t sof = jpegMarkers(jpeg, progressive ? 0xC2 : 0xC0).at(0);
  putBE(jpeg, sof + 5, h, 2);
  putBE(jpeg, sof + 7, w, 2);
  if (damaged) {
    size_t sos = jpegMarkers(jpeg, 0xDA).at(0);
    for (size_t i = sos + 20; i + 2 < jpeg.size(); i += 3) jpeg[i] = static_cast<char>(0x5A);
  }
  return jpeg;
}

// A progressive JPEG of 1200 × 1200 whose last scan is repeated until the file is ~`bytes` long:
// every repeat is another pass over the whole picture.
inline std::string jpegOfManyScans(size_t bytes) {
  std::string jpeg = encodeJPEG(1200, 1200, true, true);
  size_t last = jpegMarkers(jpeg, 0xDA).back();
  std::string scan = jpeg.substr(last, jpeg.size() - 2 - last);
  std::string out = jpeg.substr(0, jpeg.size() - 2);
  while (out.size() + scan.size() + 2 < bytes) out += scan;
  return out + "\xFF\xD9";
}

// A 1 × 1 GIF.
inline const unsigned char kGIFBytes[] = {
    0x47, 0x49, 0x46, 0x38, 0x39, 0x61, 0x01, 0x00, 0x01, 0x00, 0x80, 0x00, 0x00, 0x00, 0x00,
    0x00, 0xFF, 0xFF, 0xFF, 0x21, 0xF9, 0x04, 0x01, 0x00, 0x00, 0x00, 0x00, 0x2C, 0x00, 0x00,
    0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x02, 0x02, 0x44, 0x01, 0x00, 0x3B};
inline const std::string kGIF(reinterpret_cast<const char*>(kGIFBytes), sizeof kGIFBytes);

// A PNG of about 4 MB whose sides are within the limit (noise does not compress).
inline const std::string& bigPNG() {
  static const std::string png = makePNG(1150, 1150, PNG_FORMAT_RGB, true);
  return png;
}

}  // namespace tillhop::testing

// PNG and JPEG through the reference libraries. Both report errors by longjmp, so each decode
// runs in a function whose own frame holds only plain values; every object with a destructor
// lives in the caller.
#include <jerror.h>
#include <jpeglib.h>
#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "images/images.h"

namespace tillhop::images {

namespace {

// What a decode fills in; owned by the caller so a longjmp skips no destructor.
struct DecodeState {
  Picture pic;
  std::vector<uint8_t*> rows;
  std::vector<uint8_t> scratch;  // one row, for pictures too large to keep
  bool oversize = false;
};

bool fits(size_t width, size_t height) { return width <= kMaxSide && height <= kMaxSide; }

// Rows point into the picture when it is kept, else all into one scratch row (the data are still
// decoded to the end, so a broken file is told apart from a large one).
size_t prepareRows(DecodeState& st, size_t width, size_t height, size_t row_bytes) {
  st.oversize = !fits(width, height);
  st.pic.width = static_cast<int>(std::min<size_t>(width, INT32_MAX));
  st.pic.height = static_cast<int>(std::min<size_t>(height, INT32_MAX));
  if (st.oversize) {
    st.scratch.resize(row_bytes);
    return 0;
  }
  st.pic.pixels.resize(row_bytes * height);
  st.rows.resize(height);
  for (size_t y = 0; y < height; ++y) st.rows[y] = st.pic.pixels.data() + y * row_bytes;
  return height;
}

// --- PNG -------------------------------------------------------------------------------------

struct PngSource {
  const uint8_t* data;
  size_t size;
  size_t pos;
};

void pngRead(png_structp png, png_bytep out, png_size_t n) {
  auto* src = static_cast<PngSource*>(png_get_io_ptr(png));
  if (src->size - src->pos < n) png_error(png, "unexpected end of data");
  std::memcpy(out, src->data + src->pos, n);
  src->pos += n;
}

void pngError(png_structp png, png_const_charp) { std::longjmp(png_jmpbuf(png), 1); }
void pngWarning(png_structp, png_const_charp) {}

bool decodePNG(std::string_view data, DecodeState& st) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, pngError, pngWarning);
  if (!png) return false;
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    return false;
  }
  PngSource src{reinterpret_cast<const uint8_t*>(data.data()), data.size(), 0};
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  png_set_read_fn(png, &src, pngRead);
  png_read_info(png, info);
  png_uint_32 width = png_get_image_width(png, info);
  png_uint_32 height = png_get_image_height(png, info);
  int depth = png_get_bit_depth(png, info);
  int color = png_get_color_type(png, info);
  // Everything to 8-bit gray, gray+alpha, RGB or RGBA.
  if (color == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  if (color == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(png);
  if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
  if (depth == 16) png_set_scale_16(png);
  int passes = png_set_interlace_handling(png);
  png_read_update_info(png, info);
  st.pic.channels = png_get_channels(png, info);
  size_t kept = prepareRows(st, width, height, png_get_rowbytes(png, info));
  if (kept > 0) {
    png_read_image(png, st.rows.data());
  } else {
    for (int pass = 0; pass < passes; ++pass) {
      for (png_uint_32 y = 0; y < height; ++y) png_read_row(png, st.scratch.data(), nullptr);
    }
  }
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  return true;
}

struct PngSink {
  std::string* out;
};

void pngWrite(png_structp png, png_bytep data, png_size_t n) {
  auto* sink = static_cast<PngSink*>(png_get_io_ptr(png));
  sink->out->append(reinterpret_cast<const char*>(data), n);
}
void pngFlush(png_structp) {}

bool encodePNG(const Picture& pic, std::vector<uint8_t*>& rows, std::string& out) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, pngError, pngWarning);
  if (!png) return false;
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    return false;
  }
  PngSink sink{&out};
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  static constexpr int kColorTypes[] = {PNG_COLOR_TYPE_GRAY, PNG_COLOR_TYPE_GRAY_ALPHA,
                                        PNG_COLOR_TYPE_RGB, PNG_COLOR_TYPE_RGB_ALPHA};
  png_set_write_fn(png, &sink, pngWrite, pngFlush);
  png_set_IHDR(png, info, pic.width, pic.height, 8, kColorTypes[pic.channels - 1],
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  png_write_image(png, rows.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

// --- JPEG ------------------------------------------------------------------------------------

struct JpegError {
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
};

void jpegExit(j_common_ptr cinfo) {
  std::longjmp(reinterpret_cast<JpegError*>(cinfo->err)->jump, 1);
}

// A file cut short decodes "successfully" with grey filler in the library; here it is an error,
// like every other broken file.
void jpegMessage(j_common_ptr cinfo, int level) {
  if (level < 0 && cinfo->err->msg_code == JWRN_JPEG_EOF) jpegExit(cinfo);
}

bool decodeJPEG(std::string_view data, DecodeState& st, bool& adobe_cmyk) {
  jpeg_decompress_struct cinfo;
  JpegError err;
  cinfo.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = jpegExit;
  err.mgr.emit_message = jpegMessage;
  err.mgr.output_message = [](j_common_ptr) {};
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(data.data()), data.size());
  if (jpeg_read_header(&cinfo, TRUE) != JPEG_HEADER_OK) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  bool cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
  adobe_cmyk = cmyk && cinfo.saw_Adobe_marker;
  if (cmyk) {
    cinfo.out_color_space = JCS_CMYK;
  } else if (cinfo.num_components == 1) {
    cinfo.out_color_space = JCS_GRAYSCALE;
  } else {
    cinfo.out_color_space = JCS_RGB;
  }
  jpeg_start_decompress(&cinfo);
  st.pic.channels = cinfo.output_components;
  size_t row_bytes = static_cast<size_t>(cinfo.output_width) * cinfo.output_components;
  size_t kept = prepareRows(st, cinfo.output_width, cinfo.output_height, row_bytes);
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row = kept > 0 ? st.rows[cinfo.output_scanline] : st.scratch.data();
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return true;
}

// CMYK samples (inverted, as Adobe writes them, or plain) to RGB.
void cmykToRGB(Picture& pic, bool inverted) {
  std::vector<uint8_t> rgb(static_cast<size_t>(pic.width) * pic.height * 3);
  for (size_t i = 0, n = rgb.size() / 3; i < n; ++i) {
    const uint8_t* p = &pic.pixels[i * 4];
    int k = inverted ? p[3] : 255 - p[3];
    for (int c = 0; c < 3; ++c) {
      int v = inverted ? p[c] : 255 - p[c];
      rgb[i * 3 + c] = static_cast<uint8_t>(v * k / 255);
    }
  }
  pic.pixels = std::move(rgb);
  pic.channels = 3;
}

}  // namespace

Result<Picture> Decode(std::string_view data) {
  static constexpr std::string_view kPNGMagic = "\x89PNG\r\n\x1a\n";
  static constexpr std::string_view kJPEGMagic = "\xFF\xD8";
  DecodeState st;
  bool ok = false;
  if (data.starts_with(kPNGMagic)) {
    ok = decodePNG(data, st);
  } else if (data.starts_with(kJPEGMagic)) {
    bool adobe = false;
    ok = decodeJPEG(data, st, adobe);
    if (ok && !st.oversize && st.pic.channels == 4) cmykToRGB(st.pic, adobe);
  }
  if (!ok || st.pic.channels < 1 || st.pic.channels > 4) {
    return Fail(Kind::Invalid, std::string(kErrFormat));
  }
  if (st.oversize) return Fail(Kind::Invalid, std::string(kErrTooLarge));
  return std::move(st.pic);
}

Result<std::string> EncodePNG(const Picture& pic) {
  size_t row_bytes = static_cast<size_t>(pic.width) * pic.channels;
  if (pic.width < 1 || pic.height < 1 || pic.channels < 1 || pic.channels > 4 ||
      pic.pixels.size() != row_bytes * pic.height) {
    return Fail(Kind::Invalid, std::string(kErrEncode));
  }
  std::vector<uint8_t*> rows(pic.height);
  auto* base = const_cast<uint8_t*>(pic.pixels.data());  // libpng only reads them
  for (int y = 0; y < pic.height; ++y) rows[y] = base + y * row_bytes;
  std::string out;
  if (!encodePNG(pic, rows, out)) return Fail(Kind::Invalid, std::string(kErrEncode));
  return out;
}

}  // namespace tillhop::images

// PNG and JPEG through the reference libraries. Both report errors by longjmp, so each decode
// runs in a function whose own frame holds only plain values; every object with a destructor
// lives in the caller.
// jpeglib.h uses FILE and size_t without including what declares them.
#include <cstdio>
// clang-format off
#include <jerror.h>
#include <jpeglib.h>
// clang-format on
#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cstdint>
#include <cstring>
#include <optional>

#include "images/images.h"

namespace tillhop::images {

namespace {

// Bounds for hostile files: what the JPEG library may allocate for one picture (a kMaxSide²
// progressive CMYK picture needs about 12 MB), how many scans it may read, and how large one
// inflated PNG text or profile chunk may grow.
constexpr long kJpegMemory = 40L << 20;
constexpr int kMaxScans = 100;
constexpr png_alloc_size_t kChunkMax = 4u << 20;

// What a decode fills in; owned by the caller so a longjmp skips no destructor.
struct DecodeState {
  Picture pic;
  std::vector<uint8_t*> rows;
  bool oversize = false;
};

bool fits(uint64_t width, uint64_t height) { return width <= kMaxSide && height <= kMaxSide; }

// Rows point into the picture. Only called once the sides are known to fit, so the buffer is
// never more than kMaxSide² pixels.
void prepareRows(DecodeState& st, size_t width, size_t height, size_t row_bytes) {
  st.pic.width = static_cast<int>(width);
  st.pic.height = static_cast<int>(height);
  st.pic.pixels.resize(row_bytes * height);
  st.rows.resize(height);
  for (size_t y = 0; y < height; ++y) st.rows[y] = st.pic.pixels.data() + y * row_bytes;
}

uint32_t be32(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}
uint16_t be16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

struct Size {
  uint64_t width, height;
};

// The sides a PNG claims in its IHDR, which must be the first chunk.
std::optional<Size> pngSize(std::string_view data) {
  const auto* p = reinterpret_cast<const uint8_t*>(data.data());
  if (data.size() < 24 || data.substr(12, 4) != "IHDR") return std::nullopt;
  return Size{be32(p + 16), be32(p + 20)};
}

// The sides a JPEG claims in its frame header (SOF0..SOF15), found by walking the markers
// before the first scan; nullopt when there is none.
std::optional<Size> jpegSize(std::string_view data) {
  const auto* p = reinterpret_cast<const uint8_t*>(data.data());
  size_t n = data.size(), i = 2;  // after SOI
  while (i < n) {
    if (p[i] != 0xFF) return std::nullopt;
    while (i < n && p[i] == 0xFF) ++i;  // fill bytes
    if (i >= n) return std::nullopt;
    uint8_t marker = p[i++];
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) continue;  // no length
    if (marker == 0xD8 || marker == 0xD9 || marker == 0xDA) return std::nullopt;
    if (i + 2 > n) return std::nullopt;
    size_t len = be16(p + i);
    if (len < 2) return std::nullopt;
    bool frame =
        marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (frame) {
      if (len < 7 || i + 7 > n) return std::nullopt;
      return Size{be16(p + i + 5), be16(p + i + 3)};
    }
    i += len;
  }
  return std::nullopt;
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
  // Text and profile chunks are inflated by the library: bound what one may grow to.
  png_set_chunk_malloc_max(png, kChunkMax);
  png_read_info(png, info);
  png_uint_32 width = png_get_image_width(png, info);
  png_uint_32 height = png_get_image_height(png, info);
  if (!fits(width, height)) {
    st.oversize = true;
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
  }
  int depth = png_get_bit_depth(png, info);
  int color = png_get_color_type(png, info);
  // Everything to 8-bit gray, gray+alpha, RGB or RGBA.
  if (color == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  if (color == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(png);
  if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
  if (depth == 16) png_set_scale_16(png);
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  st.pic.channels = png_get_channels(png, info);
  prepareRows(st, width, height, png_get_rowbytes(png, info));
  png_read_image(png, st.rows.data());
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

// Each scan of a progressive file passes over the whole picture again; a file of thousands of
// tiny scans would take seconds of CPU. Real encoders write a dozen or so.
void jpegProgress(j_common_ptr cinfo) {
  auto* d = reinterpret_cast<j_decompress_ptr>(cinfo);
  if (d->input_scan_number > kMaxScans) jpegExit(cinfo);
}

bool decodeJPEG(std::string_view data, DecodeState& st, bool& adobe_cmyk) {
  jpeg_decompress_struct cinfo;
  JpegError err;
  jpeg_progress_mgr progress;
  cinfo.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = jpegExit;
  err.mgr.emit_message = jpegMessage;
  err.mgr.output_message = [](j_common_ptr) {};
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  jpeg_create_decompress(&cinfo);
  cinfo.mem->max_memory_to_use = kJpegMemory;
  progress.progress_monitor = jpegProgress;
  cinfo.progress = &progress;
  jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(data.data()), data.size());
  if (jpeg_read_header(&cinfo, TRUE) != JPEG_HEADER_OK) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  // The header is all that has been read: nothing the size of the picture is allocated yet.
  if (!fits(cinfo.image_width, cinfo.image_height)) {
    st.oversize = true;
    jpeg_destroy_decompress(&cinfo);
    return true;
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
  prepareRows(st, cinfo.output_width, cinfo.output_height, row_bytes);
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row = st.rows[cinfo.output_scanline];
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
  bool png = data.starts_with(kPNGMagic);
  bool jpeg = !png && data.starts_with(kJPEGMagic);
  // The sides the header claims decide before any pixel data is read.
  std::optional<Size> claimed = png ? pngSize(data) : jpeg ? jpegSize(data) : std::nullopt;
  if (claimed && !fits(claimed->width, claimed->height)) {
    return Fail(Kind::Invalid, std::string(kErrTooLarge));
  }
  DecodeState st;
  bool ok = false;
  if (png) {
    ok = decodePNG(data, st);
  } else if (jpeg) {
    bool adobe = false;
    ok = decodeJPEG(data, st, adobe);
    if (ok && !st.oversize && st.pic.channels == 4) cmykToRGB(st.pic, adobe);
  }
  if (ok && st.oversize) return Fail(Kind::Invalid, std::string(kErrTooLarge));
  if (!ok || st.pic.channels < 1 || st.pic.channels > 4) {
    return Fail(Kind::Invalid, std::string(kErrFormat));
  }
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

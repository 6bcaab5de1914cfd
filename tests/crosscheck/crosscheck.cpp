// Writes what must come out byte for byte the same from the Linux and the Windows build, for the
// same database and clock: a sale's receipt, a PIN key, the product and report CSV exports, the
// GBK encoding of every character the printers may be sent, and what the picture decoders make
// of the same files, hostile ones among them (the Linux build makes them with libpng and
// libjpeg, which the Windows build has not).
// Usage: tillhop_crosscheck <out dir> [<pictures dir>]   (compared by tests/crosscheck/compare.sh)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "escpos/gbk.h"
#include "images/images.h"
#include "staff/secret.h"
#include "support/test_server.h"
#include "util/file.h"
#include "util/text.h"
#ifndef _WIN32
#include "support/picture_support.h"
#endif

using namespace tillhop;
using namespace tillhop::testing;

namespace {

int fail(const std::string& what) {
  std::fprintf(stderr, "crosscheck: %s\n", what.c_str());
  return 1;
}

bool save(const std::string& dir, const std::string& name, const std::string& bytes) {
  std::ofstream out(FsPath(dir) / name, std::ios::binary);
  out << bytes;
  return bool(out);
}

std::string slurp(const std::string& path) {
  std::ifstream in(FsPath(path), std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Every character of the Basic Multilingual Plane in GBK (hex), or "-" where it is refused.
std::string gbkTable() {
  std::string out;
  for (char32_t cp = 0x80; cp <= 0xFFFF; ++cp) {
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;
    std::string utf8;
    if (cp < 0x800) {
      utf8 = {char(0xC0 | cp >> 6), char(0x80 | (cp & 0x3F))};
    } else {
      utf8 = {char(0xE0 | cp >> 12), char(0x80 | (cp >> 6 & 0x3F)), char(0x80 | (cp & 0x3F))};
    }
    auto gbk = escpos::EncodeGBK(utf8);
    char head[16];
    std::snprintf(head, sizeof head, "%04X ", static_cast<unsigned>(cp));
    out += head + (gbk ? HexEncode(*gbk) : std::string("-")) + "\n";
  }
  return out;
}

#ifndef _WIN32
// The pictures both builds decode: good ones of each kind, the size rule, broken and hostile ones.
std::vector<std::pair<std::string, std::string>> pictures() {
  std::string png = makePNG(40, 30);
  return {
      {"png-rgb", png},
      {"png-gray-800x1200", makePNG(800, 1200, PNG_FORMAT_GRAY)},
      {"png-rgba", makePNG(5, 4, PNG_FORMAT_RGBA)},
      {"png-16bit", makePNG(6, 3, PNG_FORMAT_LINEAR_RGB)},
      {"png-palette-alpha", makePNG(6, 3, PNG_FORMAT_RGBA_COLORMAP)},
      {"jpeg-rgb", makeJPEG(800, 600)},
      {"jpeg-gray", makeJPEG(16, 9, 1)},
      {"jpeg-cmyk", makeJPEG(16, 9, 4)},
      {"jpeg-progressive-1200", encodeJPEG(1200, 1200, true)},
      {"png-1201x10", makePNG(1201, 10)},
      {"jpeg-8x1500", makeJPEG(8, 1500, 1)},
      {"gif", kGIF},
      {"text", "hello, this is not a picture"},
      {"png-cut-in-half", png.substr(0, png.size() / 2)},
      {"png-claiming-60000x60000", pngClaiming(60000, 60000)},
      {"png-claiming-2^31-1-wide", pngClaiming(0x7FFFFFFF, 1)},
      {"png-claiming-4294967295-high", pngClaiming(1, 0xFFFFFFFF)},
      {"png-claiming-1200x1200-without-data", pngClaiming(1200, 1200)},
      {"jpeg-progressive-claiming-60000x60000", jpegClaiming(60000, 60000, true)},
      {"jpeg-baseline-claiming-65535x65535", jpegClaiming(65535, 65535, false)},
      {"jpeg-damaged-claiming-40000x40000", jpegClaiming(40000, 40000, false, true)},
      {"jpeg-of-thousands-of-scans", jpegOfManyScans(1u << 20)},
  };
}
#endif

// One line a picture: its sides and channels, with the pixels' checksum for the lossless PNG
// (JPEG decoders may round differently), or the refusal's text.
std::string decodeAll(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(FsPath(dir))) {
    names.push_back(Utf8(e.path().filename()));
  }
  std::sort(names.begin(), names.end());
  std::string out;
  for (const std::string& name : names) {
    auto pic = images::Decode(slurp(Utf8(FsPath(dir) / name)));
    out += name + ": ";
    if (!pic) {
      out += pic.error().text + "\n";
      continue;
    }
    out += std::to_string(pic->width) + "x" + std::to_string(pic->height) + "x" +
           std::to_string(pic->channels);
    if (name.starts_with("png")) {
      uint32_t sum = 2166136261u;  // FNV-1a
      for (uint8_t b : pic->pixels) sum = (sum ^ b) * 16777619u;
      out += " " + std::to_string(sum);
    }
    out += "\n";
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) return fail("usage: tillhop_crosscheck <out dir> [<pictures dir>]");
  std::string out = argv[1];
#ifdef _WIN32
  if (argc != 3) return fail("the Windows build decodes the Linux build's pictures");
  std::string pictures_dir = argv[2];
#else
  std::string pictures_dir = Utf8(FsPath(out) / "pictures");
  std::filesystem::create_directories(FsPath(pictures_dir));
  for (const auto& [name, bytes] : pictures()) {
    if (!save(pictures_dir, name, bytes)) return fail("cannot write " + name);
  }
#endif
  TestServer srv;
  Client& c = srv.client();
  HttpResult login =
      c.Post("/pos/v1/auth/login", Json{{"username", "admin"}, {"pin", TestServer::kAdminPin}});
  if (login.status != 200) return fail("login: " + login.body);
  std::string token = login.json()["token"];
  HttpResult shop = c.Put("/pos/v1/settings", Json{{"shop_footer", "谢谢惠顾 · 欢迎再来"}}, token);
  if (shop.status != 200) return fail("settings: " + shop.body);
  HttpResult sale = c.Post("/pos/v1/orders",
                           Json{{"items", Json::array({Json{{"productId", "1"}, {"qty", 2}},
                                                       Json{{"productId", "5"}, {"qty", 1}}})}},
                           token);
  if (sale.status != 201) return fail("sale: " + sale.body);
  std::string bin = Utf8(FsPath(srv.dataDir()) / "print.bin");
  std::string receipt;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while ((receipt = slurp(bin)).find("\x1d\x56") == std::string::npos) {
    if (std::chrono::steady_clock::now() > deadline) return fail("no receipt in " + bin);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  auto key = staff::pbkdf2("2468", "0123456789abcdef");
  if (!key) return fail("pbkdf2: " + key.error().text);
  HttpResult products = c.Get("/pos/v1/products/export", token);
  HttpResult daily = c.Get("/pos/v1/reports/daily.csv", token);
  if (products.status != 200 || daily.status != 200) return fail("exports");
  bool ok = save(out, "receipt.bin", receipt) && save(out, "pin.hex", HexEncode(*key)) &&
            save(out, "products.csv", products.body) && save(out, "daily.csv", daily.body) &&
            save(out, "gbk.txt", gbkTable()) && save(out, "pictures.txt", decodeAll(pictures_dir));
  return ok ? 0 : fail("cannot write to " + out);
}

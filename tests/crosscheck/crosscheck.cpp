// Writes what must come out byte for byte the same from the Linux and the Windows build, for the
// same database and clock: a sale's receipt, a PIN key, the product and report CSV exports, and
// the GBK encoding of every character the printers may be sent.
// Usage: tillhop_crosscheck <out dir>   (compared by tests/crosscheck/compare.sh)
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "escpos/gbk.h"
#include "staff/secret.h"
#include "support/test_server.h"
#include "util/file.h"
#include "util/text.h"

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

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return fail("usage: tillhop_crosscheck <out dir>");
  std::string out = argv[1];
  TestServer srv;
  Client& c = srv.client();
  HttpResult login =
      c.Post("/pos/v1/auth/login", Json{{"username", "admin"}, {"pin", TestServer::kAdminPin}});
  if (login.status != 200) return fail("login: " + login.body);
  std::string token = login.json()["token"];
  HttpResult shop = c.Put("/pos/v1/settings", Json{{"shop_footer", "谢谢惠顾 · 欢迎再来"}}, token);
  if (shop.status != 200) return fail("settings: " + shop.body);
  HttpResult sale =
      c.Post("/pos/v1/orders",
             Json{{"items", Json::array({Json{{"productId", "1"}, {"qty", 2}},
                                         Json{{"productId", "5"}, {"qty", 1}}})},
                  {"payments", Json::array({Json{{"method", "cash"}, {"amountMinor", 5000}}})}},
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
            save(out, "gbk.txt", gbkTable());
  return ok ? 0 : fail("cannot write to " + out);
}

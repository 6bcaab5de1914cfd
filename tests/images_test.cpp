// Product pictures and the receipt logo: decoding by content, the size rule, re-encoding, the
// upload routes, and the read-only pictures folder that nothing outside of can be read through.
// Test pictures are made with libpng and libjpeg (support/picture_support); they are read back
// with libpng's own simplified reader, not with the code under test.
#include "images/images.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <jpeglib.h>
#include <netinet/in.h>
#include <png.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>

#include "images/routes.h"
#include "support/auth_support.h"
#include "support/picture_support.h"
#include "support/test_server.h"

namespace tillhop {
namespace {

namespace fs = std::filesystem;
using namespace tillhop::testing;
using testing::Json;
using testing::TestServer;

// --- decoding --------------------------------------------------------------------------------

TEST(ImageCodec, DecodeByContentAndTheSizeRule) {
  // The three size fields count only for rows that decode. Rows with an error text leave them at 0
  // and the loop never reads them.
  struct Case {
    std::string name, bytes;
    std::string error;  // "" = decodes
    int width = 0, height = 0, channels = 0;
  };
  // Both pictures are far below the 1200 limit, so when a cut copy of them is refused, the damage
  // is the reason and not the size.
  std::string png = makePNG(40, 30);
  std::string jpeg = makeJPEG(40, 30);
  // The limit is inclusive and applies to the longer side in either direction: 1200x800 and
  // 800x1200 pass, 1201x10 and 10x1201 do not. Channels follow the content: gray 1, gray with
  // alpha 2, colour 3, colour with alpha 4; CMYK comes out as 3 and a palette with transparency as
  // 4. Dropping the last 12 bytes of a PNG removes just its closing IEND chunk (4 length, 4 type,
  // 4 checksum), and that alone must be enough for a refusal.
  const std::vector<Case> cases = {
      {"png 1200x800", makePNG(1200, 800), "", 1200, 800, 3},
      {"png 800x1200", makePNG(800, 1200, PNG_FORMAT_GRAY), "", 800, 1200, 1},
      {"png rgba", makePNG(5, 4, PNG_FORMAT_RGBA), "", 5, 4, 4},
      {"png gray+alpha", makePNG(5, 4, PNG_FORMAT_GA), "", 5, 4, 2},
      {"png 16-bit", makePNG(6, 3, PNG_FORMAT_LINEAR_RGB), "", 6, 3, 3},
      {"png palette with transparency", makePNG(6, 3, PNG_FORMAT_RGBA_COLORMAP), "", 6, 3, 4},
      {"jpeg rgb", makeJPEG(800, 600), "", 800, 600, 3},
      {"jpeg gray", makeJPEG(16, 9, 1), "", 16, 9, 1},
      {"jpeg cmyk", makeJPEG(16, 9, 4), "", 16, 9, 3},
      {"png 1201x10", makePNG(1201, 10), "图片过大（最长边 1200px）"},
      {"png 10x1201", makePNG(10, 1201), "图片过大（最长边 1200px）"},
      {"jpeg 1201x8", makeJPEG(1201, 8), "图片过大（最长边 1200px）"},
      {"jpeg 8x1500", makeJPEG(8, 1500, 1), "图片过大（最长边 1200px）"},
      {"gif", kGIF, "只支持 png/jpeg 图片"},
      {"text", "hello, this is not a picture", "只支持 png/jpeg 图片"},
      {"empty", "", "只支持 png/jpeg 图片"},
      {"png signature only", png.substr(0, 8), "只支持 png/jpeg 图片"},
      {"png cut in half", png.substr(0, png.size() / 2), "只支持 png/jpeg 图片"},
      {"png without its end", png.substr(0, png.size() - 12), "只支持 png/jpeg 图片"},
      {"jpeg cut in half", jpeg.substr(0, jpeg.size() / 2), "只支持 png/jpeg 图片"},
      // The claimed size decides first; a broken file within it is a broken file.
      {"png 1300x40 cut short", makePNG(1300, 40, PNG_FORMAT_RGB, true).substr(0, 20000),
       "图片过大（最长边 1200px）"},
      {"png 1000x40 cut short", makePNG(1000, 40, PNG_FORMAT_RGB, true).substr(0, 20000),
       "只支持 png/jpeg 图片"},
      {"jpeg 1000x40 cut short", makeJPEG(1000, 40).substr(0, 2000), "只支持 png/jpeg 图片"},
  };
  for (const Case& c : cases) {
    auto got = images::Decode(c.bytes);
    if (c.error.empty()) {
      // ASSERT rather than EXPECT, because the lines below read through the result and there is no
      // picture to read after a failure.
      ASSERT_TRUE(got) << c.name << ": " << got.error().text;
      EXPECT_EQ(got->width, c.width) << c.name;
      EXPECT_EQ(got->height, c.height) << c.name;
      EXPECT_EQ(got->channels, c.channels) << c.name;
      // One byte per channel with no row padding. The 16-bit row proves that samples are narrowed:
      // 6 x 3 x 3 gives 54 bytes, not 108. The cast makes the whole product a size_t.
      EXPECT_EQ(got->pixels.size(), size_t(c.width) * c.height * c.channels) << c.name;
    } else {
      ASSERT_FALSE(got) << c.name;
      EXPECT_EQ(got.error().text, c.error) << c.name;
    }
  }
}

// The rows here pair small files with huge or unfulfilled claims. A decoder that allocated from
// the header first would ask for about 10.8 GB for 60000x60000 at three bytes a pixel.
TEST(ImageCodec, TheClaimedSizeDecidesBeforeAnyPixelIsDecoded) {
  struct Case {
    std::string name, bytes, error;
  };
  // A claim above the limit gives the size message even when the rest is damaged or absent, and
  // even for 4294967295, which is more than the 2^31-1 a PNG side may have. A claim of exactly
  // 1200x1200 passes the size rule, so there the missing data decides and the message is the one
  // for a broken file.
  const std::vector<Case> cases = {
      {"png claiming 60000x60000", pngClaiming(60000, 60000), "图片过大（最长边 1200px）"},
      {"png claiming 2^31-1 wide", pngClaiming(0x7FFFFFFF, 1), "图片过大（最长边 1200px）"},
      {"png claiming 4294967295 high", pngClaiming(1, 0xFFFFFFFF), "图片过大（最长边 1200px）"},
      {"progressive jpeg claiming 60000x60000", jpegClaiming(60000, 60000, true),
       "图片过大（最长边 1200px）"},
      {"baseline jpeg claiming 60000x60000", jpegClaiming(60000, 60000, false),
       "图片过大（最长边 1200px）"},
      {"jpeg claiming 65535x65535", jpegClaiming(65535, 65535, false), "图片过大（最长边 1200px）"},
      {"damaged jpeg claiming 40000x40000", jpegClaiming(40000, 40000, false, true),
       "图片过大（最长边 1200px）"},
      {"png claiming 1200x1200 without the data", pngClaiming(1200, 1200), "只支持 png/jpeg 图片"},
      {"jpeg claiming 1200x1200 cut before its scans",
       [] {
         // 0xDA is the start-of-scan marker. Cutting at the first one keeps the headers with their
         // sides and drops all coded picture data. at() throws if the builder made no scan, so the
         // row cannot quietly turn into a different case.
         std::string j = jpegClaiming(1200, 1200, true);
         return j.substr(0, jpegMarkers(j, 0xDA).at(0));
       }(),
       "只支持 png/jpeg 图片"},
      {"jpeg of thousands of scans", jpegOfManyScans(1u << 20), "只支持 png/jpeg 图片"},
  };
  for (const Case& c : cases) {
    auto got = images::Decode(c.bytes);
    ASSERT_FALSE(got) << c.name;
    EXPECT_EQ(got.error().text, c.error) << c.name;
  }
  // The files are what they claim to be: the same files with their true sides decode.
  EXPECT_TRUE(images::Decode(pngClaiming(8, 8)));
  // Without these controls the refusals above would prove little, since a builder that made plain
  // rubbish might be refused as well.
  EXPECT_TRUE(images::Decode(jpegClaiming(16, 16, true)));
  // The rule that turns down a file of thousands of scans must not catch ordinary progressive
  // pictures, which also have several scans. 1200 on both sides is the largest picture the size
  // rule lets through.
  auto progressive = images::Decode(encodeJPEG(1200, 1200, true));
  ASSERT_TRUE(progressive) << "a real progressive picture at the limit decodes";
  EXPECT_EQ(progressive->width, 1200);
}

// Goes the whole way round: generated PNG, Decode, EncodePNG, then an independent reader. PNG is
// lossless, so the colours are compared exactly and not within a tolerance.
TEST(ImageCodec, ReencodedPNGKeepsThePixels) {
  auto pic = images::Decode(makePNG(40, 30, PNG_FORMAT_RGB));
  ASSERT_TRUE(pic);
  auto png = images::EncodePNG(*pic);
  ASSERT_TRUE(png) << png.error().text;
  auto back = readPNG(*png);
  ASSERT_TRUE(back);
  ASSERT_EQ(back->width, 40);
  ASSERT_EQ(back->height, 30);
  for (int y = 0; y < 30; ++y) {
    for (int x = 0; x < 40; ++x) {
      // The reader returns four bytes per pixel, row after row. For x=3, y=2 the offset is (2 * 40
      // + 3) * 4 = 332.
      const uint8_t* p = &back->rgba[(size_t(y) * 40 + x) * 4];
      ASSERT_EQ(p[0], patternAt(x, y, 0)) << x << "," << y;
      ASSERT_EQ(p[1], patternAt(x, y, 1));
      ASSERT_EQ(p[2], patternAt(x, y, 2));
      // The source has no alpha channel, so the RGBA reader must report each pixel as opaque.
      ASSERT_EQ(p[3], 255);
    }
  }
  // The palette's transparent entry survives as alpha.
  auto pal = images::Decode(makePNG(4, 1, PNG_FORMAT_RGBA_COLORMAP));
  // One row of four pixels, so the alpha byte of pixel n sits at n * 4 + 3.
  ASSERT_TRUE(pal);
  auto pal_back = readPNG(*images::EncodePNG(*pal));
  ASSERT_TRUE(pal_back);
  // Byte 7 is the alpha of the second pixel, half transparent, and byte 11 that of the third,
  // fully transparent. Checking both shows that alpha is kept as a range and not reduced to on or
  // off.
  EXPECT_EQ(pal_back->rgba[4 + 3], 128);
  EXPECT_EQ(pal_back->rgba[8 + 3], 0);
}

TEST(ImageCodec, AdobeCMYKBecomesRGB) {
  // Adobe CMYK stores inverted ink: C=255 is no cyan. This is magenta (no green).
  auto pic = images::Decode(makeJPEG(16, 16, 4, {255, 0, 255, 255}));
  // The four stored values 255, 0, 255, 255 mean no cyan, full magenta, no yellow and no black. If
  // the inversion were missed, the pixel would come out dark instead of magenta.
  ASSERT_TRUE(pic) << pic.error().text;
  ASSERT_EQ(pic->channels, 3);
  // The pixel at (8, 8) in the middle: (8 * 16 + 8) * 3 = 408. The picture is one flat colour, and
  // the margin of 8 below allows for the rounding of lossy JPEG.
  const uint8_t* p = &pic->pixels[(8 * 16 + 8) * 3];
  EXPECT_NEAR(p[0], 255, 8);
  EXPECT_NEAR(p[1], 0, 8);
  EXPECT_NEAR(p[2], 255, 8);
}

// Two checks frame the case: the file is longer than 3 MiB (3145728 bytes), and it decodes when
// given whole. The refusal at the end can then come only from the cut.
TEST(ImageCodec, OnlyTheFirstThreeMiBOfAnUploadAreDecoded) {
  const std::string& big = bigPNG();
  ASSERT_GT(big.size(), 3u << 20);
  ASSERT_TRUE(images::Decode(big)) << "the whole file is a good picture";
  // The request is filled in by hand, so readUploadedImage is tested without a listener or a form
  // parser in front of it.
  http::Request req;
  req.headers = {{"Content-Type", "multipart/form-data; boundary=x"}};
  req.files.push_back({"file", "big.png", "image/png", big});
  auto got = images::readUploadedImage(req);
  ASSERT_FALSE(got);
  // A picture that is too long is not reported as such. The cut leaves an incomplete PNG, and the
  // answer is the one for any broken file.
  EXPECT_EQ(got.error().text, "只支持 png/jpeg 图片");
}

// --- the file server on its own (no router cleaning the path first) --------------------------

TEST(ImageFileServer, RefusesEverythingOutsideItsFolder) {
  // The secret lies beside the served folder, one level up, so a single ".." that got through
  // would reach it. The links cover three kinds: to a file outside, to a file inside, and to the
  // parent folder.
  testing::TempDir tmp;
  fs::create_directories(tmp.path() / "images" / "sub");
  std::ofstream(tmp.path() / "secret.txt") << "top secret";
  std::ofstream(tmp.path() / "images" / "p1.png") << "picture";
  std::ofstream(tmp.path() / "images" / "sub" / "a.txt") << "inner";
  // A relative link target is resolved from the folder holding the link, so "../secret.txt" really
  // leads to the secret. If the link dangled, its 404 would prove nothing.
  fs::create_symlink("../secret.txt", tmp.path() / "images" / "link.txt");
  fs::create_symlink("p1.png", tmp.path() / "images" / "inner-link.png");
  fs::create_symlink("..", tmp.path() / "images" / "up");
  // The handler gets the folder and the URL prefix to strip. A path without that prefix, such as
  // /pos/v1/other/p1.png below, is answered with 404 although p1.png exists.
  http::Handler serve = images::FileServer(tmp.str("images"), "/pos/v1/images/");

  struct Case {
    std::string path;
    int status;
    std::string body = "";
  };
  // The row with the zero byte passes its length, 23, explicitly: 21 characters of a valid path,
  // the zero byte and an x. Built from a plain literal, the string would stop at the zero byte and
  // name the existing p1.png, which is served with 200.
  const std::vector<Case> cases = {
      {"/pos/v1/images/p1.png", 200, "picture"},
      {"/pos/v1/images/sub/a.txt", 200, "inner"},
      {"/pos/v1/images/../secret.txt", 404},
      {"/pos/v1/images/sub/../../secret.txt", 404},
      {"/pos/v1/images/./p1.png", 404},
      {"/pos/v1/images//p1.png", 404},
      {"/pos/v1/images/..\\secret.txt", 404},
      {"/pos/v1/images/sub\\..\\..\\secret.txt", 404},
      {std::string("/pos/v1/images/p1.png\0x", 23), 404},
      {"/pos/v1/images/link.txt", 404},
      {"/pos/v1/images/inner-link.png", 404},  // no link is followed, not even one inside
      {"/pos/v1/images/up/secret.txt", 404},
      {"/pos/v1/images/up/", 404},
      {"/pos/v1/images/p1.png/", 404},
      {"/pos/v1/images/missing.png", 404},
      {"/pos/v1/other/p1.png", 404},
  };
  for (const Case& c : cases) {
    // Request and response are new in each round, so no status, header or body carries over from
    // the row before.
    http::Request req;
    req.method = "GET";
    req.path = c.path;
    http::Response res;
    serve(req, res);
    EXPECT_EQ(res.status, c.status) << c.path;
    if (c.status == 200) {
      EXPECT_EQ(res.body, c.body) << c.path;
    }
    // Checked for each row, the 200s included. It also fails if an error page repeats the
    // requested path, because several paths contain the word themselves.
    EXPECT_EQ(res.body.find("secret"), std::string::npos) << c.path;
  }

  // The folder itself lists its entries; a folder named without its slash is redirected.
  http::Request req;
  req.method = "GET";
  req.path = "/pos/v1/images/";
  http::Response res;
  serve(req, res);
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.Header("Content-Type"), "text/html; charset=utf-8");
  // Links are relative to the folder, and a subfolder carries a trailing slash in both the link
  // and the text, so following it needs no redirect.
  EXPECT_NE(res.body.find("<a href=\"p1.png\">p1.png</a>"), std::string::npos) << res.body;
  EXPECT_NE(res.body.find("<a href=\"sub/\">sub/</a>"), std::string::npos) << res.body;
  req.path = "/pos/v1/images/sub";
  // Clears the listing's status, headers and body, so the checks below see only what the redirect
  // set.
  res = {};
  serve(req, res);
  // The redirect matters for the relative links in a listing: from /images/sub a browser would
  // resolve a.txt to /images/a.txt, from /images/sub/ to /images/sub/a.txt.
  EXPECT_EQ(res.status, 301);
  EXPECT_EQ(res.Header("Location"), "/pos/v1/images/sub/");
}

// --- through the server ----------------------------------------------------------------------

std::string multipart(const std::string& field, const std::string& filename,
                      const std::string& data) {
  // With an empty filename the part carries no filename attribute, which makes it a plain form
  // value and not a file. The refusal table uses this to send "file" as a value.
  std::string disposition = "form-data; name=\"" + field + "\"";
  if (!filename.empty()) disposition += "; filename=\"" + filename + "\"";
  // The boundary must match the one named in the Content-Type that the callers send. Each
  // delimiter is the boundary with two dashes before it, and the last one has two more after it.
  // The data is joined as a std::string, so zero bytes in a picture survive.
  return "--tillhopBoundary\r\nContent-Disposition: " + disposition +
         "\r\nContent-Type: application/octet-stream\r\n\r\n" + data +
         "\r\n--tillhopBoundary--\r\n";
}

// Holds a reply split at the blank line: the status line and headers in head, the rest in body. A
// status of 0 means that no usable reply arrived.
struct RawResponse {
  int status = 0;
  std::string head, body;
  std::string location() const {
    // Starting the search at the line break keeps it from matching inside another header's value.
    // The 12 added below is the length of the break (2) plus "Location: " (10).
    size_t at = head.find("\r\nLocation: ");
    if (at == std::string::npos) return "";
    at += 12;
    // When Location is the last header, no line break follows it in head and find returns npos.
    // The length is then larger than what is left, and substr stops at the end of the string.
    return head.substr(at, head.find("\r\n", at) - at);
  }
};

// One request with the target exactly as written (no client-side escaping or cleaning).
RawResponse rawGet(int port, const std::string& target) {
  // The function returns a value, so the fatal ASSERT macros cannot be used in it. Failures to
  // connect or send are recorded with EXPECT, and the caller still gets a RawResponse.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr = {};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // "Connection: close" is what ends the read loop below. On a kept-alive connection recv would
  // wait for more bytes after the reply was complete.
  std::string req = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
  EXPECT_EQ(::send(fd, req.data(), req.size(), 0), static_cast<ssize_t>(req.size()));
  std::string all;
  char buf[4096];
  // recv gives 0 when the server has closed and -1 on an error. Either one ends the loop, and
  // whatever arrived until then is kept.
  for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) all.append(buf, n);
  ::close(fd);
  RawResponse out;
  // Without a blank line, split is npos: head then takes all that was read and body stays empty.
  size_t split = all.find("\r\n\r\n");
  out.head = all.substr(0, split);
  out.body = split == std::string::npos ? "" : all.substr(split + 4);
  // "HTTP/1.1 " is 9 characters long, so the code starts at offset 9, and atoi stops at the blank
  // after it. Shorter replies leave the status at 0.
  if (all.size() > 12) out.status = std::atoi(all.c_str() + 9);
  return out;
}

// googletest builds a new fixture for each test, so every test has its own server and data folder,
// and a file missing at the end was not removed by an earlier test.
class ImageRoutes : public ::testing::Test {
 protected:
  void SetUp() override { admin = testing::LoginAdmin(srv); }

  // An empty type stands for the form type whose boundary matches multipart(). Tests that need a
  // wrong type, or no boundary, pass their own.
  testing::HttpResult upload(const std::string& path, const std::string& body,
                             const std::string& token, const std::string& type = "") {
    return srv.client().Send("POST", path, body,
                             type.empty() ? "multipart/form-data; boundary=tillhopBoundary" : type,
                             token);
  }
  // The neutral file name and the application/octet-stream part type give no hint of the format,
  // so a successful upload shows that the bytes decide.
  testing::HttpResult uploadPicture(int64_t id, const std::string& bytes) {
    return upload("/pos/v1/products/" + std::to_string(id) + "/image",
                  multipart("file", "picture.bin", bytes), admin);
  }
  std::string slurp(const fs::path& p) {
    // A missing file yields an empty string and no error. The callers notice it when readPNG finds
    // no picture in it.
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  fs::path dataDir() const { return srv.dataDir(); }

  TestServer srv;
  std::string admin;
};

TEST_F(ImageRoutes, ProductPictureUploads) {
  struct Case {
    std::string name, bytes;
    int status;
    std::string message = "";
  };
  // All rows go to product 2. The accepted one runs first, so the refusals are also tried on a
  // product that already has a picture.
  const std::vector<Case> cases = {
      {"png 1200x800", makePNG(1200, 800), 200},
      {"png 1201x10", makePNG(1201, 10), 400, "图片过大（最长边 1200px）"},
      {"gif", kGIF, 400, "只支持 png/jpeg 图片"},
      {"text", "just text", 400, "只支持 png/jpeg 图片"},
      {"4 MB png, cut at 3 MiB", bigPNG(), 400, "只支持 png/jpeg 图片"},
  };
  for (const Case& c : cases) {
    auto r = uploadPicture(2, c.bytes);
    EXPECT_EQ(r.status, c.status) << c.name << ": " << r.body;
    if (c.status == 200) {
      EXPECT_EQ(r.json(), Json::parse(R"({"image":"images/p2.png"})")) << c.name;
    } else {
      // Compares the whole object, so an extra field in the error reply would fail as well.
      EXPECT_EQ(r.json(), (Json{{"message", c.message}})) << c.name;
    }
  }
}

// This process's resident memory in kB: the current figure, or the peak since the last reset.
int64_t residentKB(const char* key) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    // The key includes the colon, as in "VmHWM:". atoll then skips the blanks, reads the figure
    // and stops at " kB".
    if (line.starts_with(key)) return std::atoll(line.c_str() + std::strlen(key));
  }
  // Reached when the file cannot be read or has no such line. The caller asks for a figure above
  // 0, so -1 counts as not available.
  return -1;
}

// User and system time of the whole process, all threads together, in seconds. The difference
// between two calls therefore includes the test client's own work.
double cpuSeconds() {
  rusage ru{};
  ::getrusage(RUSAGE_SELF, &ru);
  return ru.ru_utime.tv_sec + ru.ru_stime.tv_sec +
         (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

// Hostile uploads are answered at once and cost the server (this process) little memory. CPU
// time and the peak resident size are measured instead of wall-clock time, which a loaded
// machine stretches; the bounds are loose, the figures are printed.
TEST_F(ImageRoutes, HostilePicturesAreRefusedCheaply) {
  struct Case {
    std::string name, bytes, message;
  };
  const std::vector<Case> cases = {
      {"png claiming 60000x60000", pngClaiming(60000, 60000), "图片过大（最长边 1200px）"},
      {"progressive jpeg claiming 60000x60000", jpegClaiming(60000, 60000, true),
       "图片过大（最长边 1200px）"},
      {"baseline jpeg claiming 60000x60000", jpegClaiming(60000, 60000, false),
       "图片过大（最长边 1200px）"},
      {"damaged jpeg claiming 40000x40000", jpegClaiming(40000, 40000, false, true),
       "图片过大（最长边 1200px）"},
      {"jpeg of thousands of scans", jpegOfManyScans(3'000'000), "只支持 png/jpeg 图片"},
  };
  // On Linux, writing 5 to clear_refs lowers the recorded peak to the current resident size. Where
  // this is not possible the memory bound is skipped, because an old peak would be charged to the
  // wrong upload. The CPU bound still applies.
  bool can_reset_peak = std::ofstream("/proc/self/clear_refs") << "5" && residentKB("VmHWM:") > 0;
  for (const Case& c : cases) {
    testing::Client fresh = srv.NewClient();
    // The temporary stream is closed at the end of this statement, so the reset has been written
    // before the starting size is read.
    if (can_reset_peak) std::ofstream("/proc/self/clear_refs") << "5";
    int64_t rss_before = residentKB("VmRSS:");
    double cpu_before = cpuSeconds();
    auto t0 = std::chrono::steady_clock::now();
    auto r = fresh.Send("POST", "/pos/v1/products/1/image", multipart("file", "a.jpg", c.bytes),
                        "multipart/form-data; boundary=tillhopBoundary", admin);
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    double cpu = cpuSeconds() - cpu_before;
    // Peak during the request less the size before it. Copies of the upload made by the client
    // count too, as client and server share the process.
    int64_t extra_kb = residentKB("VmHWM:") - rss_before;
    std::printf("%s (%zu bytes): %.1f ms wall, %.1f ms CPU, peak +%lld kB\n", c.name.c_str(),
                c.bytes.size(), wall * 1e3, cpu * 1e3, static_cast<long long>(extra_kb));
    EXPECT_EQ(r.status, 400) << c.name;
    EXPECT_EQ(r.json(), (Json{{"message", c.message}})) << c.name;
    EXPECT_LT(cpu, 1.5) << c.name;
    if (can_reset_peak) {
      // The limit is 50 MiB, written in kB as 51200. Starting at 100000 kB, a peak of 140000
      // passes with 40000 extra; a buffer for the claimed 60000x60000 pixels would need gigabytes.
      EXPECT_LT(extra_kb, 50 * 1024) << c.name;
    }
  }
  EXPECT_FALSE(fs::exists(dataDir() / "images" / "p1.png"));
}

TEST_F(ImageRoutes, AJPEGIsStoredAsAPNGWithoutTouchingUpdatedAt) {
  auto& db = srv.app().db();
  // Plants an old, known time. Comparing with a fresh one could pass by chance if the upload fell
  // within the same second.
  ASSERT_TRUE(db.Exec("UPDATE t_pos_product SET updated_at='2026-01-01 08:00:00' WHERE id=3"));
  auto r = uploadPicture(3, makeJPEG(800, 600));
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.json(), Json::parse(R"({"image":"images/p3.png"})"));

  fs::path file = dataDir() / "images" / "p3.png";
  std::string stored = slurp(file);
  auto back = readPNG(stored);
  ASSERT_TRUE(back) << "not a PNG";
  EXPECT_EQ(back->width, 800);
  EXPECT_EQ(back->height, 600);
  struct stat st;
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permissions: the owner may write, everyone
  // may read.
  EXPECT_EQ(st.st_mode & 0777, 0644u);

  auto row = db.QueryRow("SELECT image, updated_at FROM t_pos_product WHERE id=3");
  // Two levels are checked: whether the query worked, and whether it found a row.
  ASSERT_TRUE(row && *row);
  EXPECT_EQ((*row)->Text(0), "images/p3.png");
  EXPECT_EQ((*row)->Text(1), "2026-01-01 08:00:00");

  // The product's JSON carries the path, and the picture is served without login.
  auto list = srv.client().Get("/pos/v1/products", admin).json();
  // Ids are strings in the product JSON, hence "3" and not 3.
  auto it = std::find_if(list.begin(), list.end(), [](const Json& p) { return p["id"] == "3"; });
  ASSERT_NE(it, list.end());
  EXPECT_EQ((*it)["image"], "images/p3.png");
  auto served = srv.client().Get("/pos/v1/images/p3.png");
  EXPECT_EQ(served.status, 200);
  EXPECT_EQ(served.Header("Content-Type"), "image/png");
  // Byte for byte the file on disk, so serving a picture does not encode it again.
  EXPECT_EQ(served.body, stored);

  // A second upload replaces the file.
  ASSERT_EQ(uploadPicture(3, makePNG(10, 20)).status, 200);
  // The new picture has other sides than the first, 10x20 against 800x600, so a file left
  // unchanged would be noticed.
  back = readPNG(slurp(file));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->width, 10);
  EXPECT_EQ(back->height, 20);
}

TEST_F(ImageRoutes, RefusedUploads) {
  std::string png = makePNG(10, 10);
  std::string cashier = testing::CreateCashier(srv, admin, "xiaoli", "135790");
  struct Case {
    std::string name, path, body, token, type;
    int status;
    std::string message;
  };
  // The second id has twenty digits and does not fit a 64-bit integer; it must give the same
  // answer as letters do. The rows that lack a login or the manager role expect 401 or 403 even
  // with a garbage body, which pins the order: who is asking comes before what was sent.
  const std::vector<Case> cases = {
      {"id not a number", "/pos/v1/products/abc/image", multipart("file", "a.png", png), admin, "",
       400, "商品编号不合法"},
      {"id too large", "/pos/v1/products/99999999999999999999/image",
       multipart("file", "a.png", png), admin, "", 400, "商品编号不合法"},
      {"not a form", "/pos/v1/products/1/image", png, admin, "image/png", 400, "解析上传失败"},
      {"other field", "/pos/v1/products/1/image", multipart("photo", "a.png", png), admin, "", 400,
       "缺少 file 字段"},
      {"file as a plain value", "/pos/v1/products/1/image", multipart("file", "", png), admin, "",
       400, "缺少 file 字段"},
      {"cashier", "/pos/v1/products/1/image", multipart("file", "a.png", png), cashier, "", 403,
       "需要店长权限"},
      {"no login", "/pos/v1/products/1/image", multipart("file", "a.png", png), "", "", 401,
       "登录已过期，请重新登录"},
      {"logo by a cashier", "/pos/v1/settings/logo", multipart("file", "a.png", png), cashier, "",
       403, "需要店长权限"},
      {"logo gif", "/pos/v1/settings/logo", multipart("file", "a.gif", kGIF), admin, "", 400,
       "只支持 png/jpeg 图片"},
      {"logo too large", "/pos/v1/settings/logo", multipart("file", "a.png", makePNG(1300, 2)),
       admin, "", 400, "图片过大（最长边 1200px）"},
      // A form the listener cannot parse still gets the app's answers, gates first.
      {"broken form", "/pos/v1/products/1/image", "garbage", admin, "", 400, "解析上传失败"},
      {"form without boundary", "/pos/v1/settings/logo", "--x\r\nContent-Disposition: form-data",
       admin, "multipart/form-data", 400, "解析上传失败"},
      {"broken form, no login", "/pos/v1/products/1/image", "garbage", "", "", 401,
       "登录已过期，请重新登录"},
      {"broken form by a cashier", "/pos/v1/settings/logo", "garbage", cashier, "", 403,
       "需要店长权限"},
  };
  for (const Case& c : cases) {
    // Each case on a connection of its own: after a form it cannot parse, the HTTP library may
    // leave the rest of that body unread on a kept-alive connection.
    testing::Client fresh = srv.NewClient();
    auto r = fresh.Send("POST", c.path, c.body,
                        c.type.empty() ? "multipart/form-data; boundary=tillhopBoundary" : c.type,
                        c.token);
    EXPECT_EQ(r.status, c.status) << c.name << ": " << r.body;
    EXPECT_EQ(r.json()["message"], c.message) << c.name;
  }
  // No refused row may leave anything behind: neither a picture for product 1, nor a logo, nor a
  // path in the product's row.
  EXPECT_FALSE(fs::exists(dataDir() / "images" / "p1.png"));
  EXPECT_FALSE(fs::exists(dataDir() / "logo.png"));
  auto image = srv.app().db().QueryRow("SELECT image FROM t_pos_product WHERE id=1");
  EXPECT_EQ((*image)->Text(0), "");
}

TEST_F(ImageRoutes, UnknownProductAnswers404AfterWritingTheFile) {
  // The id is well formed but belongs to no product, so the request gets past the id check and the
  // picture is decoded and stored before the missing row is noticed.
  auto r = uploadPicture(9999, makePNG(8, 8));
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.json(), Json::parse(R"({"message":"商品不存在"})"));
  // Pins the order of the steps: the file is written first and the product row updated after it,
  // so the 404 leaves p9999.png in the folder.
  EXPECT_TRUE(fs::exists(dataDir() / "images" / "p9999.png"));
}

TEST_F(ImageRoutes, ReceiptLogo) {
  auto r =
      upload("/pos/v1/settings/logo", multipart("file", "logo.jpg", makeJPEG(300, 120)), admin);
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.json(), Json::parse(R"({"logo":"logo.png"})"));
  // The logo lies directly in the data folder, not in images, and is stored as a PNG although a
  // JPEG was sent.
  auto back = readPNG(slurp(dataDir() / "logo.png"));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->width, 300);
  EXPECT_EQ(back->height, 120);
  // The setting holds the same relative name as the reply, not a full path.
  auto v = srv.app().db().QueryRow("SELECT v FROM t_pos_setting WHERE k='receipt_logo'");
  ASSERT_TRUE(v && *v);
  EXPECT_EQ((*v)->Text(0), "logo.png");
}

TEST_F(ImageRoutes, FolderIsServedReadOnlyWithoutLogin) {
  ASSERT_EQ(uploadPicture(1, makePNG(8, 8)).status, 200);
  auto r = srv.client().Get("/pos/v1/images/p1.png");
  ASSERT_EQ(r.status, 200);
  std::string last_modified = r.Header("Last-Modified");
  EXPECT_FALSE(last_modified.empty());

  httplib::Client cli("127.0.0.1", srv.port());
  // Sends the server's own timestamp back unchanged. The file has not been modified since, so the
  // reply is 304 without a body.
  auto cond = cli.Get("/pos/v1/images/p1.png", {{"If-Modified-Since", last_modified}});
  ASSERT_TRUE(cond);
  EXPECT_EQ(cond->status, 304);
  EXPECT_TRUE(cond->body.empty());

  // Both ends of a byte range are included, so 0-7 asks for eight bytes, exactly the PNG signature
  // compared below.
  auto range = cli.Get("/pos/v1/images/p1.png", {{"Range", "bytes=0-7"}});
  ASSERT_TRUE(range);
  EXPECT_EQ(range->status, 206);
  EXPECT_EQ(range->body, "\x89PNG\r\n\x1a\n");
  // The total after the slash is the length of the whole file, taken from the full download above,
  // and not the length of the part.
  EXPECT_EQ(range->get_header_value("Content-Range"), "bytes 0-7/" + std::to_string(r.body.size()));

  auto listing = srv.client().Get("/pos/v1/images/");
  EXPECT_EQ(listing.status, 200);
  EXPECT_NE(listing.body.find("p1.png"), std::string::npos);
  EXPECT_EQ(srv.client().Get("/pos/v1/images/p2.png").status, 404);
  // An 8x8 picture takes far fewer than 5000 bytes, so the range starts past the end and cannot be
  // satisfied.
  auto beyond = cli.Get("/pos/v1/images/p1.png", {{"Range", "bytes=5000-6000"}});
  ASSERT_TRUE(beyond);
  EXPECT_EQ(beyond->status, 416);
  // Read-only: other methods are no route here (the web client answers, with no such file).
  EXPECT_EQ(srv.client().Delete("/pos/v1/images/p1.png").status, 404);
  // The 404 alone would not show that the file was left alone, so the disk is checked too.
  EXPECT_TRUE(fs::exists(dataDir() / "images" / "p1.png"));
}

TEST_F(ImageRoutes, NothingOutsideTheFolderIsEverServed) {
  fs::path images = dataDir() / "images";
  // Gives the search a second target with known text, next to the database. The two links added
  // below start inside the folder and lead to the same places.
  std::ofstream(dataDir() / "secret.txt") << "top secret";
  fs::create_symlink("../pos.db", images / "db-link");
  fs::create_symlink("..", images / "up");
  // The targets spell the same climb in several ways: %2e is a dot, %2f a slash, %5c a backslash
  // and %00 a zero byte. %252e becomes %2e after one decoding and a dot only after a second, so
  // that row catches a path decoded twice.
  const std::vector<std::string> targets = {
      "/pos/v1/images/../pos.db",
      "/pos/v1/images/..%2fpos.db",
      "/pos/v1/images/..%2Fpos.db",
      "/pos/v1/images/%2e%2e/pos.db",
      "/pos/v1/images/%2e%2e%2fpos.db",
      "/pos/v1/images/%2E%2E%2Fsecret.txt",
      "/pos/v1/images/..%5cpos.db",
      "/pos/v1/images/%2e%2e%5csecret.txt",
      "/pos/v1/images/%252e%252e%252fpos.db",
      "/pos/v1/images//../pos.db",
      "/pos/v1/images/./../secret.txt",
      "/pos/v1/images/..",
      "/pos/v1/images/%2e%2e",
      "/pos/v1/images/..%00/pos.db",
      "/pos/v1/images/db-link",
      "/pos/v1/images/up/pos.db",
      "/pos/v1/images/up/secret.txt",
      "/pos/v1/images/up/",
      "/pos/v1/images/up",
  };
  for (const std::string& target : targets) {
    std::string at = target;
    // Follow redirects a few hops: wherever they lead, neither file comes back.
    for (int hop = 0; hop < 4; ++hop) {
      RawResponse r = rawGet(srv.port(), at);
      // Without this check a dropped connection would pass, since an empty body contains neither
      // text.
      EXPECT_NE(r.status, 0) << at;
      // An SQLite database file begins with these words, so they give away the database however it
      // was reached.
      EXPECT_EQ(r.body.find("SQLite format 3"), std::string::npos) << target << " -> " << at;
      EXPECT_EQ(r.body.find("top secret"), std::string::npos) << target << " -> " << at;
      // A refusal, a listing or any other final answer ends the chase. Only a 301 that names a
      // place is followed, on the same server and again without cleaning the path.
      if (r.status != 301 || r.location().empty()) break;
      at = r.location();
    }
  }
}

}  // namespace
}  // namespace tillhop

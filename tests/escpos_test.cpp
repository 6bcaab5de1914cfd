// Byte-exact tests of the ESC/POS builder: widths, two-column lines, GBK with its UTF-8 fallback,
// barcode, QR and raster images.
#include "escpos/escpos.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "escpos/gbk.h"
#include "util/text.h"

namespace tillhop::escpos {
namespace {

using namespace std::literals;

// Compares the bytes that the ESC/POS builder produces with sequences written out by hand. Most
// tests hand a small function to build, which runs it on a new Receipt, 32 columns wide unless
// told otherwise, and returns the collected bytes. Text measuring, the GBK encoder and the raster
// conversion are also called directly, so that their edge cases show without a receipt around
// them. Both sides are mostly compared as hex, which keeps control bytes readable in a failure
// message.
std::string build(const std::function<void(Receipt&)>& f, int width = 32) {
  Receipt r = NewReceipt(width);
  f(r);
  return r.Bytes();
}

std::string hex(std::string_view s) { return HexEncode(s); }

// A picture of one colour, 8-bit straight RGBA.
Picture solid(int w, int h, uint8_t r, uint8_t g, uint8_t b, uint8_t a = 255) {
  Picture p{w, h, {}};
  for (int i = 0; i < w * h; ++i) p.rgba.insert(p.rgba.end(), {r, g, b, a});
  return p;
}

void setPixel(Picture& p, int x, int y, uint8_t v, uint8_t a = 255) {
  // Pixels lie row by row with four bytes each: in a picture 4 wide, (2, 0) starts at byte 8 and
  // (0, 1) at byte 16. The position is not checked, so it must lie within the picture.
  uint8_t* px = p.rgba.data() + (y * p.width + x) * 4;
  px[0] = px[1] = px[2] = v;
  px[3] = a;
}

TEST(DisplayWidth, WideAboveLatin1) {
  struct Case {
    std::string s;
    int width;
  } cases[] = {
      {"", 0},
      {"abc", 3},
      {"合计(元)", 8},
      {"￥12.50", 7},
      {"¥12.50", 6},
      {"é", 1},
      {"·", 1},
      {"😀", 2},
      {"\xff", 2},  // an invalid byte reads as U+FFFD
      // Each byte of a malformed sequence (overlong, surrogate, cut short) is one U+FFFD.
      {"\xC0\x80", 4},
      {"\xED\xA0\x80", 6},
      {"a\xE5\x90", 5},
  };
  for (const auto& c : cases) EXPECT_EQ(displayWidth(c.s), c.width) << c.s;
}

// The limit counts columns, not bytes: ab合 needs 4, so a limit of 3 leaves "ab". Malformed bytes
// count two columns each but are kept as they came, so "a\xC0\x80z" cut to 3 is the letter and the
// first bad byte. A negative limit gives nothing.
TEST(Truncate, KeepsWholeCharactersWithinRoom) {
  struct Case {
    std::string s;
    int max;
    std::string want;
  } cases[] = {
      {"abcdef", 3, "abc"},    {"abc", 10, "abc"},         {"abc", 0, ""},
      {"合计(元)", 3, "合"},  // 计 would straddle the limit and is dropped whole
      {"合计(元)", 4, "合计"}, {"ab合", 3, "ab"},          {"ab合", 4, "ab合"},
      {"合", -1, ""},          {"a\xC0\x80z", 3, "a\xC0"}, {"\xED\xA0\x80", 4, "\xED\xA0"},
  };
  for (const auto& c : cases) EXPECT_EQ(truncate(c.s, c.max), c.want) << c.s << " " << c.max;
}

TEST(Columns, PadsLeftAndRightToTheWidth) {
  const std::string he = "\xba\xba";  // 汉 in GBK
  std::string twenty_han;
  for (int i = 0; i < 20; ++i) twenty_han += "汉";
  std::string ten_han;
  for (int i = 0; i < 10; ++i) ten_han += he;
  // On 32 columns, ten Chinese characters take 20 and the right side 10, which leaves two blanks;
  // an eleventh character would leave none between the sides. The literals are split after a hex
  // escape because the escape would otherwise swallow the digits that follow it.
  struct Case {
    std::string name, left, right, want;
  } cases[] = {
      {"caption and full-width amount: 8 + 17 spaces + 7", "合计(元)", "￥12.50",
       "\xba\xcf\xbc\xc6(\xd4\xaa)" + std::string(17, ' ') +
           "\xa3\xa4"
           "12.50\n"},
      {"long left keeps ten characters, then two spaces", twenty_han, "1234567890",
       ten_han + "  1234567890\n"},
      {"right of 40 columns drops the left, one space", "abc", std::string(40, 'x'),
       " " + std::string(40, 'x') + "\n"},
      {"ascii", "a", "b", "a" + std::string(30, ' ') + "b\n"},
      {"empty left", "", "9.00", std::string(28, ' ') + "9.00\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(hex(build([&](Receipt& r) { r.Columns(c.left, c.right); })), hex(c.want)) << c.name;
  }
}

TEST(Text, GbkOrWholeTextAsUtf8) {
  // One character that GBK lacks is enough to send the whole text as UTF-8, so the two encodings
  // are not mixed within one call. Malformed input takes the same way out and keeps its bytes.
  struct Case {
    std::string name, in, want;
  } cases[] = {
      {"one Chinese character", "合", "\xba\xcf"},
      {"shop name with middle dot", "沪上·真茶铺",
       "\xbb\xa6\xc9\xcf\xa1\xa4\xd5\xe6\xb2\xe8\xc6\xcc"},
      {"ascii unchanged", "Total 12.50", "Total 12.50"},
      {"emoji sends the whole text as UTF-8", "好😀", "\xe5\xa5\xbd\xf0\x9f\x98\x80"},
      {"half-width yen is not in GBK", "¥5 合",
       "\xc2\xa5"
       "5 \xe5\x90\x88"},
      {"invalid UTF-8 goes out as it came", "a\xff合", "a\xff\xe5\x90\x88"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(hex(build([&](Receipt& r) { r.Text(c.in); })), hex(c.want)) << c.name;
    EXPECT_EQ(hex(build([&](Receipt& r) { r.Line(c.in); })), hex(c.want + "\n")) << c.name;
  }
}

TEST(GbkEncoder, SharedAcrossThreads) {
  // Renderings on request threads and the print hooks use the one encoder at the same time.
  const std::string gbk = *EncodeGBK("合计(元)沪上·真茶铺");
  std::vector<std::thread> threads;
  // One counter for each thread, so they write to separate elements and need no lock. They are
  // read after the join.
  std::vector<int> bad(8, 0);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 2000; ++i) {
        if (EncodeGBK("合计(元)沪上·真茶铺") != gbk) ++bad[t];
        // A conversion that fails is mixed in between good ones, so anything it left behind in the
        // shared encoder would spoil the next result.
        if (EncodeGBK("好😀").has_value()) ++bad[t];
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < 8; ++t) EXPECT_EQ(bad[t], 0) << "thread " << t;
}

TEST(Commands, FixedSequences) {
  // Sequences with a zero byte carry the suffix s. As plain literals they would end at that byte,
  // and the expected text would be too short.
  struct Case {
    std::string name;
    std::function<void(Receipt&)> f;
    std::string want;
  } cases[] = {
      {"init", [](Receipt& r) { r.Init(); }, "\x1b\x40"},
      {"align centre", [](Receipt& r) { r.Align(1); }, "\x1b\x61\x01"},
      {"align left", [](Receipt& r) { r.Align(0); }, "\x1b\x61\x00"s},
      {"bold on", [](Receipt& r) { r.Bold(true); }, "\x1b\x45\x01"},
      {"bold off", [](Receipt& r) { r.Bold(false); }, "\x1b\x45\x00"s},
      {"cut", [](Receipt& r) { r.Cut(); }, "\x1d\x56\x42\x00"s},
      {"feed 3", [](Receipt& r) { r.Feed(3); }, "\n\n\n"},
      {"feed 0", [](Receipt& r) { r.Feed(0); }, ""},
      {"feed -2", [](Receipt& r) { r.Feed(-2); }, ""},
      {"rule", [](Receipt& r) { r.Rule(); }, std::string(32, '-') + "\n"},
      {"chained in order", [](Receipt& r) { r.Init().Bold(true).Line("a").Cut(); },
       "\x1b\x40\x1b\x45\x01"
       "a\n\x1d\x56\x42\x00"s},
  };
  for (const auto& c : cases) EXPECT_EQ(hex(build(c.f)), hex(c.want)) << c.name;
}

TEST(Barcode, Code39UpperCasedWithTextBelow) {
  // These settings come before each barcode that is printed, so data that prints none must not
  // leave them behind either.
  const std::string setup = "\x1d\x68\x50\x1d\x77\x02\x1d\x48\x02";
  // The byte before the data is its length after upper-casing, in bytes: "ab-12" gives 05, while
  // "é1" gives 03 because É takes two bytes in UTF-8. Blanks count as empty only when there is
  // nothing else; " a" keeps its blank.
  struct Case {
    std::string name, data, want;
  } cases[] = {
      {"upper-cased", "ab-12",
       setup + "\x1d\x6b\x45\x05"
               "AB-12\n"},
      {"not trimmed", " a",
       setup + "\x1d\x6b\x45\x02"
               " A\n"},
      {"non-ASCII upper-cased, sent as UTF-8", "é1",
       setup + "\x1d\x6b\x45\x03\xc3\x89"
               "1\n"},
      {"empty", "", ""},
      {"blanks only", " \t ", ""},
      {"255 bytes still fits the length byte", std::string(255, '1'),
       setup + "\x1d\x6b\x45\xff" + std::string(255, '1') + "\n"},
      // A 256th byte would not fit the one-byte length; the printer would read the rest as text.
      {"longer than 255 bytes prints no barcode", std::string(256, '1'), ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(hex(build([&](Receipt& r) { r.Barcode(c.data); })), hex(c.want)) << c.name;
  }
}

// Spells out the whole QR sequence: model, module size, error correction, storing the data,
// printing it, and a line feed. `store_len` is the data's length plus 3 for the bytes 31 50 30,
// low byte first, and the caller writes it by hand so that the builder's own arithmetic is tested.
std::string qrBytes(int module, std::string_view store_len, std::string_view data) {
  return "\x1d\x28\x6b\x04\x00\x31\x41\x32\x00"s + "\x1d\x28\x6b\x03\x00\x31\x43"s +
         static_cast<char>(module) + "\x1d\x28\x6b\x03\x00\x31\x45\x31"s + "\x1d\x28\x6b"s +
         std::string(store_len) + "\x31\x50\x30"s + std::string(data) +
         "\x1d\x28\x6b\x03\x00\x31\x51\x30"s + "\n";
}

TEST(QR, StoresDataAndPrints) {
  const std::string long_text(300, 'q');
  // "hi" gives 2 + 3 = 5, hence 05 00. " 合 " is 1 + 3 + 1 = 5 bytes in UTF-8, hence 08 00: the
  // blanks are stored although data made of blanks alone writes nothing.
  struct Case {
    std::string name, data;
    int module;
    std::string want;
  } cases[] = {
      {"module size 0 becomes 6", "hi", 0, qrBytes(6, "\x05\x00"s, "hi")},
      {"module size kept", "hi", 4, qrBytes(4, "\x05\x00"s, "hi")},
      {"300 bytes: length 303 = 0x012F", long_text, 6, qrBytes(6, "\x2f\x01", long_text)},
      {"untrimmed UTF-8", " 合 ", 6, qrBytes(6, "\x08\x00"s, " \xe5\x90\x88 ")},
      {"blanks only write nothing", "   ", 6, ""},
      {"empty writes nothing", "", 0, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(hex(build([&](Receipt& r) { r.QR(c.data, c.module); })), hex(c.want)) << c.name;
  }
  std::string b = build([&](Receipt& r) { r.QR(long_text, 6); });
  EXPECT_NE(b.find("\x1d\x28\x6b\x2f\x01\x31\x50\x30" + long_text), std::string::npos);
}

TEST(QR, TextBeyondTheSixteenBitLengthWritesNothing) {
  // 65,533 + 3 no longer fits pL/pH; the printer would take the tail for commands.
  EXPECT_EQ(build([](Receipt& r) { r.QR(std::string(65533, 'q'), 6); }), "");
  // The longest text that fits: 65,532 + 3 = 65,535 = 0xFFFF, so both length bytes are ff.
  std::string fits = build([](Receipt& r) { r.QR(std::string(65532, 'q'), 6); });
  EXPECT_NE(fits.find("\x1d\x28\x6b\xff\xff\x31\x50\x30"), std::string::npos);
}

TEST(Raster, ScalesDownToMaxWidth) {
  Picture big = solid(512, 128, 255, 255, 255);
  std::string r = rasterBytes(&big, 256);
  // 512 dots scaled to 256 halve the height to 64. A row is 256 / 8 = 32 bytes (0x20), so 64 rows
  // (0x40) make 2048 bytes behind the 8-byte header.
  ASSERT_EQ(r.size(), 8u + 2048u);
  EXPECT_EQ(hex(r.substr(0, 8)), hex("\x1d\x76\x30\x00\x20\x00\x40\x00"s));
  EXPECT_EQ(r.substr(8), std::string(2048, '\0'));  // opaque white prints nothing

  Picture narrow = solid(100, 3, 0, 0, 0);
  r = rasterBytes(&narrow, 256);  // never enlarged
  // 100 dots need (100 + 7) / 8 = 13 bytes a row, as a row has to end on a whole byte.
  ASSERT_EQ(r.size(), 8u + 13u * 3u);
  EXPECT_EQ(hex(r.substr(0, 8)), hex("\x1d\x76\x30\x00\x0d\x00\x03\x00"s));
  // 100 black dots: twelve full bytes, then four bits; the bits past the width stay white.
  EXPECT_EQ(hex(r.substr(8, 13)), hex(std::string(12, '\xff') + "\xf0"));

  Picture same = solid(100, 3, 0, 0, 0);
  EXPECT_EQ(rasterBytes(&same, 0), rasterBytes(&same, 100));  // 0 means no limit
}

TEST(Raster, HeightFollowsTheScaleAndIsAtLeastOne) {
  struct Case {
    int w, h, max, tw, th;
  } cases[] = {
      {512, 128, 256, 256, 64},
      {3, 2, 2, 2, 1},   // 2 × 2/3 + 0.5 = 1.83 → 1
      {3, 4, 2, 2, 3},   // 4 × 2/3 + 0.5 = 3.17 → 3
      {10, 1, 3, 3, 1},  // 0.3 + 0.5 → 0, raised to 1
  };
  for (const auto& c : cases) {
    Picture p = solid(c.w, c.h, 255, 255, 255);
    std::string r = rasterBytes(&p, c.max);
    size_t bpr = (c.tw + 7) / 8;
    ASSERT_EQ(r.size(), 8 + bpr * c.th) << c.w << "x" << c.h;
    // The header holds each size as two bytes, low byte first. The sizes in this table stay below
    // 256, so checking the low byte is enough.
    EXPECT_EQ(static_cast<unsigned char>(r[4]), bpr);
    EXPECT_EQ(static_cast<unsigned char>(r[6]), c.th);
  }
}

TEST(Raster, NearestNeighbourPicksTheLeftTopSourcePixel) {
  // 4 × 2 source, scaled to 2 × 1: target x 0 → source x 0, x 1 → source x 2; row 0 only.
  Picture p = solid(4, 2, 255, 255, 255);
  setPixel(p, 2, 0, 0);  // black, sampled
  setPixel(p, 1, 0, 0);  // black, skipped
  setPixel(p, 0, 1, 0);  // black, in the row that is skipped
  std::string r = rasterBytes(&p, 2);
  ASSERT_EQ(r.size(), 9u);
  // Bit 7 is the leftmost dot, so 0x40 leaves target x 0 white. 0xC0 would mean that x 0 had read
  // one of the other two black pixels.
  EXPECT_EQ(static_cast<unsigned char>(r[8]), 0x40);  // second dot from the left
}

TEST(Raster, PremultipliedLuminanceThreshold) {
  // Colours are weighed on a 16-bit scale, where 128 becomes 128 × 257 = 32896 and 127 becomes
  // 32639; the limit lies between them. Alpha scales the colour first, so white at alpha 128
  // weighs as much as opaque grey 128, and a fully transparent pixel weighs 0 and prints black
  // whatever its colour.
  struct Case {
    std::string name;
    uint8_t r, g, b, a;
    bool black;
  } cases[] = {
      {"opaque white", 255, 255, 255, 255, false},
      {"opaque black", 0, 0, 0, 255, true},
      {"fully transparent white prints black", 255, 255, 255, 0, true},
      {"fully transparent black prints black", 0, 0, 0, 0, true},
      {"grey 128 is just light: 32896", 128, 128, 128, 255, false},
      {"grey 127 is just dark: 32639", 127, 127, 127, 255, true},
      {"white at alpha 128 stays light", 255, 255, 255, 128, false},
      {"white at alpha 127 turns dark", 255, 255, 255, 127, true},
      {"pure green is light: 587/1000", 0, 255, 0, 255, false},
      {"pure red is dark: 299/1000", 255, 0, 0, 255, true},
  };
  for (const auto& c : cases) {
    Picture p = solid(1, 1, c.r, c.g, c.b, c.a);
    std::string r = rasterBytes(&p, 256);
    ASSERT_EQ(r.size(), 9u) << c.name;
    // A picture of one pixel still fills a whole byte, with its dot in the top bit and the other
    // seven white.
    EXPECT_EQ(static_cast<unsigned char>(r[8]), c.black ? 0x80 : 0x00) << c.name;
  }
}

TEST(Raster, NoPictureGivesNothing) {
  Picture empty{0, 5, {}};
  Picture negative{-1, 5, {}};
  // 2 × 2 pixels need 16 bytes and only 8 are there, so the size has to be checked before any
  // pixel is read.
  Picture short_pixels{2, 2, std::vector<uint8_t>(8, 0)};  // half the pixels missing
  EXPECT_EQ(rasterBytes(nullptr, 256), "");
  EXPECT_EQ(rasterBytes(&empty, 256), "");
  EXPECT_EQ(rasterBytes(&negative, 256), "");
  EXPECT_EQ(rasterBytes(&short_pixels, 256), "");
  // Image must leave out its line feed as well when there is no picture, or the paper would move
  // for nothing. The second call in the chain shows that the first one still returns the receipt.
  EXPECT_EQ(build([&](Receipt& r) { r.Image(nullptr, 256).Image(&empty, 256); }), "");
}

TEST(Raster, ImageAppendsRasterThenLineFeed) {
  Picture p = solid(2, 1, 0, 0, 0);
  // Two black dots fill the top two bits of the only byte, 0xC0, and the line feed follows the
  // raster data directly.
  EXPECT_EQ(hex(build([&](Receipt& r) { r.Image(&p, 256); })),
            hex("\x1d\x76\x30\x00\x01\x00\x01\x00\xc0\n"s));
}

}  // namespace
}  // namespace tillhop::escpos

// The receipt preview in the browser decodes printer bytes itself. These fixtures tie it to the
// printer: each is the bytes one layout writes (as hex) and what the test decoder reads from them,
// one entry per line. The web client's tests decode the same hex and must read the same lines, so
// a preview that disagrees with the printer fails there, and a layout change that leaves the
// fixtures behind fails here. After an intended layout change, rewrite them with
// TILLHOP_WRITE_FIXTURES=1.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include "escpos/layouts.h"
#include "support/escpos_decode.h"
#include "util/text.h"

namespace tillhop::escpos {
namespace {

namespace fs = std::filesystem;

fs::path fixtureDir() {
  return fs::path(__FILE__).parent_path().parent_path() / "web" / "src" / "receipt" / "fixtures";
}

std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A 24 × 12 logo with a diagonal and a frame, so that a bit read from the wrong end of a byte or
// a row shows.
Picture logo() {
  Picture p{24, 12, {}};
  for (int y = 0; y < 12; ++y) {
    for (int x = 0; x < 24; ++x) {
      bool black = y == 0 || y == 11 || x == 0 || x == 2 * y || (x > 16 && y > 6);
      uint8_t v = black ? 0 : 255;
      p.rgba.insert(p.rgba.end(), {v, v, v, 255});
    }
  }
  return p;
}

ReceiptOrder memberReceipt() {
  ReceiptOrder o;
  o.OrderNo = "L20261220-0007";
  o.Lang = "zh-CN";
  o.Currency = "￥";
  o.CreatedAt = "2026-12-20 10:00:00";
  o.Table = "A3 靠窗";
  o.Items = {{"杨枝甘露（大杯）", "18.00", 2, "36.00"},
             {"Americano", "12.50", 1, "12.50"},
             {"生日蛋糕🎂", "88.00", 1, "88.00"}};
  o.Total = "136.50";
  o.Discount = "6.50";
  o.MemberDiscount = "13.00";
  o.RoundOff = "0.00";
  o.PointsEarned = "117";
  o.Notice = "您有 320 积分将于 2026-12-25 到期，请尽快使用";
  o.Footer = "会员日每周三\n  扫码关注  ";
  o.QRText = "https://shop.example/q/7?m=会员";
  o.Logo = logo();
  o.Payments = {{"会员余额", "100.00"}, {"微信", "17.00"}};
  return o;
}

ReceiptOrder cashReceipt() {
  ReceiptOrder o;
  o.OrderNo = "L20261220-0012";
  o.Lang = "en-US";
  o.Currency = "$";
  o.CreatedAt = "20 Dec 2026 10:05";
  o.Items = {{"A very long product name that runs past the paper", "4.50", 3, "13.50"}};
  o.Total = "13.50";
  o.Discount = "0.00";
  o.RoundOff = "0.50";
  o.Cash = "20.00";
  o.Change = "7.00";
  o.PointsEarned = "0";
  return o;
}

ShiftSlip shift() {
  ShiftSlip s;
  s.ShiftNo = "S20261220-01";
  s.StaffName = "小王";
  s.OpenedAt = "2026-12-20 08:00:00";
  s.ClosedAt = "2026-12-20 16:00:00";
  s.OpeningCash = "200.00";
  s.Payments = {{"cash", "820.00"}, {"wechat", "1320.50"}, {"credit", "40.00"}};
  s.OrderCount = 87;
  s.Total = "2180.50";
  s.RefundTotal = "18.00";
  s.VoidTotal = "0.00";
  s.DineInCount = 30;
  s.TakeawayCnt = 57;
  s.MemberDiscountTotal = "42.00";
  s.PointsEarned = 1200;
  s.PointsUsed = 300;
  s.CrossRefundCount = 1;
  s.CrossRefundTotal = "12.00";
  s.Expected = "1020.00";
  s.Actual = "1018.00";
  s.Difference = "-2.00";
  s.Note = "少两元，已记";
  return s;
}

struct Fixture {
  const char* name;
  std::function<std::string()> render;
};

const Fixture kFixtures[] = {
    {"receipt-member",
     [] {
       return RenderOrder({"沪上·真茶铺", "电话 021-5555 0101", "谢谢光临"}, memberReceipt());
     }},
    {"receipt-cash",
     [] {
       return RenderOrder({"Old Street Cafe", "", ""}, cashReceipt());
     }},
    {"kitchen",
     [] {
       return RenderKitchen("L20261220-0007", "A3 靠窗", "热厨", "2026-12-20 10:00:00",
                            {{"宫保鸡丁", 2}, {"米饭（套餐）", 2}, {"Cola", 1}});
     }},
    {"void",
     [] {
       return RenderVoid({}, "L20261220-0007", "2026-12-20 10:30:00", "136.50", "顾客取消", "店长");
     }},
    {"shift", [] { return RenderShift(shift()); }},
    {"label",
     [] {
       return RenderLabel({"沪上·真茶铺", "杨枝甘露", "18.00", "6901234567892", ""});
     }},
};

TEST(PreviewFixtures, MatchTheLayouts) {
  bool write = std::getenv("TILLHOP_WRITE_FIXTURES") != nullptr;
  if (write) fs::create_directories(fixtureDir());
  for (const Fixture& f : kFixtures) {
    SCOPED_TRACE(f.name);
    std::string bytes = f.render();
    std::string hex = HexEncode(bytes) + "\n";
    std::string lines = testing::DecodeEscpos(bytes) + "\n";
    // Nothing the test decoder does not know may reach a fixture: the browser must agree on
    // real commands, not on a shared "unknown".
    EXPECT_EQ(lines.find("[??"), std::string::npos) << lines;
    fs::path hex_path = fixtureDir() / (std::string(f.name) + ".hex");
    fs::path txt_path = fixtureDir() / (std::string(f.name) + ".txt");
    if (write) {
      std::ofstream(hex_path, std::ios::binary) << hex;
      std::ofstream(txt_path, std::ios::binary) << lines;
      continue;
    }
    EXPECT_EQ(readFile(hex_path), hex) << "layout changed: rewrite the fixtures";
    EXPECT_EQ(readFile(txt_path), lines) << "layout changed: rewrite the fixtures";
  }
}

}  // namespace
}  // namespace tillhop::escpos

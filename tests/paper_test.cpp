// 80 mm paper and the cash drawer pulse: every document laid out on 48 columns with the same
// rules as on 58 mm (names cut beside amounts, amounts flush right, the logo at most half the
// paper), and the drawer kick that opens a receipt or a hand-over slip. Each document is read
// back with the test decoder, so the forms below are the paper as a reviewer would check it.
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "escpos/escpos.h"
#include "escpos/layouts.h"
#include "support/escpos_decode.h"
#include "util/text.h"

namespace tillhop::escpos {
namespace {

using testing::DecodeEscpos;

// An expected form on 80 mm paper: "RULE" is the 48-dash line.
std::string form80(std::string s) { return testing::Form(std::move(s), 48); }

// A white picture of w × h pixels.
Picture blank(int w, int h) { return Picture{w, h, std::vector<uint8_t>(size_t(w) * h * 4, 255)}; }

TEST(PaperFor, OnlyEightyIsWide) {
  struct Case {
    std::string text;
    int columns;
  } cases[] = {{"80", 48}, {" 80 ", 48}, {"58", 32}, {"", 32}, {"80mm", 32}, {"76", 32}};
  for (const Case& c : cases) EXPECT_EQ(PaperFor(c.text).columns, c.columns) << c.text;
  EXPECT_EQ(kPaper80.dots, 576);
  EXPECT_EQ(kPaper58.dots, 384);
}

TEST(PulseBytes, PinAndTimesInTwoMillisecondUnits) {
  struct Case {
    DrawerPulse pulse;
    std::string hex;
  } cases[] = {
      {{2, 100, 500}, "1b700032fa"},    // the defaults: 100 ms on, 500 ms off
      {{5, 50, 500}, "1b700119fa"},     // pin 5 is m = 1
      {{3, 100, 500}, "1b700032fa"},    // any pin but 5 is pin 2
      {{2, 101, 501}, "1b700033fb"},    // odd times round up to the next unit
      {{2, 0, 0}, "1b70000101"},        // at least one unit each
      {{2, 5000, 9000}, "1b7000ffff"},  // at most 255 units (510 ms)
      {{2, 300, 100}, "1b70009696"},    // the off time is never shorter than the on time
  };
  for (const Case& c : cases) {
    EXPECT_EQ(HexEncode(PulseBytes(c.pulse)), c.hex)
        << c.pulse.pin << " " << c.pulse.on_ms << " " << c.pulse.off_ms;
  }
}

TEST(Paper80, ReceiptWithDrawerLogoAndALongPaymentName) {
  Shop shop{"沪上·真茶铺", "电话 021-5555 0101", "谢谢光临，欢迎再来"};
  ReceiptOrder o;
  o.OrderNo = "20261220-0007";
  o.Lang = "zh-CN";
  o.Currency = "￥";
  o.CreatedAt = "2026-12-20 10:00:00";
  o.Table = "A3";
  o.Items = {{"杨枝甘露", "18.00", 2, "36.00"},
             {"一杯名字长得一行放不下的季节限定手作冰镇芒果椰椰特调饮品", "12.50", 1, "12.50"}};
  o.Total = "48.50";
  o.Discount = "0.00";
  o.Cash = "30.00";
  o.Change = "1.50";
  o.Logo = blank(576, 4);
  // 22 wide characters (44 columns) beside a 7-column amount: cut to the 40 that fit.
  o.Payments = {{"会员储值卡总店发行可在各分店通用的长名称测试", "20.00"}, {"现金", "28.50"}};
  o.Drawer = DrawerPulse{};
  EXPECT_EQ(DecodeEscpos(RenderOrder(shop, o, kPaper80)), form80(R"(
[INIT]
[DRAWER pin 2 on 100 ms off 500 ms]
[ALIGN center]
[BOLD on]
text: 沪上·真茶铺
[BOLD off]
text: 电话 021-5555 0101
[ALIGN left]
RULE
text: 单号<31 sp>20261220-0007
text: 桌台<42 sp>A3
text: 时间<25 sp>2026-12-20 10:00:00
RULE
text: 杨枝甘露 x2
text: <2 sp>￥18.00 / 件<27 sp>￥36.00
text: 一杯名字长得一行放不下的季节限定手作冰镇芒果椰椰特调饮品 x1
text: <2 sp>￥12.50 / 件<27 sp>￥12.50
RULE
text: 合计(元)<33 sp>￥48.50
text: 会员储值卡总店发行可在各分店通用的长名称 ￥20.00
text: 现金<37 sp>￥28.50
text: 找零<38 sp>￥1.50
RULE
[ALIGN center]
[RASTER 288x2]
[LF]
[ALIGN center]
text: 谢谢光临，欢迎再来
[LF]
[LF]
[LF]
[CUT]
)"));
}

TEST(Paper80, LogoIsScaledToTheRollsLimit) {
  // 58 mm keeps its 256 dots; 80 mm allows half of its 576. Smaller logos are never enlarged.
  struct Case {
    Paper paper;
    int width;
    std::string raster;
  } cases[] = {
      {kPaper58, 576, "[RASTER 256x2]"},
      {kPaper80, 576, "[RASTER 288x2]"},
      {kPaper80, 200, "[RASTER 200x4]"},
  };
  for (const Case& c : cases) {
    ReceiptOrder o;
    o.Logo = blank(c.width, 4);
    std::string decoded = DecodeEscpos(RenderOrder(Shop{}, o, c.paper));
    EXPECT_NE(decoded.find(c.raster + "\n"), std::string::npos) << c.width << "\n" << decoded;
  }
}

TEST(Paper80, KitchenTicket) {
  EXPECT_EQ(DecodeEscpos(RenderKitchen("20261220-0007", "A3", "热饮", "2026-12-20 10:00:00",
                                       {{"杨枝甘露", 2}, {"芝士蛋糕（套餐）", 1}}, kPaper80)),
            form80(R"(
[INIT]
[ALIGN center]
[BOLD on]
text: == 后厨单 ==
[BOLD off]
text: 热饮
text: A3
[ALIGN left]
RULE
text: 单号<31 sp>20261220-0007
text: 时间<25 sp>2026-12-20 10:00:00
RULE
[BOLD on]
text: 杨枝甘露<2 sp>x2
[BOLD off]
[BOLD on]
text: 芝士蛋糕（套餐）<2 sp>x1
[BOLD off]
RULE
[ALIGN center]
text: 请按单出品
[LF]
[LF]
[LF]
[CUT]
)"));
}

TEST(Paper80, VoidSlip) {
  EXPECT_EQ(DecodeEscpos(RenderVoid(Shop{}, "20261220-0007", "2026-12-20 11:00:00", "48.50", "",
                                    "王店长", kPaper80)),
            form80(R"(
[INIT]
[ALIGN center]
[BOLD on]
text: 作废单
[BOLD off]
[ALIGN left]
RULE
text: 单号<31 sp>20261220-0007
text: 时间<25 sp>2026-12-20 11:00:00
text: 操作员<36 sp>王店长
text: 原因<43 sp>-
RULE
text: 作废金额<35 sp>48.50
RULE
[ALIGN center]
text: 此单不计销售
[LF]
[LF]
[LF]
[CUT]
)"));
}

TEST(Paper80, ShiftSlipOpensTheDrawer) {
  ShiftSlip s;
  s.ShiftNo = "S20261220-001";
  s.StaffName = "小李";
  s.OpenedAt = "2026-12-20 08:00:00";
  s.ClosedAt = "2026-12-20 20:00:00";
  s.OpeningCash = "200.00";
  s.Payments = {{"cash", "350.00"}};
  s.OrderCount = 12;
  s.Total = "512.00";
  s.RefundTotal = "0.00";
  s.VoidTotal = "0.00";
  s.MemberDiscountTotal = "0.00";
  s.Expected = "550.00";
  s.Actual = "545.00";
  s.Difference = "-5.00";
  s.Note = "少五元";
  s.Drawer = DrawerPulse{5, 60, 240};
  EXPECT_EQ(DecodeEscpos(RenderShift(s, kPaper80)), form80(R"(
[INIT]
[DRAWER pin 5 on 60 ms off 240 ms]
[ALIGN center]
[BOLD on]
text: 交接班单
[BOLD off]
[ALIGN left]
RULE
text: 班次<31 sp>S20261220-001
text: 收银员<38 sp>小李
text: 开班<25 sp>2026-12-20 08:00:00
text: 结班<25 sp>2026-12-20 20:00:00
RULE
text: 期初现金<34 sp>200.00
text: 收款-现金<33 sp>350.00
RULE
text: 订单笔数<38 sp>12
text: 应收合计<34 sp>512.00
text: 现金应收<34 sp>550.00
text: 现金实收<34 sp>545.00
text: 差异<39 sp>-5.00
text: 备注：少五元
RULE
[ALIGN center]
text: 请双方签字确认
[LF]
[LF]
[LF]
[CUT]
)"));
}

TEST(Paper80, LabelIsCentredSoTheWidthChangesNothing) {
  Label l{"沪上·真茶铺", "杨枝甘露", "18.00", "6901234567890", "500ml"};
  EXPECT_EQ(RenderLabel(l, kPaper80), RenderLabel(l));
  EXPECT_EQ(DecodeEscpos(RenderLabel(l, kPaper80)), R"([INIT]
[ALIGN center]
text: 沪上·真茶铺
[ALIGN center]
[BOLD on]
text: 杨枝甘露
[BOLD off]
[ALIGN center]
text: 500ml
[ALIGN center]
[BOLD on]
text: ￥18.00
[BOLD off]
[ALIGN center]
[BARCODE height 80]
[BARCODE width 2]
[BARCODE text below]
[BARCODE CODE39 6901234567890]
[LF]
[LF]
[LF]
[CUT])");
}

}  // namespace
}  // namespace tillhop::escpos

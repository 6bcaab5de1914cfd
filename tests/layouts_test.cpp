// The five printed documents, each rendered from a fixed record and read back with the test
// decoder (commands by name, text from GBK, "<n sp>" for padding), so the expected forms below are
// the tickets as a reviewer would check them.
#include "escpos/layouts.h"

#include <gtest/gtest.h>

#include <string>

#include "support/escpos_decode.h"

namespace tillhop::escpos {
namespace {

using testing::DecodeEscpos;

using testing::Form;

// Renders receipts, kitchen tickets, void slips, shift slips and shelf labels from fixed records,
// decodes the resulting bytes and compares them with a readable listing. Small builders supply the
// shared shop, logo and full order, and some tests change single fields of that order to isolate
// one effect. Most tests compare the whole document, so an extra feed or alignment command fails
// them too; the others search the decoded text for a few lines. Expected listings pass through
// Form, which has to bring them to the decoder's own notation.
Shop teaShop() { return {"沪上·真茶铺", "电话 021-5555 0101", "谢谢光临，欢迎再来"}; }

// A 10 × 2 logo: five black dots, then white; below, a fully transparent dot (prints black) and
// one black dot at the right edge.
Picture logo() {
  Picture p{10, 2, {}};
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 10; ++x) {
      bool black = (y == 0 && x < 5) || (y == 1 && x == 9);
      uint8_t v = black ? 0 : 255;
      // The transparent dot at x 0, y 1 is given the colour white, so it prints black because of
      // its alpha and not because of its colour.
      p.rgba.insert(p.rgba.end(), {v, v, v, static_cast<uint8_t>(y == 1 && x == 0 ? 0 : 255)});
    }
  }
  return p;
}

// The amounts agree with one another: 48.50 - 2.00 - 1.50 = 45.00, paid as 20.00 from the balance
// and 25.00 in cash, and 30.00 tendered leaves 5.00 change. A round-off of 0.00 prints no line.
ReceiptOrder fullOrder() {
  ReceiptOrder o;
  o.OrderNo = "20261220-0007";
  o.Lang = "zh-CN";
  o.Currency = "￥";
  o.CreatedAt = "2026-12-20 10:00:00";
  o.Table = "A3";
  o.Items = {{"杨枝甘露", "18.00", 2, "36.00"}, {"Americano", "12.50", 1, "12.50"}};
  o.Total = "48.50";
  o.Discount = "2.00";
  o.MemberDiscount = "1.50";
  o.RoundOff = "0.00";
  o.Cash = "30.00";
  o.Change = "5.00";
  o.PointsEarned = "45";
  o.Notice = "本单原营业日 20261219，今日结账";
  // The footer is split into lines, each is trimmed and the blank one is dropped, so two lines
  // follow the shop's own footer.
  o.Footer = "  会员日每周三  \n\n扫码关注 ";
  o.QRText = "https://shop.example/q/7";
  o.Logo = logo();
  o.Payments = {{"会员余额", "20.00"}, {"现金", "25.00"}};
  return o;
}

// The test is on the start of the code in either case, without trimming: " zh-CN" with its leading
// space gets English, as does a language with no captions of its own such as fr-FR.
TEST(LabelsFor, ChineseForEmptyOrZhAnyCase) {
  struct Case {
    std::string lang;
    bool chinese;
  } cases[] = {{"", true},       {"zh-CN", true},  {"ZH-tw", true},  {"zh", true},
               {"en-US", false}, {"EN-gb", false}, {"fr-FR", false}, {" zh-CN", false}};
  for (const auto& c : cases) {
    Captions cap = LabelsFor(c.lang);
    EXPECT_EQ(cap[Captions::kTotal], c.chinese ? "合计(元)" : "Total") << c.lang;
    EXPECT_EQ(cap[Captions::kUnit], c.chinese ? "件" : "ea") << c.lang;
    EXPECT_EQ(cap[Captions::kPointsEarned], c.chinese ? "本单积分" : "Points earned") << c.lang;
  }
}

TEST(RenderOrder, FullChineseReceipt) {
  // Paired lines fill 32 columns, where a Chinese character or ￥ takes two: 单号 is 4, the number
  // 13, so 15 spaces go between. The cash line shows the 25.00 from the payments, not the 30.00
  // tendered. The logo, 10 dots wide, is padded to 16 because a raster row consists of whole
  // bytes.
  EXPECT_EQ(DecodeEscpos(RenderOrder(teaShop(), fullOrder())), Form(R"(
[INIT]
[ALIGN center]
[BOLD on]
text: 沪上·真茶铺
[BOLD off]
text: 电话 021-5555 0101
[ALIGN left]
RULE
text: 单号<15 sp>20261220-0007
text: 桌台<26 sp>A3
text: 时间<9 sp>2026-12-20 10:00:00
RULE
text: 杨枝甘露 x2
text: <2 sp>￥18.00 / 件<11 sp>￥36.00
text: Americano x1
text: <2 sp>￥12.50 / 件<11 sp>￥12.50
RULE
text: 合计(元)<17 sp>￥48.50
text: 优惠<21 sp>-￥2.00
text: 会员折扣<17 sp>-￥1.50
text: 会员余额<17 sp>￥20.00
text: 现金<21 sp>￥25.00
text: 本单积分<21 sp>+45
text: 找零<22 sp>￥5.00
RULE
[ALIGN center]
[RASTER 16x2]
  #####...........
  #........#......
[LF]
[ALIGN center]
text: 谢谢光临，欢迎再来
text: 会员日每周三
text: 扫码关注
RULE
[ALIGN center]
text: 本单原营业日 20261219，今日结账
[ALIGN center]
[QR model 2]
[QR module 6]
[QR level M]
[QR store "https://shop.example/q/7"]
[QR print]
[LF]
[LF]
[LF]
[LF]
[CUT]
)"));
}

// Blank texts count as absent: the shop's second line, the notice and the QR text are all spaces
// and leave nothing behind. A round-off of 0.50 prints as a deduction, and with no payments listed
// the cash and change lines appear even at 0.00.
TEST(RenderOrder, EnglishWithoutPaymentsShowsCashAndChange) {
  Shop shop{"Tea Bar", "  ", ""};
  ReceiptOrder o;
  o.OrderNo = "20261220-0008";
  o.Lang = "EN-us";
  o.Currency = "$";
  o.CreatedAt = "20 Dec 2026 10:00";
  o.Items = {{"Latte", "4.50", 1, "4.50"}};
  o.Total = "4.50";
  o.Discount = "0.00";
  o.RoundOff = "0.50";
  o.Cash = "0.00";
  o.Change = "0.00";
  o.PointsEarned = "0";
  o.Notice = " ";
  o.QRText = "  ";
  EXPECT_EQ(DecodeEscpos(RenderOrder(shop, o)), Form(R"(
[INIT]
[ALIGN center]
[BOLD on]
text: Tea Bar
[BOLD off]
[ALIGN left]
RULE
text: Order<14 sp>20261220-0008
text: Time<11 sp>20 Dec 2026 10:00
RULE
text: Latte x1
text: <2 sp>$4.50 / ea<15 sp>$4.50
RULE
text: Total<22 sp>$4.50
text: Rounding<18 sp>-$0.50
text: Cash<23 sp>$0.00
text: Change<21 sp>$0.00
RULE
[ALIGN center]
[LF]
[LF]
[LF]
[LF]
[CUT]
)"));
}

// Which of the optional amount lines appear, by the texts that decide them.
TEST(RenderOrder, OptionalAmountLines) {
  // The amounts are compared as text, so "" and "0.00" hide the discount but "0" does not. An
  // empty cash text prints without a currency sign, which gives 4 + 28 = 32 columns.
  struct Case {
    std::string name;
    bool payments;
    std::string cash, discount, points;
    std::vector<std::string> present, absent;
  } cases[] = {
      {"payments, cash unset: no cash or change line",
       true,
       "",
       "",
       "",
       {"text: 微信"},
       {"text: 现金", "text: 找零"}},
      {"payments, cash 0.00: no change line",
       true,
       "0.00",
       "0.00",
       "0",
       {},
       {"text: 找零", "text: 优惠", "text: 本单积分"}},
      {"payments, cash tendered: change line",
       true,
       "50.00",
       "",
       "",
       {"text: 找零<22 sp>￥5.00"},
       {"text: 现金"}},
      {"no payments, cash unset: both lines, empty amounts",
       false,
       "",
       "",
       "",
       {"text: 现金<28 sp>\n", "text: 找零<22 sp>￥5.00"},
       {}},
      {"discount 3.00 and 15 points",
       true,
       "",
       "3.00",
       "15",
       {"text: 优惠<21 sp>-￥3.00", "text: 本单积分<21 sp>+15"},
       {}},
      {"discount 0 is not 0.00, so it prints", true, "", "0", "", {"text: 优惠<24 sp>-￥0\n"}, {}},
  };
  for (const auto& c : cases) {
    ReceiptOrder o;
    o.Currency = "￥";
    o.Total = "45.00";
    // The change is 5.00 in all rows, so a missing change line is due to the payments and the cash
    // text, not to a zero amount.
    o.Change = "5.00";
    o.Cash = c.cash;
    o.Discount = c.discount;
    o.PointsEarned = c.points;
    if (c.payments) o.Payments = {{"微信", "45.00"}};
    // Some expected texts end in a newline to pin the end of an amount; the one added here lets
    // such a text match on the last line as well.
    std::string out = DecodeEscpos(RenderOrder(teaShop(), o)) + "\n";
    for (const auto& p : c.present)
      EXPECT_NE(out.find(p), std::string::npos) << c.name << ": " << p;
    for (const auto& a : c.absent) EXPECT_EQ(out.find(a), std::string::npos) << c.name << ": " << a;
  }
}

TEST(RenderOrder, LongNoticeIsOneLineForThePrinterToWrap) {
  ReceiptOrder o = fullOrder();
  // Without the QR code the notice is the last text, so it can be checked right up to the feeds
  // and the cut.
  o.QRText = "";
  o.Notice = "本单原营业日 20261219，今日结账；会员积分将于 2027-03-31 到期，请及时使用";
  std::string out = DecodeEscpos(RenderOrder(teaShop(), o));
  EXPECT_NE(
      out.find(Form("RULE") + "\n[ALIGN center]\ntext: " + o.Notice + "\n[LF]\n[LF]\n[LF]\n[CUT]"),
      std::string::npos)
      << out;
}

TEST(RenderOrder, EmojiInAnItemNameGoesOutAsUtf8) {
  ReceiptOrder o = fullOrder();
  o.Items = {{"草莓🍓", "9.00", 1, "9.00"}};
  std::string out = DecodeEscpos(RenderOrder(teaShop(), o));
  // GBK has no code for the emoji, so that one line is sent as UTF-8. The next line must be plain
  // text again, which shows that the printer was switched back.
  EXPECT_NE(out.find("\nutf8 text: 草莓🍓 x1\ntext: <2 sp>￥9.00 / 件"), std::string::npos) << out;
}

// Each item has its own bold on and off, and its quantity follows after two spaces instead of
// being pushed to the right edge.
TEST(RenderKitchen, StationTableAndBoldItems) {
  EXPECT_EQ(DecodeEscpos(RenderKitchen("20261220-0007", "A3", "热饮", "10:00",
                                       {{"杨枝甘露", 2}, {"美式", 1}})),
            Form(R"(
[INIT]
[ALIGN center]
[BOLD on]
text: == 后厨单 ==
[BOLD off]
text: 热饮
text: A3
[ALIGN left]
RULE
text: 单号<15 sp>20261220-0007
text: 时间<23 sp>10:00
RULE
[BOLD on]
text: 杨枝甘露<2 sp>x2
[BOLD off]
[BOLD on]
text: 美式<2 sp>x1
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

// A station of one space is treated as missing. With no items the ticket is still printed, and its
// two rules stand next to each other.
TEST(RenderKitchen, NoItemsNoStationNoTable) {
  EXPECT_EQ(DecodeEscpos(RenderKitchen("20261220-0009", "", " ", "10:05", {})), Form(R"(
[INIT]
[ALIGN center]
[BOLD on]
text: == 后厨单 ==
[BOLD off]
[ALIGN left]
RULE
text: 单号<15 sp>20261220-0009
text: 时间<23 sp>10:05
RULE
RULE
[ALIGN center]
text: 请按单出品
[LF]
[LF]
[LF]
[CUT]
)"));
}

// An empty shop leaves out its line, whereas a missing operator keeps the line and shows a dash.
// The amount is printed without a currency sign.
TEST(RenderVoid, QueueFormWithoutShopAndOperator) {
  EXPECT_EQ(DecodeEscpos(RenderVoid(Shop{}, "20261220-0007", "2026-12-20 10:30:00", "45.00",
                                    "顾客取消", "")),
            Form(R"(
[INIT]
[ALIGN center]
[BOLD on]
text: 作废单
[BOLD off]
[ALIGN left]
RULE
text: 单号<15 sp>20261220-0007
text: 时间<9 sp>2026-12-20 10:30:00
text: 操作员<25 sp>-
text: 原因<20 sp>顾客取消
RULE
text: 作废金额<19 sp>45.00
RULE
[ALIGN center]
text: 此单不计销售
[LF]
[LF]
[LF]
[CUT]
)"));
}

TEST(RenderVoid, ShopLineAndBlankReason) {
  std::string out = DecodeEscpos(
      RenderVoid(teaShop(), "20261220-0007", "2026-12-20 10:30:00", "45.00", "  ", "王芳"));
  // The alignment command right after the name shows that the shop's phone and footer stay off
  // this slip.
  EXPECT_NE(out.find("text: 作废单\n[BOLD off]\ntext: 沪上·真茶铺\n[ALIGN left]\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("text: 操作员<22 sp>王芳\ntext: 原因<27 sp>-\n"), std::string::npos) << out;
}

// The record adds up: the payments sum to 2045.50, 20 + 37 orders make 57, and expected cash is
// 200.00 + 800.00 - 12.00 = 988.00, which is 2.00 below the 990.00 counted. Refunds and member
// discount gain a minus sign in print, and wechat keeps its raw code because methodName has no
// name for it.
TEST(RenderShift, EveryLine) {
  ShiftSlip s;
  s.ShiftNo = "20261220-01";
  s.StaffName = "王芳";
  s.OpenedAt = "2026-12-20 08:00:00";
  s.ClosedAt = "2026-12-20 20:00:00";
  s.OpeningCash = "200.00";
  s.Payments = {
      {"cash", "800.00"}, {"wechat", "1200.50"}, {"offline_qr", "30.00"}, {"credit", "15.00"}};
  s.OrderCount = 57;
  s.Total = "2045.50";
  s.RefundTotal = "12.00";
  s.VoidTotal = "0.00";
  s.DineInCount = 20;
  s.TakeawayCnt = 37;
  s.MemberDiscountTotal = "18.00";
  s.PointsEarned = 2045;
  s.PointsUsed = 300;
  s.CrossRefundCount = 2;
  s.CrossRefundTotal = "12.00";
  s.Expected = "988.00";
  s.Actual = "990.00";
  s.Difference = "2.00";
  s.Note = "零钱充足";
  EXPECT_EQ(DecodeEscpos(RenderShift(s)), Form(R"(
[INIT]
[ALIGN center]
[BOLD on]
text: 交接班单
[BOLD off]
[ALIGN left]
RULE
text: 班次<17 sp>20261220-01
text: 收银员<22 sp>王芳
text: 开班<9 sp>2026-12-20 08:00:00
text: 结班<9 sp>2026-12-20 20:00:00
RULE
text: 期初现金<18 sp>200.00
text: 收款-现金<17 sp>800.00
text: 收款-wechat<14 sp>1200.50
text: 收款-线下码<16 sp>30.00
text: 收款-挂账<18 sp>15.00
RULE
text: 订单笔数<22 sp>57
text: 跨班次退款<11 sp>2 笔 -12.00
text: 积分发放/核销<9 sp>2045 / 300
text: 会员折扣<18 sp>-18.00
text: 堂食/外带<16 sp>20 / 37
text: 应收合计<17 sp>2045.50
text: 退款合计<18 sp>-12.00
text: 现金应收<18 sp>988.00
text: 现金实收<18 sp>990.00
text: 差异<24 sp>2.00
text: 备注：零钱充足
RULE
[ALIGN center]
text: 请双方签字确认
[LF]
[LF]
[LF]
[CUT]
)"));
}

// With no closing time, payments or cash count, those lines vanish, and so do the zero refunds,
// points, member discount and order types. The order count and the total are printed even at zero.
TEST(RenderShift, OpenShiftWithNothingOptional) {
  ShiftSlip s;
  s.ShiftNo = "20261220-02";
  s.OpenedAt = "2026-12-20 20:00:00";
  s.OpeningCash = "0.00";
  s.Total = "0.00";
  s.RefundTotal = "0.00";
  s.MemberDiscountTotal = "0.00";
  s.Note = "无现金清点";  // printed only with the cash count
  EXPECT_EQ(DecodeEscpos(RenderShift(s)), Form(R"(
[INIT]
[ALIGN center]
[BOLD on]
text: 交接班单
[BOLD off]
[ALIGN left]
RULE
text: 班次<17 sp>20261220-02
text: 收银员<25 sp>-
text: 开班<9 sp>2026-12-20 20:00:00
RULE
text: 期初现金<20 sp>0.00
RULE
text: 订单笔数<23 sp>0
text: 应收合计<20 sp>0.00
RULE
[ALIGN center]
text: 请双方签字确认
[LF]
[LF]
[LF]
[CUT]
)"));
}

// Code 39 has no lower-case letters, so tea-001 is sent as TEA-001. The specification is passed
// last but printed between name and price.
TEST(RenderLabel, ShopSpecPriceAndBarcode) {
  EXPECT_EQ(
      DecodeEscpos(RenderLabel({"沪上·真茶铺", "杨枝甘露", "18.00", "tea-001", "500ml 少冰"})),
      Form(R"(
[INIT]
[ALIGN center]
text: 沪上·真茶铺
[ALIGN center]
[BOLD on]
text: 杨枝甘露
[BOLD off]
[ALIGN center]
text: 500ml 少冰
[ALIGN center]
[BOLD on]
text: ￥18.00
[BOLD off]
[ALIGN center]
[BARCODE height 80]
[BARCODE width 2]
[BARCODE text below]
[BARCODE CODE39 TEA-001]
[LF]
[LF]
[LF]
[CUT]
)"));
}

// Without a barcode the label ends in two feeds instead of three, and a missing line takes its
// alignment command with it.
TEST(RenderLabel, NoShopNoSpecNoBarcode) {
  EXPECT_EQ(DecodeEscpos(RenderLabel({" ", "Latte", "4.50", "", ""})), Form(R"(
[INIT]
[ALIGN center]
[BOLD on]
text: Latte
[BOLD off]
[ALIGN center]
[BOLD on]
text: ￥4.50
[BOLD off]
[LF]
[LF]
[CUT]
)"));
}

// The decoder must not hide stray bytes, or a layout test could pass over a broken stream.
TEST(Decoder, StrayBytesAndUnendedText) {
  // The literal is split because a hex escape takes all hex digits that follow: "\x40ab" in one
  // piece would be read as a single escape.
  EXPECT_EQ(DecodeEscpos("\x1b\x40"
                         "ab\x1b\x21\x08"
                         "cd"),
            Form(R"(
[INIT]
text (no LF): ab
[?? 1b2108]
)"));
  // In ESC/POS this form of the cut command takes one more byte, so the shortened command must
  // show up as raw bytes and not as a cut.
  EXPECT_EQ(DecodeEscpos("\x1d\x56\x42"), "[?? 1d5642]");
}

TEST(MethodName, ShiftSlipNames) {
  struct Case {
    std::string code, name;
  } cases[] = {{"cash", "现金"},     {"credit", "挂账"}, {"offline_qr", "线下码"},
               {"wechat", "wechat"}, {"Cash", "Cash"},   {"", ""}};
  // The lookup is exact and case-sensitive; a code it does not know, the empty one included, comes
  // back unchanged.
  for (const auto& c : cases) EXPECT_EQ(methodName(c.code), c.name) << c.code;
}

}  // namespace
}  // namespace tillhop::escpos

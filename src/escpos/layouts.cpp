/*
 * Builds the five slips as chains of Receipt calls and returns the finished bytes. Each renderer
 * gets a fresh receipt from begin, adds heading, rows and closing, and moves the buffer out, so
 * nothing is kept between calls. Alignment and bold stay in force until changed, so the order of
 * the calls matters. Optional fields that are blank or zero lose their whole line rather than
 * leaving a bare caption.
 */
#include "escpos/layouts.h"

#include "util/text.h"

namespace tillhop::escpos {

namespace {

// The strings stand in the order of Captions::Index because they are looked up by position. A
// caption added or moved must change in the enum and in both tables together.
constexpr Captions kChinese{{"单号", "桌台", "时间", "合计(元)", "优惠", "会员折扣", "抹零", "现金",
                             "本单积分", "找零", "件"}};
constexpr Captions kEnglish{{"Order", "Table", "Time", "Total", "Discount", "Member discount",
                             "Rounding", "Cash", "Points earned", "Change", "ea"}};

// Text made of spaces alone counts as blank too, so such a table name prints no line.
bool blank(std::string_view s) { return TrimSpace(s).empty(); }
// An amount line is left out when its text is empty or reads zero.
bool nonZero(std::string_view amount) { return !amount.empty() && amount != "0.00"; }
// The result is a view of the argument or of a literal, so the text passed in must outlive its
// use.
std::string_view orDash(std::string_view s) { return blank(s) ? "-" : s; }
// "a / b", the slip's form for two counts side by side.
std::string pair(int64_t a, int64_t b) { return std::to_string(a) + " / " + std::to_string(b); }

// Every document starts the same way: a fresh receipt as wide as the paper and a printer reset,
// then the drawer pulse when the document opens the drawer.
Receipt begin(const Paper& paper, const std::optional<DrawerPulse>& drawer = std::nullopt) {
  Receipt r = NewReceipt(paper.columns);
  // The reset clears settings left by an earlier document, so it must precede everything else; the
  // pulse follows before any text.
  r.Init();
  if (drawer) r.Pulse(*drawer);
  return r;
}

// A centred bold title line.
void title(Receipt& r, std::string_view text) {
  // Bold ends here but centring does not: the receipt's phone line and the kitchen ticket's
  // station and table rely on that, and column rows need Align(kAlignLeft) first.
  r.Align(kAlignCenter).Bold(true).Line(text).Bold(false);
}

// Rule, centred closing line, then feed and cut.
std::string finish(Receipt& r, std::string_view closing) {
  r.Rule().Align(kAlignCenter).Line(closing).Feed(3).Cut();
  // The buffer is moved out, so r is spent once this returns.
  return r.Bytes();
}

}  // namespace

Captions LabelsFor(std::string_view lang) {
  // "ZH-cn" is lowered and gets the Chinese table; "en-US" and "fr" both get the English one.
  std::string l = ToLower(lang);
  return l.empty() || l.starts_with("zh") ? kChinese : kEnglish;
}

// Codes match exactly: "Cash" with a capital would print as it stands.
std::string methodName(std::string_view method) {
  if (method == "cash") return "现金";
  if (method == "credit") return "挂账";
  if (method == "offline_qr") return "线下码";
  return std::string(method);
}

std::string RenderOrder(const Shop& shop, const ReceiptOrder& o, const Paper& paper) {
  const Captions c = LabelsFor(o.Lang);
  // An amount with the currency symbol before it; an empty amount stays empty.
  auto money = [&](std::string_view v) {
    return v.empty() ? std::string() : o.Currency + std::string(v);
  };
  // An empty amount would give a bare "-", so callers test nonZero first.
  auto minus = [&](std::string_view v) { return "-" + money(v); };

  Receipt r = begin(paper, o.Drawer);
  title(r, shop.Name);
  if (!blank(shop.Phone)) r.Line(shop.Phone);
  r.Align(kAlignLeft).Rule();
  r.Columns(c[Captions::kOrder], o.OrderNo);
  if (!blank(o.Table)) r.Columns(c[Captions::kTable], o.Table);
  r.Columns(c[Captions::kTime], o.CreatedAt);
  r.Rule();
  for (const Item& it : o.Items) {
    r.Line(it.Name + " x" + std::to_string(it.Qty));
    // With "￥", price "12.50" and amount "25.00", the Chinese row has "  ￥12.50 / 件" on the left
    // and "￥25.00" on the right. The name has its own line above, so Columns never shortens it.
    r.Columns("  " + money(it.Price) + " / " + std::string(c[Captions::kUnit]), money(it.Amount));
  }
  r.Rule();
  r.Columns(c[Captions::kTotal], money(o.Total));
  if (nonZero(o.Discount)) r.Columns(c[Captions::kDiscount], minus(o.Discount));
  if (nonZero(o.MemberDiscount)) r.Columns(c[Captions::kMemberDiscount], minus(o.MemberDiscount));
  if (nonZero(o.RoundOff)) r.Columns(c[Captions::kRounding], minus(o.RoundOff));
  for (const Pay& p : o.Payments) r.Columns(p.Name, money(p.Amount));
  // Without a payment list the order is shown as paid in cash, even when the cash amount is zero.
  if (o.Payments.empty()) r.Columns(c[Captions::kCash], money(o.Cash));
  if (!o.PointsEarned.empty() && o.PointsEarned != "0") {
    r.Columns(c[Captions::kPointsEarned], "+" + o.PointsEarned);
  }
  // With a payment list, change is printed just when some cash was taken: Cash "0.00" gives no
  // change row, Cash "50.00" does.
  if (o.Payments.empty() || nonZero(o.Cash)) r.Columns(c[Captions::kChange], money(o.Change));
  r.Rule();
  if (o.Logo) r.Align(kAlignCenter).Image(&*o.Logo, paper.logo_dots);
  // Centring is set again because the logo step may have been skipped; it also holds for the extra
  // footer lines below.
  r.Align(kAlignCenter).Line(shop.Footer);
  // Pieces are trimmed and empty ones dropped, so two LFs in a row leave no gap on the paper.
  for (const std::string& piece : Split(o.Footer, '\n')) {
    std::string line = TrimSpace(piece);
    if (!line.empty()) r.Line(line);
  }
  if (!blank(o.Notice)) r.Rule().Align(kAlignCenter).Line(o.Notice);
  if (!blank(o.QRText)) r.Align(kAlignCenter).QR(o.QRText, 6);
  r.Feed(3).Cut();
  return r.Bytes();
}

std::string RenderKitchen(std::string_view order_no, std::string_view table,
                          std::string_view station, std::string_view time,
                          const std::vector<KitchenItem>& items, const Paper& paper) {
  Receipt r = begin(paper);
  title(r, "== 后厨单 ==");
  if (!blank(station)) r.Line(station);
  if (!blank(table)) r.Line(table);
  r.Align(kAlignLeft).Rule().Columns("单号", order_no).Columns("时间", time).Rule();
  for (const KitchenItem& it : items) {
    r.Bold(true).Line(it.Name + "  x" + std::to_string(it.Qty)).Bold(false);
  }
  return finish(r, "请按单出品");
}

std::string RenderVoid(const Shop& shop, std::string_view order_no, std::string_view time,
                       std::string_view amount, std::string_view reason, std::string_view op,
                       const Paper& paper) {
  Receipt r = begin(paper);
  title(r, "作废单");
  if (!blank(shop.Name)) r.Line(shop.Name);
  r.Align(kAlignLeft).Rule();
  r.Columns("单号", order_no).Columns("时间", time);
  // These rows stay on the slip even when blank, with "-" as their value.
  r.Columns("操作员", orDash(op)).Columns("原因", orDash(reason));
  r.Rule().Columns("作废金额", amount);
  return finish(r, "此单不计销售");
}

std::string RenderShift(const ShiftSlip& s, const Paper& paper) {
  Receipt r = begin(paper, s.Drawer);
  title(r, "交接班单");
  r.Align(kAlignLeft).Rule();
  r.Columns("班次", s.ShiftNo).Columns("收银员", orDash(s.StaffName)).Columns("开班", s.OpenedAt);
  if (!s.ClosedAt.empty()) r.Columns("结班", s.ClosedAt);
  r.Rule().Columns("期初现金", s.OpeningCash);
  for (const Payment& p : s.Payments) r.Columns("收款-" + methodName(p.Method), p.Amount);
  r.Rule().Columns("订单笔数", std::to_string(s.OrderCount));
  if (s.CrossRefundCount > 0) {
    // Two refunds totalling "15.00" print as "2 笔 -15.00"; the minus is added here, so the total
    // must come without a sign.
    r.Columns("跨班次退款", std::to_string(s.CrossRefundCount) + " 笔 -" + s.CrossRefundTotal);
  }
  // One non-zero side is enough: 120 earned and none used print as "120 / 0".
  if (s.PointsEarned > 0 || s.PointsUsed > 0) {
    r.Columns("积分发放/核销", pair(s.PointsEarned, s.PointsUsed));
  }
  if (nonZero(s.MemberDiscountTotal)) r.Columns("会员折扣", "-" + s.MemberDiscountTotal);
  if (s.DineInCount > 0 || s.TakeawayCnt > 0) {
    r.Columns("堂食/外带", pair(s.DineInCount, s.TakeawayCnt));
  }
  r.Columns("应收合计", s.Total);
  if (nonZero(s.RefundTotal)) r.Columns("退款合计", "-" + s.RefundTotal);
  if (nonZero(s.VoidTotal)) r.Columns("作废合计", "-" + s.VoidTotal);
  // Expected decides the whole cash count: when it is empty, the actual amount, the difference and
  // the note are left out too, even if they are filled.
  if (!s.Expected.empty()) {
    r.Columns("现金应收", s.Expected).Columns("现金实收", s.Actual).Columns("差异", s.Difference);
    if (!blank(s.Note)) r.Line("备注：" + s.Note);
  }
  return finish(r, "请双方签字确认");
}

std::string RenderLabel(const Label& l, const Paper& paper) {
  Receipt r = begin(paper);
  if (!blank(l.ShopName)) r.Align(kAlignCenter).Line(l.ShopName);
  r.Align(kAlignCenter).Bold(true).Line(l.Name).Bold(false);
  if (!blank(l.Spec)) r.Align(kAlignCenter).Line(l.Spec);
  // The sign is fixed here, so Price must come without one.
  r.Align(kAlignCenter).Bold(true).Line("￥" + l.Price).Bold(false);
  if (!blank(l.Barcode)) r.Align(kAlignCenter).Barcode(l.Barcode);
  r.Feed(2).Cut();
  return r.Bytes();
}

}  // namespace tillhop::escpos

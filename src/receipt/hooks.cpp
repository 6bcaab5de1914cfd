#include "receipt/hooks.h"

#include <chrono>
#include <map>

#include "order/auto_serve.h"
#include "order/print_state.h"
#include "print/print.h"
#include "print/receipt.h"
#include "receipt/sample.h"
#include "setting/setting.h"
#include "util/log.h"
#include "util/text.h"

namespace tillhop::receipt {

namespace {

using std::chrono::hours;

// Midnight UTC of a "YYYY-MM-DD" date; nullopt when the text is not exactly such a date.
std::optional<std::chrono::sys_days> utcDate(std::string_view s) {
  if (s.size() != 10 || s[4] != '-' || s[7] != '-') return std::nullopt;
  auto y = ParseInt(s.substr(0, 4)), m = ParseInt(s.substr(5, 2)), d = ParseInt(s.substr(8, 2));
  for (std::string_view part : {s.substr(0, 4), s.substr(5, 2), s.substr(8, 2)}) {
    for (char c : part) {
      if (c < '0' || c > '9') return std::nullopt;
    }
  }
  if (!y || !m || !d) return std::nullopt;
  std::chrono::year_month_day ymd{std::chrono::year(static_cast<int>(*y)),
                                  std::chrono::month(static_cast<unsigned>(*m)),
                                  std::chrono::day(static_cast<unsigned>(*d))};
  if (!ymd.ok()) return std::nullopt;
  return std::chrono::sys_days(ymd);
}

// A sale that took cash opens the drawer: a cash payment row, or cash tendered on an order
// recorded without payment rows.
bool tookCash(const order::Order& o) {
  for (const order::Payment& p : o.Payments) {
    if (p.Method == "cash" && p.Amount > 0) return true;
  }
  return o.Payments.empty() && o.Cash > 0;
}

}  // namespace

PrintHooks::PrintHooks(PrintDeps deps)
    : d_(std::move(deps)), kitchen_({d_.stations, d_.prints, d_.products, d_.log, d_.screens}) {}

// The default printer's roll: paper_width "80" is 80 mm, anything else 58 mm.
escpos::Paper PrintHooks::paperOf(const setting::ShopConfig& c) {
  return escpos::PaperFor(c.PaperWidth());
}

// The drawer pulse when drawer_enabled is on; pin and times fall back to pin 2 and the pulse's
// own times when not set or not a number.
std::optional<escpos::DrawerPulse> PrintHooks::drawerOf(const setting::ShopConfig& c) {
  if (!c.DrawerEnabled()) return std::nullopt;
  escpos::DrawerPulse p;
  p.pin = TrimSpace(c.DrawerPin()) == "5" ? 5 : 2;
  auto ms = [](const std::string& text, int def) {
    auto v = ParseInt(TrimSpace(text));
    return v && *v > 0 && *v <= 10000 ? static_cast<int>(*v) : def;
  };
  p.on_ms = ms(c.DrawerOnMs(), p.on_ms);
  p.off_ms = ms(c.DrawerOffMs(), p.off_ms);
  return p;
}

std::shared_ptr<const setting::ShopConfig> PrintHooks::config() const {
  // A failed read prints with the defaults rather than no receipt.
  return d_.settings.CurrentOr();
}

std::string PrintHooks::crossDayNote(const order::Order& o) {
  if (o.CrossDayFrom.empty()) return "";
  return "本单原营业日 " + o.CrossDayFrom + "，今日结账";
}

std::string PrintHooks::pointsReminder(const order::Order& o) const {
  return reminderOn(d_.settings.db(), o);
}

std::string PrintHooks::reminderOn(store::Conn& conn, const order::Order& o) const {
  if (o.MemberID <= 0 || !d_.member) return "";
  auto m = d_.member(conn, o.MemberID);
  if (!m || m->Points <= 0 || m->PointsExpireAt.empty()) return "";
  auto expires = utcDate(m->PointsExpireAt);
  if (!expires) return "";
  TimePoint now = d_.clock();
  // Points already lapsed still qualify: the member hears of it on the next receipt.
  if (*expires - now > hours(7 * 24)) return "";
  if (!m->PointsNotifiedAt.empty()) {
    auto notified = utcDate(m->PointsNotifiedAt);
    if (notified && now - *notified < hours(30 * 24)) return "";
  }
  return "您有 " + std::to_string(m->Points) + " 积分将于 " + m->PointsExpireAt +
         " 到期，请尽快使用";
}

escpos::Paper PrintHooks::Paper() const { return paperOf(*config()); }

std::optional<escpos::DrawerPulse> PrintHooks::Drawer() const { return drawerOf(*config()); }

escpos::Ticket PrintHooks::compose(const order::Order& o, const setting::ShopConfig& c,
                                   store::Conn& conn, std::string* reminder) const {
  escpos::Ticket t;
  const setting::ShopInfo& shop = c.Shop();
  t.Shop = escpos::Shop{shop.name, shop.phone, shop.footer};
  const std::string& lang = c.Locale();
  t.OrderID = o.ID;
  t.OrderNo = o.OrderNo;
  t.CreatedAt = print::receiptTime(o.CreatedAt, lang);
  t.Table = o.TableName;
  // Full quantities: a receipt shows the sale as it was rung up, whatever came back later.
  for (const order::Item& it : o.Items) {
    t.Items.push_back(
        {it.Name, print::money(it.Price), static_cast<int>(it.Qty), print::money(it.Amount)});
  }
  t.Total = o.Total;
  t.Discount = o.Discount;
  t.Cash = o.Cash;
  t.Change = o.Change;
  t.RoundOff = o.RoundOff;
  t.MemberDiscount = o.MemberDiscount;
  t.PointsEarned = o.PointsEarned;
  std::string points = reminderOn(conn, o);
  t.Notice = crossDayNote(o) + points;
  if (reminder) *reminder = std::move(points);
  t.Footer = c.ReceiptFooter();
  t.QRText = c.ReceiptQRText();
  t.Logo = logoOf(c);
  for (const order::Payment& p : o.Payments) {
    t.Payments.push_back({print::payMethodName(p.Method, lang), print::money(p.Amount)});
  }
  t.Lang = lang;
  t.Currency = c.CurrencySymbol();
  t.Paper = paperOf(c);
  return t;
}

escpos::Ticket PrintHooks::buildTicket(const order::Order& o) const {
  return compose(o, *config(), d_.settings.db(), nullptr);
}

bool PrintHooks::ReceiptWanted() const { return config()->PrintsReceipts(); }

escpos::Ticket PrintHooks::SampleTicket(
    const std::map<std::string, std::string, std::less<>>& edits) const {
  // The stored settings with the manager's unsaved edits over them.
  setting::ShopConfig::Rows rows = config()->Stored();
  for (const auto& [key, value] : edits) rows[key] = value;
  setting::ShopConfig c(std::move(rows));
  return compose(SampleOrder(c.Locale(), LocalTimestamp(d_.clock())), c, d_.settings.db(), nullptr);
}

bool PrintHooks::StoreReceiptTx(store::Tx& tx, const order::Order& o) {
  std::string reminder;
  auto c = config();
  escpos::Ticket t = compose(o, *c, tx, &reminder);
  // Only the sale's own receipt opens the drawer; a reprint is not a sale.
  if (tookCash(o)) t.Drawer = drawerOf(*c);
  if (auto id = d_.prints.EnqueueTx(tx, t); !id) {
    d_.log.Warn("入打印队列失败", {{"orderNo", o.OrderNo}, {"err", id.error().text}});
    return false;
  }
  if (!reminder.empty() && o.MemberID > 0 && d_.mark_notified) {
    if (auto st = d_.mark_notified(tx, o.MemberID); !st) {
      d_.log.Warn("标记积分提醒失败",
                  {{"memberId", std::to_string(o.MemberID)}, {"err", st.error().text}});
    }
  }
  return true;
}

void PrintHooks::AfterPaid(const order::Order& o) {
  if (!ReceiptWanted()) {
    d_.log.Info("打印模式为不打印，跳过出票", {{"orderNo", o.OrderNo}});
  } else {
    d_.prints.Wake();
  }
  // Kitchen tickets do not depend on the receipt setting.
  auto c = config();
  kitchen::Defaults shop{c->KitchenPrinter(), c->KitchenCategories(), paperOf(*c)};
  if (kitchen_.Dispatch(o, shop)) {
    order::AutoServe(d_.orders, o, {c->DeductOnServe(), c->ServeOnPrint()}, d_.log);
  }
}

void PrintHooks::OnCreated(const order::Order& o) {
  if (ReceiptWanted()) {
    auto stored = d_.settings.db().InTx([&](store::Tx& tx) -> Status {
      if (!StoreReceiptTx(tx, o)) return {};
      return order::SetPrintState(tx, o.ID, order::PrintState::Queued);
    });
    if (!stored) {
      d_.log.Warn("入打印队列失败", {{"orderNo", o.OrderNo}, {"err", stored.error().text}});
    }
  }
  AfterPaid(o);
}

void PrintHooks::OnReprint(const order::Order& o) {
  if (auto id = d_.prints.Reprint(buildTicket(o)); !id) {
    d_.log.Warn("重打入队失败", {{"orderNo", o.OrderNo}, {"err", id.error().text}});
  }
}

void PrintHooks::OnVoid(const order::Order& o) {
  auto id = d_.prints.EnqueueVoid(o.OrderNo, o.VoidedAt, print::money(o.Payable), o.VoidReason,
                                  o.VoidOperator, Paper());
  if (!id) d_.log.Warn("作废小票入队失败", {{"orderNo", o.OrderNo}, {"err", id.error().text}});
}

void PrintHooks::OnClosed(const shift::Shift& s) {
  escpos::ShiftSlip slip;
  slip.ShiftNo = s.ShiftNo;
  slip.StaffName = s.StaffName;
  slip.OpenedAt = s.OpenedAt;
  slip.ClosedAt = s.ClosedAt;
  slip.OpeningCash = print::money(s.OpeningCash);
  // The payment names of the receipt, in its language; codes it does not name stay for the
  // slip's own names.
  std::string lang = config()->Locale();
  for (const shift::Payment& p : s.Payments) {
    slip.Payments.push_back({print::payMethodName(p.Method, lang), print::money(p.Amount)});
  }
  slip.OrderCount = s.OrderCount;
  slip.Total = print::money(s.Total);
  slip.RefundTotal = print::money(s.RefundTotal);
  slip.VoidTotal = print::money(s.VoidTotal);
  slip.DineInCount = s.DineInCount;
  slip.TakeawayCnt = s.TakeawayCnt;
  slip.MemberDiscountTotal = print::money(s.MemberDiscountTotal);
  slip.PointsEarned = s.PointsEarned;
  slip.PointsUsed = s.PointsUsed;
  slip.CrossRefundCount = s.CrossRefundCount;
  slip.CrossRefundTotal = print::money(s.CrossRefundTotal);
  slip.Expected = print::money(s.Expected);
  slip.Actual = print::money(s.Actual);
  slip.Difference = print::money(s.Difference);
  slip.Note = s.Note;
  // The hand-over is counted from the drawer: it opens with the slip.
  slip.Drawer = Drawer();
  if (auto id = d_.prints.EnqueueReport(slip, Paper()); !id) {
    d_.log.Warn("交接单入队失败", {{"shiftNo", s.ShiftNo}, {"err", id.error().text}});
  }
}

}  // namespace tillhop::receipt

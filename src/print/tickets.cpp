// The queue operations that render their document first: receipts, void slips, hand-over slips,
// and the shelf labels that skip the queue.
#include <cstdio>

#include "audit/audit.h"
#include "order/print_state.h"
#include "print/print.h"
#include "util/clock.h"
#include "util/money.h"

namespace tillhop::print {

std::string money(int64_t minor) { return FenText(minor); }

// Turns the ticket's own fen amounts into text before rendering. Item and payment amounts are
// copied as they are, because PrintHooks::compose has already formatted them.
std::string renderTicket(const Ticket& t) {
  escpos::ReceiptOrder o;
  o.OrderNo = t.OrderNo;
  o.Lang = t.Lang;
  o.Currency = t.Currency;
  o.CreatedAt = t.CreatedAt;
  o.Table = t.Table;
  o.Items = t.Items;
  o.Total = money(t.Total);
  o.Discount = money(t.Discount);
  o.Cash = money(t.Cash);
  o.Change = money(t.Change);
  o.RoundOff = money(t.RoundOff);
  o.MemberDiscount = money(t.MemberDiscount);
  o.PointsEarned = std::to_string(t.PointsEarned);
  o.Notice = t.Notice;
  o.Footer = t.Footer;
  o.QRText = t.QRText;
  o.Logo = t.Logo;
  o.Payments = t.Payments;
  o.Drawer = t.Drawer;
  return escpos::RenderOrder(t.Shop, o, t.Paper);
}

Result<int64_t> Service::enqueueFront(const Ticket& t, const std::string& key) {
  // The job and the order's status 1 are stored together: a worker that delivered the job before
  // a separate status write would have its 2 overwritten by that 1, for good.
  std::string payload = renderTicket(t);
  auto id = db_.InTx([&](store::Tx& tx) -> Result<int64_t> {
    auto id = insertOn(tx, {t.OrderID, t.OrderNo, "front", "", std::move(payload), key});
    if (!id) return id;
    auto st = order::SetPrintState(tx, t.OrderID, order::PrintState::Queued);
    if (!st) return Fail(st.error());
    return id;
  });
  if (!id) return id;
  // Wakes the worker only once InTx has succeeded, when the new job is there for it to find.
  Wake();
  return id;
}

Result<int64_t> Service::Enqueue(const Ticket& t) {
  return enqueueFront(t, t.OrderNo + ":front:1");
}

// Joins the caller's transaction and only adds the job, under the same key as Enqueue. The caller
// sets the print status in that transaction and calls Wake after the commit, as
// PrintHooks::OnCreated does through AfterPaid.
Result<int64_t> Service::EnqueueTx(store::Tx& tx, const Ticket& t) {
  return insertOn(tx, {t.OrderID, t.OrderNo, "front", "", renderTicket(t), t.OrderNo + ":front:1"});
}

Result<int64_t> Service::Reprint(const Ticket& t) {
  auto stored = db_.QueryInt("SELECT COUNT(*) FROM t_pos_print_job WHERE order_no = ?", t.OrderNo);
  if (!stored) return Fail(stored.error());
  // The count takes in each job stored under this order number, void slips too: with one receipt
  // and one void slip stored, the new key ends in ":front:3".
  return enqueueFront(t, t.OrderNo + ":front:" + std::to_string(*stored + 1));
}

Result<int64_t> Service::EnqueueVoid(const std::string& order_no, const std::string& time,
                                     const std::string& amount, const std::string& reason,
                                     const std::string& op, const escpos::Paper& paper) {
  std::string payload =
      escpos::RenderVoid(escpos::Shop{}, order_no, time, amount, reason, op, paper);
  // The time in milliseconds keeps the keys of void slips made at different moments apart, while a
  // shift slip has one fixed key per shift number.
  return insert(
      {0, order_no, "void", "", std::move(payload), order_no + ":void:" + std::to_string(nowMs())});
}

Result<int64_t> Service::EnqueueReport(const escpos::ShiftSlip& slip, const escpos::Paper& paper) {
  return insert({0, slip.ShiftNo, "report", "", escpos::RenderShift(slip, paper),
                 slip.ShiftNo + ":report:1"});
}

Status Service::OpenDrawer(const escpos::DrawerPulse& pulse, const std::string& op) {
  // The pulse goes straight to the printer, not through the queue. A failed write returns here, so
  // no audit row is written for it.
  if (Status st = printer_->Write(escpos::PulseBytes(pulse)); !st) return st;
  std::string detail = "手动开钱箱（针脚 " + std::to_string(pulse.pin == 5 ? 5 : 2) + "）";
  // The drawer is open whatever happens to the record; a failed row is only logged.
  auto st = db_.InTx([&](store::Tx& tx) -> Status {
    return audit::WriteTx(tx, {"drawer_open", "", "", detail, op, LocalTimestamp(clock_())});
  });
  if (!st) log_.Warn("开钱箱审计写入失败", {{"operator", op}, {"err", st.error().text}});
  return {};
}

LabelsPrinted Service::PrintLabels(const std::vector<escpos::Label>& labels,
                                   const escpos::Paper& paper) {
  LabelsPrinted out;
  for (const escpos::Label& label : labels) {
    // Stops at the first failed write: if the second of three labels fails, the result holds
    // printed 1 and that failure's status, and the third is not tried.
    if (Status st = printer_->Write(escpos::RenderLabel(label, paper)); !st) {
      out.status = st;
      return out;
    }
    ++out.printed;
  }
  return out;
}

}  // namespace tillhop::print

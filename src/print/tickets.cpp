// The queue operations that render their document first: receipts, void slips, hand-over slips,
// and the shelf labels that skip the queue.
#include <cstdio>

#include "order/print_state.h"
#include "print/print.h"

namespace tillhop::print {

std::string money(int64_t minor) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.2f", static_cast<double>(minor) / 100.0);
  return buf;
}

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
  return escpos::RenderOrder(t.Shop, o);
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
  Wake();
  return id;
}

Result<int64_t> Service::Enqueue(const Ticket& t) {
  return enqueueFront(t, t.OrderNo + ":front:1");
}

Result<int64_t> Service::EnqueueTx(store::Tx& tx, const Ticket& t) {
  return insertOn(tx, {t.OrderID, t.OrderNo, "front", "", renderTicket(t), t.OrderNo + ":front:1"});
}

Result<int64_t> Service::Reprint(const Ticket& t) {
  auto stored = db_.QueryInt("SELECT COUNT(*) FROM t_pos_print_job WHERE order_no = ?", t.OrderNo);
  if (!stored) return Fail(stored.error());
  return enqueueFront(t, t.OrderNo + ":front:" + std::to_string(*stored + 1));
}

Result<int64_t> Service::EnqueueVoid(const std::string& order_no, const std::string& time,
                                     const std::string& amount, const std::string& reason,
                                     const std::string& op) {
  std::string payload = escpos::RenderVoid(escpos::Shop{}, order_no, time, amount, reason, op);
  return insert(
      {0, order_no, "void", "", std::move(payload), order_no + ":void:" + std::to_string(nowMs())});
}

Result<int64_t> Service::EnqueueReport(const escpos::ShiftSlip& slip) {
  return insert(
      {0, slip.ShiftNo, "report", "", escpos::RenderShift(slip), slip.ShiftNo + ":report:1"});
}

LabelsPrinted Service::PrintLabels(const std::vector<escpos::Label>& labels) {
  LabelsPrinted out;
  for (const escpos::Label& label : labels) {
    if (Status st = printer_->Write(escpos::RenderLabel(label)); !st) {
      out.status = st;
      return out;
    }
    ++out.printed;
  }
  return out;
}

}  // namespace tillhop::print

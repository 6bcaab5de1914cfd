// Voids: a paid order without refunds that should never have been rung up stops counting as a
// sale; its money goes back to the drawer through a refund row of kind "void". Members are not
// touched; the goods go back to stock or are booked as a loss.
#include <string>

#include "audit/audit.h"
#include "order/internal.h"
#include "order/order.h"
#include "stock/stock.h"

namespace tillhop::order {

Result<Order> Service::Void(std::string_view order_no, std::string_view reason,
                            std::string_view op) {
  // As with refunds: the guarded update fails when a refund or another void came first, and the
  // order is looked at again to answer why.
  for (;;) {
    auto o = Get(order_no);
    if (!o) return Fail(o.error());
    if (o->Status == kVoid) return Fail(conflict(kMsgAlreadyVoid));
    if (o->Status == kPaid && o->Refunded > 0) return Fail(conflict(kMsgVoidRefunded));
    if (o->Status != kPaid) return Fail(conflict(kMsgVoidNotPaid));
    std::string ts = LocalTimestamp(clock_());
    auto done = voidTx(*o, reason, op, ts);
    if (!done) return Fail(done.error());
    if (!*done) continue;
    auto voided = Get(order_no);
    if (!voided) return Fail(voided.error());
    notify(on_void_, *voided);
    return voided;
  }
}

Result<bool> Service::voidTx(const Order& o, std::string_view reason, std::string_view op,
                             std::string_view ts) {
  bool restock = shouldRestock();
  bool serve = onServe();
  store::Db::Guard guard{
      "UPDATE t_pos_order SET status='void', refund_amount=payable_amount, refunded_at=?, "
      "voided_at=?, void_reason=?, void_operator=? "
      "WHERE id=? AND status='paid' AND refund_amount=0",
      {ts, ts, reason, op, o.ID}};
  return db_.InTxGuarded(guard, [&](store::Tx& tx) -> Result<bool> {
    if (stock_) {
      auto lines = linesTx(tx, o);
      if (!lines) return Fail(lines.error());
      if (!*lines) return false;
      std::vector<int64_t> qty;
      qty.reserve(o.Items.size());
      for (const Item& line : o.Items) qty.push_back(line.Qty);
      if (restock) {
        auto need = restoreNeed(o.Items, qty, **lines, serve);
        if (!need) return Fail(need.error());
        if (auto st = stock_->RestoreTx(tx, *need); !st) return Fail(st.error());
      } else {
        for (const Item& line : o.Items) {
          int64_t left = line.Qty - line.RefundedQty;
          if (left <= 0) continue;
          LossRow l{line.ProductID, left, 0, "void_waste"};
          if (__builtin_mul_overflow(left, line.Cost, &l.cost)) return Fail(Invalid(kMsgTooLarge));
          if (auto st = writeLossTx(tx, l, o.OrderNo, reason, op, ts); !st) {
            return Fail(st.error());
          }
        }
      }
    }

    auto ins = tx.Exec(
        "INSERT INTO t_pos_refund(order_id, order_no, amount, reason, operator, created_at, kind, "
        "shift_id, order_biz_date) VALUES(?, ?, ?, ?, ?, ?, 'void', ?, ?)",
        o.ID, o.OrderNo, o.Payable, "作废：" + std::string(reason), op, ts, o.ShiftID, o.BizDate);
    if (!ins) return Fail(ins.error());
    if (auto st = audit::WriteTx(tx, audit::Entry{"void", o.OrderNo, "", std::string(reason),
                                                  std::string(op), std::string(ts)});
        !st) {
      return Fail(st.error());
    }
    return true;
  });
}

}  // namespace tillhop::order

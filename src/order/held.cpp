// What happens to an order after it is stored: later payment of a held order, serving (with
// stock taken at serving time), reprints and the automatic cancellation of stale held orders.
#include <map>
#include <string>

#include "audit/audit.h"
#include "order/internal.h"
#include "order/order.h"
#include "order/print_state.h"
#include "stock/stock.h"
#include "util/log.h"
#include "util/text.h"

namespace tillhop::order {

namespace {

std::string notHeld(std::string_view status) {
  return "只有挂单可以收款（当前状态 " + std::string(status) + "）";
}

// The status as the transaction sees it, so that two requests racing on one order cannot both
// act on what they read before it.
Result<std::string> statusTx(store::Tx& tx, int64_t id) {
  auto row = tx.QueryRow("SELECT status FROM t_pos_order WHERE id=?", id);
  if (!row) return Fail(row.error());
  if (!*row) return Fail(Kind::NotFound, std::string(kErrNotFound));
  return (**row).Text(0);
}

// Not the cashier's mistake: the order changed under the payment, and a fresh look at it is
// all a retry needs.
Error payableMoved() {
  return Wrap(Kind::Conflict, kErrConflict, kMsgPayableChanged, Cause::PayableChanged);
}

}  // namespace

Result<Order> Service::PayWith(std::string_view order_no, const std::vector<PaymentInput>& payments,
                               int64_t cash, const MemberRules& rules, const TxStep& step) {
  auto o = Get(order_no);
  if (!o) return Fail(o.error());
  if (o->Status != kHeld) return Fail(conflict(notHeld(o->Status)));
  auto resolved = ResolvePayments(o->Payable, cash, payments);
  if (!resolved) return Fail(resolved.error());

  bool receipt = receiptWanted();
  bool cross_day = false;
  auto paid_ok = inTxWith(db_, step, [&](store::Tx& tx) -> Status {
    std::string ts = LocalTimestamp(clock_());
    auto status = statusTx(tx, o->ID);
    if (!status) return Fail(status.error());
    if (*status != kHeld) return Fail(conflict(notHeld(*status)));
    // Dishes added since the payments were checked change what is due: what was collected no
    // longer matches it.
    auto due = tx.QueryInt("SELECT payable_amount FROM t_pos_order WHERE id=?", o->ID);
    if (!due) return Fail(due.error());
    if (*due != o->Payable) return Fail(payableMoved());

    auto earned = writePaymentsTx(tx, o->ID, order_no, o->ShiftID, resolved->payments, ts, rules);
    if (!earned) return Fail(earned.error());

    // The order as it is stored now, for its receipt.
    Order paid = *o;
    paid.Status = std::string(kPaid);
    paid.Cash = resolved->cash;
    paid.Change = resolved->change;
    paid.PointsEarned = *earned;
    paid.Payments.insert(paid.Payments.end(), resolved->payments.begin(), resolved->payments.end());
    // Stored as queued when a receipt is wanted: its job is written below, in this transaction.
    int print_status = receipt ? static_cast<int>(PrintState::Queued) : o->PrintStatus;
    std::string today = BizDate(clock_());
    cross_day = today != o->BizDate;
    if (cross_day) {
      auto shift = openShiftIdTx(tx);
      auto r = tx.Exec(
          "UPDATE t_pos_order SET status='paid', cash_amount=?, change_amount=?, biz_date=?, "
          "shift_id=?, points_earned=?, print_status=? WHERE id=?",
          resolved->cash, resolved->change, today, shift.value_or(0), *earned, print_status, o->ID);
      if (!r) return Fail(r.error());
      auto st = audit::WriteTx(tx, audit::Entry{"cross_day_pay", std::string(order_no), "",
                                                "原营业日 " + o->BizDate + " → " + today, "", ""});
      if (!st) return st;
      paid.BizDate = today;
      paid.ShiftID = shift.value_or(0);
      paid.CrossDayFrom = o->BizDate;
    } else {
      auto r = tx.Exec(
          "UPDATE t_pos_order SET status='paid', cash_amount=?, change_amount=?, points_earned=?, "
          "print_status=? WHERE id=?",
          resolved->cash, resolved->change, *earned, print_status, o->ID);
      if (!r) return Fail(r.error());
    }
    if (receipt) return storeReceiptTx(tx, paid);
    return {};
  });
  if (!paid_ok) return Fail(paid_ok.error());

  auto paid = Get(order_no);
  if (!paid) return Fail(paid.error());
  if (cross_day) paid->CrossDayFrom = o->BizDate;
  notify(on_created_, *paid);
  return paid;
}

Result<Order> Service::Pay(std::string_view order_no, const std::vector<PaymentInput>& payments,
                           int64_t cash, const TxStep& step) {
  return PayWith(order_no, payments, cash, MemberRules{}, step);
}

Result<Order> Service::Serve(std::string_view order_no) {
  auto o = Get(order_no);
  if (!o) return Fail(o.error());
  if (o->Status != kPaid && o->Status != kHeld) return Fail(conflict(kMsgNotServable));
  std::string ts = LocalTimestamp(clock_());
  bool deduct = onServe();

  auto served = db_.InTx([&](store::Tx& tx) -> Status {
    auto status = statusTx(tx, o->ID);
    if (!status) return Fail(status.error());
    if (*status != kPaid && *status != kHeld) return Fail(conflict(kMsgNotServable));
    // Lines as the transaction sees them: a serving that raced this one has already raised them.
    auto lines = tx.Query(
        "SELECT id, product_id, qty, served_qty, cost_minor FROM t_pos_order_item "
        "WHERE order_id=? ORDER BY id",
        o->ID);
    if (!lines) return Fail(lines.error());
    std::map<int64_t, int64_t> need;
    std::map<int64_t, int64_t> unit_cost;
    for (const store::Row& l : *lines) {
      int64_t rest = l.Int(2) - l.Int(3);
      if (rest <= 0) continue;
      if (deduct) {
        int64_t product = ParseInt(l.Text(1)).value_or(0);
        need[product] += rest;
        unit_cost.emplace(product, l.Int(4));
      }
      // Each line takes its own remainder, so two lines of one product are not served twice.
      auto r =
          tx.Exec("UPDATE t_pos_order_item SET served_qty=served_qty+? WHERE id=?", rest, l.Int(0));
      if (!r) return Fail(r.error());
    }
    if (deduct && stock_ && !need.empty()) {
      auto shortages = takeStockTx(tx, need, unit_cost, order_no, "出餐", "", ts, false);
      if (!shortages) return Fail(shortages.error());
    }
    return {};
  });
  if (!served) return Fail(served.error());
  return Get(order_no);
}

Result<Order> Service::Reprint(std::string_view order_no) {
  auto o = Get(order_no);
  if (!o) return Fail(o.error());
  notify(on_reprint_, *o);
  return o;
}

Result<int64_t> Service::AutoCancelHeld(TimePoint now, std::chrono::minutes max_age) {
  if (max_age.count() <= 0) return 0;
  // An age reaching back before the clock's epoch finds nothing; computing its cut-off would
  // overflow into an arbitrary instant and could cancel every held order.
  if (max_age >= std::chrono::duration_cast<std::chrono::minutes>(now.time_since_epoch())) {
    return 0;
  }
  std::string cutoff = LocalTimestamp(now - max_age);
  std::string now_text = LocalTimestamp(now);
  auto rows = db_.Query(
      "SELECT id, order_no FROM t_pos_order WHERE status='held' AND held_at IS NOT NULL "
      "AND held_at<>'' AND held_at<? AND table_name=''",
      cutoff);
  if (!rows) return Fail(rows.error());
  for (const store::Row& r : *rows) {
    auto cancelled = db_.InTx([&](store::Tx& tx) -> Status {
      auto up = tx.Exec(
          "UPDATE t_pos_order SET status='cancelled', voided_at=?, void_reason=?, "
          "void_operator='system' WHERE id=? AND status='held'",
          now_text, std::string(kCancelReason), r.Int(0));
      if (!up) return Fail(up.error());
      if (up->changes != 1) return {};  // paid meanwhile: nothing was written
      return audit::WriteTx(tx, audit::Entry{"cancel", r.Text(1), "", std::string(kCancelDetail),
                                             "system", now_text});
    });
    if (!cancelled) return Fail(cancelled.error());
  }
  return static_cast<int64_t>(rows->size());
}

void Service::ExpireHeldPass(int64_t minutes, Logger& log) {
  auto n = AutoCancelHeld(clock_(), std::chrono::minutes(minutes));
  if (!n) {
    log.Warn("挂单自动取消失败", {{"err", n.error().text}});
  } else if (*n > 0) {
    log.Info("挂单超时自动取消", {{"orders", std::to_string(*n)}});
  }
}

}  // namespace tillhop::order

// Refunds of paid orders, whole or for some pieces: the money back (points first, then stored
// value, the rest in cash), the goods back to stock or booked as a loss, and the loss book.
#include <algorithm>
#include <string>

#include "member/member.h"
#include "order/internal.h"
#include "order/order.h"
#include "stock/stock.h"
#include "util/text.h"

namespace tillhop::order {

// One member's share of a payment method on an order, and how much of it is refunded.
struct MemberPart {
  int64_t member = 0;
  int64_t paid = 0;
  int64_t before = 0;  // refunded by earlier refunds
  int64_t now = 0;     // refunded by this one
};

// What one refund gives back, worked out from the order as read.
struct RefundPlan {
  int64_t amount = 0;
  std::vector<int64_t> qty;  // pieces refunded per line, by the line's position
  std::vector<MemberPart> points;
  std::vector<MemberPart> balance;
  int64_t points_part = 0;
  int64_t balance_part = 0;
  int64_t member = 0;  // member of the last member payment (kept on the refund row)
};

namespace {

// The amounts of one member method by member, in payment order.
std::vector<MemberPart> partsOf(const std::vector<Payment>& pays, std::string_view method) {
  std::vector<MemberPart> out;
  for (const Payment& p : pays) {
    if (p.Method != method || p.MemberID < 1) continue;
    auto it = std::find_if(out.begin(), out.end(),
                           [&](const MemberPart& m) { return m.member == p.MemberID; });
    if (it == out.end()) {
      out.push_back(MemberPart{p.MemberID, p.Amount});
    } else {
      it->paid += p.Amount;  // each payment is at most the payable: no overflow
    }
  }
  return out;
}

int64_t paidBy(const std::vector<MemberPart>& parts) {
  int64_t sum = 0;
  for (const MemberPart& p : parts) sum += p.paid;
  return sum;
}

// Earlier refunds take the parts first, in order; this refund takes what follows. No member
// gets back more than it paid.
void shareOut(std::vector<MemberPart>& parts, int64_t earlier, int64_t now) {
  for (MemberPart& p : parts) {
    p.before = std::min(p.paid, earlier);
    earlier -= p.before;
    p.now = std::min(p.paid - p.before, now);
    now -= p.now;
  }
}

std::string leftText(const std::string& name, int64_t left) {
  return name + " 最多还能退 " + std::to_string(left) + " 件";
}

// Works out what a refund gives back from the order as read. Pieces asked for one product are
// added up and shared out over its lines in order, so several lines of one product (one per
// round at a table) are refunded as the pieces they hold.
Result<RefundPlan> planRefund(const Order& o, const std::vector<RefundItem>& items) {
  RefundPlan p;
  p.qty.assign(o.Items.size(), 0);
  int64_t refundable = o.Payable - o.Refunded;
  if (refundable < 1) return Fail(conflict(kMsgNothingLeft));
  if (items.empty()) {
    p.amount = refundable;
    for (size_t i = 0; i < o.Items.size(); ++i) {
      p.qty[i] = std::max<int64_t>(0, o.Items[i].Qty - o.Items[i].RefundedQty);
    }
  } else {
    std::map<std::string, int64_t> asked;
    for (const RefundItem& it : items) {
      int64_t left = 0;
      const Item* named = nullptr;
      for (const Item& line : o.Items) {
        if (line.ProductID != it.ProductID) continue;
        left += line.Qty - line.RefundedQty;
        named = &line;  // the later line names the product, as the till shows it
      }
      if (!named) return Fail(Invalid(std::string(kMsgNotInOrder) + it.ProductID));
      int64_t& sum = asked[it.ProductID];
      if (it.Qty < 1 || __builtin_add_overflow(sum, it.Qty, &sum) || sum > left) {
        return Fail(Invalid(leftText(named->Name, left)));
      }
    }
    for (const auto& [product, want] : asked) {
      int64_t rest = want;
      for (size_t i = 0; i < o.Items.size() && rest > 0; ++i) {
        const Item& line = o.Items[i];
        if (line.ProductID != product) continue;
        int64_t take = std::min(rest, line.Qty - line.RefundedQty);
        if (take <= 0) continue;
        p.qty[i] += take;
        rest -= take;
        int64_t money = 0;
        if (__builtin_mul_overflow(take, line.Price, &money) ||
            __builtin_add_overflow(p.amount, money, &p.amount)) {
          return Fail(Invalid(kMsgRefundAbove));
        }
      }
    }
    if (p.amount < 1) return Fail(Invalid(kMsgRefundZero));
    if (p.amount > refundable) return Fail(Invalid(kMsgRefundAbove));
  }

  // The earlier refunds are worked out from the refunded total in the same order: points,
  // then stored value, then cash.
  p.points = partsOf(o.Payments, "points");
  p.balance = partsOf(o.Payments, "member");
  int64_t points_paid = paidBy(p.points);
  int64_t balance_paid = paidBy(p.balance);
  int64_t earlier_points = std::min(points_paid, o.Refunded);
  int64_t earlier_balance = std::min(balance_paid, o.Refunded - earlier_points);
  p.points_part = std::min(points_paid - earlier_points, p.amount);
  p.balance_part = std::min(balance_paid - earlier_balance, p.amount - p.points_part);
  shareOut(p.points, earlier_points, p.points_part);
  shareOut(p.balance, earlier_balance, p.balance_part);
  for (const Payment& pay : o.Payments) {
    if ((pay.Method == "member" || pay.Method == "points") && pay.MemberID >= 1) {
      p.member = pay.MemberID;
    }
  }
  return p;
}

// Points to give back for a member's points money refunded so far: in proportion to the points
// the order took, so the last refund of the part returns exactly the rest.
int64_t pointsBack(int64_t taken, const MemberPart& part) {
  auto upto = [&](int64_t money) {
    return static_cast<int64_t>(static_cast<__int128>(taken) * money / part.paid);
  };
  return upto(part.before + part.now) - upto(part.before);
}

}  // namespace

Result<Order> Service::RefundWithMode(std::string_view order_no,
                                      const std::vector<RefundItem>& items, std::string_view reason,
                                      std::string_view op, std::string_view mode) {
  // Each pass checks the order as it stands; the guarded update inside the transaction fails
  // when another refund or a void committed since, and the order is looked at again.
  for (;;) {
    auto o = Get(order_no);
    if (!o) return Fail(o.error());
    if (o->Status == kRefunded) return Fail(conflict(kMsgFullyRefunded));
    if (o->Status != kPaid) return Fail(conflict(kMsgRefundNotPaid));
    auto plan = planRefund(*o, items);
    if (!plan) return Fail(plan.error());
    std::string ts = LocalTimestamp(clock_());
    std::string how(mode);
    if (how.empty()) how = shouldRestock() ? kCancelUnmade : kWasteMade;
    auto done = refundTx(*o, *plan, reason, op, how, ts);
    if (!done) return Fail(done.error());
    if (*done) return Get(order_no);
  }
}

Result<bool> Service::refundTx(const Order& o, const RefundPlan& plan, std::string_view reason,
                               std::string_view op, std::string_view mode, std::string_view ts) {
  bool restock = mode == kCancelUnmade;
  bool serve = onServe();
  bool full = plan.amount >= o.Payable - o.Refunded;
  store::Db::Guard guard{
      "UPDATE t_pos_order SET status=?, refund_amount=refund_amount+?, refunded_at=? "
      "WHERE id=? AND status='paid' AND refund_amount=?",
      {full ? kRefunded : kPaid, plan.amount, ts, o.ID, o.Refunded}};
  return db_.InTxGuarded(guard, [&](store::Tx& tx) -> Result<bool> {
    auto lines = linesTx(tx, o);
    if (!lines) return Fail(lines.error());
    if (!*lines) return false;

    std::vector<LossRow> losses;
    int64_t loss_cost = 0;
    for (size_t i = 0; i < o.Items.size(); ++i) {
      int64_t q = plan.qty[i];
      if (q <= 0) continue;
      LossRow l{o.Items[i].ProductID, q, 0, "refund_waste"};
      if (__builtin_mul_overflow(q, o.Items[i].Cost, &l.cost) ||
          __builtin_add_overflow(loss_cost, l.cost, &loss_cost)) {
        return Fail(Invalid(kMsgTooLarge));
      }
      losses.push_back(std::move(l));
    }

    std::string method = plan.points_part >= 1    ? "points"
                         : plan.balance_part >= 1 ? "member"
                                                  : "cash";
    auto ins = tx.Exec(
        "INSERT INTO t_pos_refund(order_id, order_no, amount, reason, operator, created_at, "
        "method, "
        "member_id, shift_id, order_biz_date, refund_mode, loss_cost) "
        "VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
        o.ID, o.OrderNo, plan.amount, reason, op, ts, method, plan.member, o.ShiftID, o.BizDate,
        mode, restock ? 0 : loss_cost);
    if (!ins) return Fail(ins.error());

    if (restock && stock_) {
      auto need = restoreNeed(o.Items, plan.qty, **lines, serve);
      if (!need) return Fail(need.error());
      if (auto st = stock_->RestoreTx(tx, *need); !st) return Fail(st.error());
      for (size_t i = 0; i < o.Items.size(); ++i) {
        if (plan.qty[i] <= 0) continue;
        auto st =
            stock::WriteOrderMoveTx(tx, ParseInt(o.Items[i].ProductID).value_or(0), plan.qty[i],
                                    o.Items[i].Cost, "refund_cancel", o.OrderNo, reason, op, ts);
        if (!st) return Fail(st.error());
      }
    } else if (!restock) {
      for (const LossRow& l : losses) {
        if (auto st = writeLossTx(tx, l, o.OrderNo, reason, op, ts); !st) return Fail(st.error());
      }
    }

    std::string note = "退款 " + o.OrderNo;
    if (plan.points_part >= 1) {
      if (!members_) return Fail(Invalid(kMsgMembersOffPoints));
      for (const MemberPart& part : plan.points) {
        if (part.now <= 0) continue;
        auto taken = members_->PointsUsedTx(tx, part.member, "订单 " + o.OrderNo);
        if (!taken) return Fail(taken.error());
        int64_t back = pointsBack(*taken, part);
        if (auto st = members_->RefundPointsTx(tx, part.member, back, o.ShiftID, note); !st) {
          return Fail(memberErr(st.error()));
        }
      }
    }
    if (plan.balance_part >= 1) {
      if (!members_) return Fail(Invalid(kMsgMembersOffBalance));
      for (const MemberPart& part : plan.balance) {
        if (part.now <= 0) continue;
        if (auto st = members_->RefundTx(tx, part.member, part.now, o.ShiftID, note); !st) {
          return Fail(st.error());
        }
      }
    }

    // What came back is no longer sold: a whole refund takes every line up to its quantity.
    for (size_t i = 0; i < o.Items.size(); ++i) {
      if (plan.qty[i] <= 0) continue;
      auto r = tx.Exec("UPDATE t_pos_order_item SET refunded_qty=refunded_qty+? WHERE id=?",
                       plan.qty[i], (**lines)[i].id);
      if (!r) return Fail(r.error());
    }
    return true;
  });
}

Result<std::vector<LossGroup>> Service::Losses(std::string_view from, std::string_view to) {
  std::string sql =
      "SELECT loss_type, COUNT(*), COALESCE(SUM(qty), 0), COALESCE(SUM(cost_minor), 0) "
      "FROM t_pos_loss WHERE 1=1";
  store::Args args;
  if (!from.empty()) {
    sql += " AND created_at>=?";
    args.emplace_back(std::string(from) + " 00:00:00");
  }
  if (!to.empty()) {
    sql += " AND created_at<=?";
    args.emplace_back(std::string(to) + " 23:59:59");
  }
  sql += " GROUP BY loss_type ORDER BY loss_type";
  auto rows = db_.Query(sql, args);
  if (!rows) return Fail(rows.error());
  std::vector<LossGroup> out;
  for (const store::Row& r : *rows)
    out.push_back(LossGroup{r.Text(0), r.Int(1), r.Int(2), r.Int(3)});
  return out;
}

}  // namespace tillhop::order

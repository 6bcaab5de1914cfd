// Money rules shared by checkout and later payment: round-off, resolving the requested payments
// against the amount due, and settling stored-value and points payments with the member service.
#include <string>

#include "member/member.h"
#include "order/internal.h"
#include "order/order.h"
#include "stock/stock.h"
#include "util/text.h"

namespace tillhop::order {

namespace {

// Matching is exact and case-sensitive; a method missing from this list is refused before any
// settlement.
bool knownMethod(std::string_view m) {
  return m == "cash" || m == "wechat" || m == "alipay" || m == "member" || m == "points";
}

}  // namespace

// Refusals the till can act on get a short text and a conflict or invalid kind; SpendPointsTx and
// ConsumeTx failures both pass through here.
Error memberErr(const Error& e) {
  if (member::IsInactive(e)) return conflict("会员已停用");
  if (member::IsInsufficient(e)) return conflict("会员余额或积分不足");
  if (member::IsNotFound(e)) return Invalid("会员不存在");
  // Anything else the member service refuses is not the cashier's to fix at the till.
  return Error{Kind::Other, e.text};
}

// For 1287 fen, "jiao" drops 7 and "yuan" drops 87. The result is the part to take off, not the
// rounded amount.
int64_t roundOffCents(int64_t net, std::string_view mode) {
  if (mode == "jiao") return net % 10;
  if (mode == "yuan") return net % 100;
  return 0;
}

Result<ResolvedPayments> ResolvePayments(int64_t payable, int64_t tendered,
                                         const std::vector<PaymentInput>& requested) {
  ResolvedPayments out;
  std::vector<PaymentInput> wanted = requested;
  // The default payment goes through the same checks as requested ones, so a payable of 0 fails
  // the amount check below.
  if (wanted.empty()) wanted.push_back(PaymentInput{"cash", payable, 0});
  int64_t sum = 0;
  int64_t cash_part = 0;
  for (const PaymentInput& p : wanted) {
    if (!knownMethod(p.Method)) return Fail(Invalid(std::string(kMsgMethod) + p.Method));
    if ((p.Method == "member" || p.Method == "points") && p.MemberID <= 0) {
      return Fail(Invalid(kMsgNoMember));
    }
    if (p.Amount <= 0) return Fail(Invalid(kMsgPayAmount));
    // Every amount is positive by now, so the sum only grows and checking it also bounds
    // cash_part.
    if (__builtin_add_overflow(sum, p.Amount, &sum)) return Fail(Invalid(kMsgTooLarge));
    if (p.Method == "cash") cash_part += p.Amount;  // never above sum
    out.payments.push_back(Payment{p.Method, p.Amount, p.MemberID});
  }
  // The parts must match the payable exactly; surplus cash belongs in tendered, not in a payment
  // amount.
  if (sum != payable) {
    return Fail(Invalid("支付合计 " + std::to_string(sum) + " 分与应收 " + std::to_string(payable) +
                        " 分不一致"));
  }
  // Change comes from the cash part alone: with 3000 by member, 2000 in cash and 5000 tendered,
  // change is 3000. A tendered 0 becomes 2000 and gives no change.
  if (tendered == 0) tendered = cash_part;
  if (tendered < cash_part) return Fail(Invalid(kMsgCashShort));
  out.cash = tendered;
  out.change = tendered - cash_part;
  return out;
}

// Settles one "member" or "points" payment and returns the points it earned. Steps before a
// failure may already have written, so the caller must roll the transaction back on error.
Result<int64_t> Service::applyMemberTx(store::Tx& tx, const Payment& p, std::string_view order_no,
                                       int64_t shift_id, const MemberRules& rules) {
  if (!members_) return Fail(Invalid(kMsgMembersOff));
  // The refund code hands this same text to PointsUsedTx to find the points an order took, so both
  // must change together.
  std::string note = "订单 " + std::string(order_no);
  if (p.Method == "member") {
    if (auto st = members_->ConsumeTx(tx, p.MemberID, p.Amount, shift_id, note); !st) {
      return Fail(memberErr(st.error()));
    }
    // Only whole yuan earn: 2550 fen at 2 points per yuan and rate 3 gives 25 * 2 * 3 = 150
    // points.
    int64_t earned = 0;
    int64_t base = 0;
    // Points rules far beyond any shop's would wrap the figures round.
    if (__builtin_mul_overflow(p.Amount / 100, rules.earnPerYuan(), &earned) ||
        __builtin_mul_overflow(earned, rules.rate(), &earned)) {
      return Fail(Invalid(kMsgTooLarge));
    }
    if (earned <= 0) earned = p.Amount / 100;
    // AddPointsTx is handed the points times 100, 15000 for 150 points, while the caller gets the
    // plain 150.
    if (__builtin_mul_overflow(earned, int64_t{100}, &base)) return Fail(Invalid(kMsgTooLarge));
    if (auto st = members_->AddPointsTx(tx, p.MemberID, base, rules.ExpireMonths, shift_id); !st) {
      return Fail(st.error());
    }
    if (auto st = members_->AddSpentTx(tx, p.MemberID, p.Amount); !st) return Fail(st.error());
    return earned;
  }
  int64_t points = 0;
  // Multiplying before dividing keeps the fen: 250 fen at 50 points per yuan costs 125 points,
  // where dividing first would give 100.
  if (__builtin_mul_overflow(p.Amount, rules.redeemRate(), &points)) {
    return Fail(Invalid(kMsgTooLarge));
  }
  points /= 100;
  if (auto st = members_->SpendPointsTx(tx, p.MemberID, points, shift_id, note); !st) {
    return Fail(memberErr(st.error()));
  }
  // Money paid with points earns no new points.
  return 0;
}

Result<int64_t> Service::writePaymentsTx(store::Tx& tx, int64_t order_id, std::string_view order_no,
                                         int64_t shift_id, const std::vector<Payment>& payments,
                                         std::string_view at, const MemberRules& rules) {
  int64_t earned = 0;
  for (const Payment& p : payments) {
    if (p.Method == "member" || p.Method == "points") {
      // The member is settled before the payment row is written, so a refused settlement ends the
      // loop with no row for it.
      auto pts = applyMemberTx(tx, p, order_no, shift_id, rules);
      if (!pts) return Fail(pts.error());
      earned += *pts;
    }
    auto r = tx.Exec(
        "INSERT INTO t_pos_payment(order_id, method, amount, created_at, member_id) "
        "VALUES(?, ?, ?, ?, ?)",
        order_id, p.Method, p.Amount, std::string(at), p.MemberID);
    if (!r) return Fail(r.error());
  }
  return earned;
}

// Requires stock_ to be set, as it is used unchecked here.
Result<std::vector<std::string>> Service::takeStockTx(store::Tx& tx, const stock::Pieces& need,
                                                      const stock::Pieces& unit_cost,
                                                      std::string_view order_no,
                                                      std::string_view reason, std::string_view op,
                                                      std::string_view at, bool block) {
  auto shortages = stock_->DeductTx(tx, need, block);
  if (!shortages) return Fail(shortages.error());
  // A shortage comes back as a successful result with a non-empty list, so callers must look at
  // the list as well as the error.
  if (!shortages->empty()) return shortages;
  if (auto st = stock::WriteSaleMovesTx(tx, need, unit_cost, order_no, reason, op, at); !st) {
    return Fail(st.error());
  }
  return shortages;
}

}  // namespace tillhop::order

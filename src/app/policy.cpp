/*
 * Turns the shop's settings and the signed-in staff member into the rules for an order, and a
 * member's tier into a discount and point rate. RulesFor fetches the settings once and passes them
 * to the static RulesFrom, which can also be called with settings that are not the current ones.
 */
#include "app/policy.h"

#include "member/member.h"
#include "setting/setting.h"
#include "staff/staff.h"

namespace tillhop::app {

namespace {

// Nobody signed in may not; a manager always may; a cashier when the shop's switch is on.
bool permitted(const std::optional<Staff>& staff, bool cashier_may) {
  if (!staff) return false;
  return staff->Role == staff::kRoleManager || cashier_may;
}

}  // namespace

order::Rules ShopPolicy::RulesFrom(const setting::ShopConfig& c,
                                   const std::optional<Staff>& staff) {
  // With nobody signed in the four permissions are false and Operator is empty, but the rounding,
  // points and stock rules are still filled in.
  order::Rules r;
  r.CanDiscount = permitted(staff, c.CashierMayDiscount());
  r.CanRefund = permitted(staff, c.CashierMayRefund());
  r.CanChangePrice = permitted(staff, c.CashierMayChangePrice());
  r.CanVoid = permitted(staff, c.CashierMayVoid());
  r.RoundMode = c.RoundMode();
  r.PointsEarn = c.PointsEarn();
  r.PointsRedeem = c.PointsRedeem();
  r.PointsExpireMonths = c.PointsExpireMonths();
  r.StockBlock = c.StockBlock();
  r.Operator = staff ? staff->Name : "";
  return r;
}

order::Rules ShopPolicy::RulesFor(const std::optional<Staff>& staff) const {
  return RulesFrom(*settings_.CurrentOr(), staff);
}

order::Benefit ShopPolicy::MemberBenefit(int64_t member_id) const {
  auto mem = members_.Get(member_id);
  // The default Benefit is returned before the tier is looked up, so TierOf only sees active
  // members.
  if (!mem || !mem->Active) return order::Benefit{};
  member::Tier t = members_.TierOf(*mem);
  return order::Benefit{t.Discount, t.PointRate};
}

}  // namespace tillhop::app

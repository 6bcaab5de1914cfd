/*
 * Answers what a staff member may do and which sales rules apply, from the settings snapshot that
 * CurrentOr hands out. The four permission checks and RulesFor share one decision, permissionIn.
 * RulesFor fills a whole order::Rules from a single snapshot, while the other readers fetch one
 * per call, so two of them called in a row can fall on either side of a settings change.
 */
#include "setting/readers.h"

#include "order/order.h"
#include "util/text.h"

namespace tillhop::setting {

namespace {

constexpr std::string_view kPermDiscount = "perm_discount_cashier";
constexpr std::string_view kPermChangePrice = "perm_change_price_cashier";
constexpr std::string_view kPermRefund = "perm_refund_cashier";
constexpr std::string_view kPermVoid = "perm_void_cashier";

}  // namespace

// As Service::Bool: "" (no row or empty) is false; "true" or "1" is true.
bool Readers::permissionIn(const ShopConfig& c, const std::optional<Staff>& staff,
                           std::string_view key) {
  if (!staff) return false;
  // Tested before the switch, so turning a permission off for cashiers leaves managers unaffected;
  // staff of any other role follow the switch.
  if (staff->Role == "manager") return true;
  return c.Switch(key);
}

bool Readers::permission(const std::optional<Staff>& staff, std::string_view key) const {
  // The temporary shared pointer lives until the full expression ends, so the snapshot stays valid
  // during the check even if a write replaces it meanwhile.
  return permissionIn(*s_.CurrentOr(), staff, key);
}

order::Rules Readers::RulesFor(const std::optional<Staff>& staff) const {
  // A failed read leaves every rule at its default, as each reader alone would.
  auto c = s_.CurrentOr();
  order::Rules r;
  r.CanDiscount = permissionIn(*c, staff, kPermDiscount);
  r.CanRefund = permissionIn(*c, staff, kPermRefund);
  r.CanChangePrice = permissionIn(*c, staff, kPermChangePrice);
  r.CanVoid = permissionIn(*c, staff, kPermVoid);
  r.RoundMode = c->RoundMode();
  r.PointsEarn = c->PointsEarn();
  r.PointsRedeem = c->PointsRedeem();
  r.PointsExpireMonths = c->PointsExpireMonths();
  r.StockBlock = c->StockBlock();
  r.Operator = Operator(staff);
  return r;
}

bool Readers::CanDiscount(const std::optional<Staff>& staff) const {
  return permission(staff, kPermDiscount);
}
bool Readers::CanChangePrice(const std::optional<Staff>& staff) const {
  return permission(staff, kPermChangePrice);
}
bool Readers::CanRefund(const std::optional<Staff>& staff) const {
  return permission(staff, kPermRefund);
}
bool Readers::CanVoid(const std::optional<Staff>& staff) const {
  return permission(staff, kPermVoid);
}

// Returned by value, so the text does not depend on a snapshot this call may be the last to hold.
std::string Readers::RoundMode() const { return s_.CurrentOr()->RoundMode(); }
int64_t Readers::PointsEarn() const { return s_.CurrentOr()->PointsEarn(); }
int64_t Readers::PointsRedeem() const { return s_.CurrentOr()->PointsRedeem(); }
int64_t Readers::PointsExpireMonths() const { return s_.CurrentOr()->PointsExpireMonths(); }
bool Readers::StockBlock() const { return s_.CurrentOr()->StockBlock(); }
bool Readers::DeductOnServe() const { return s_.CurrentOr()->DeductOnServe(); }
int64_t Readers::HoldExpireMinutes() const { return s_.CurrentOr()->HoldExpireMinutes(); }
bool Readers::RestockOnRefund() const { return s_.CurrentOr()->RestockOnRefund(); }

std::string Readers::Operator(const std::optional<Staff>& staff) {
  return staff ? staff->Name : "";
}

}  // namespace tillhop::setting

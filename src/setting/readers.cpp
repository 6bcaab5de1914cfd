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

std::string Readers::valueIn(const Stored& stored, std::string_view key, std::string_view def) {
  auto it = stored.find(std::string(key));
  return it == stored.end() ? std::string(def) : it->second;
}

// As Service::Bool: "" (no row or empty) is false; "true" or "1" is true.
bool Readers::permissionIn(const Stored& stored, const std::optional<Staff>& staff,
                           std::string_view key) {
  if (!staff) return false;
  if (staff->Role == "manager") return true;
  std::string v = valueIn(stored, key, "");
  return v == "true" || v == "1";
}

bool Readers::permission(const std::optional<Staff>& staff, std::string_view key) const {
  if (!staff) return false;
  if (staff->Role == "manager") return true;
  auto on = s_.Bool(key, false);
  return on && *on;
}

int64_t Readers::pointsEarnOf(const std::string& v) {
  auto n = ParseInt(v);
  return n && *n >= 1 ? *n : 1;
}

int64_t Readers::pointsRedeemOf(const std::string& v) {
  auto n = ParseInt(v);
  return n && *n >= 1 ? *n : 100;
}

int64_t Readers::expireMonthsOf(const std::string& v) { return ParseInt(v).value_or(0); }

order::Rules Readers::RulesFor(const std::optional<Staff>& staff) const {
  // A failed read leaves every rule at its default, as each reader alone would.
  Stored stored = s_.All().value_or(Stored{});
  order::Rules r;
  r.CanDiscount = permissionIn(stored, staff, kPermDiscount);
  r.CanRefund = permissionIn(stored, staff, kPermRefund);
  r.CanChangePrice = permissionIn(stored, staff, kPermChangePrice);
  r.CanVoid = permissionIn(stored, staff, kPermVoid);
  r.RoundMode = valueIn(stored, "round_mode", "none");
  r.PointsEarn = pointsEarnOf(valueIn(stored, "points_earn_per_yuan", "1"));
  r.PointsRedeem = pointsRedeemOf(valueIn(stored, "points_per_yuan", "100"));
  r.PointsExpireMonths = expireMonthsOf(valueIn(stored, "points_expire_months", "0"));
  r.StockBlock = valueIn(stored, "stock_block_when_short", "") == "true";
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

std::string Readers::RoundMode() const { return s_.GetOr("round_mode", "none"); }

int64_t Readers::PointsEarn() const { return pointsEarnOf(s_.GetOr("points_earn_per_yuan", "1")); }

int64_t Readers::PointsRedeem() const { return pointsRedeemOf(s_.GetOr("points_per_yuan", "100")); }

int64_t Readers::PointsExpireMonths() const {
  return expireMonthsOf(s_.GetOr("points_expire_months", "0"));
}

bool Readers::StockBlock() const { return s_.GetOr("stock_block_when_short", "") == "true"; }

bool Readers::DeductOnServe() const {
  return s_.GetOr("stock_deduct_timing", "on_order") == "on_serve";
}

int64_t Readers::HoldExpireMinutes() const {
  return order::HoldExpireMinutes(s_.GetOr("hold_expire_minutes", "30"));
}

bool Readers::RestockOnRefund() const { return s_.GetOr("refund_restock", "false") == "true"; }

std::string Readers::Operator(const std::optional<Staff>& staff) {
  return staff ? staff->Name : "";
}

}  // namespace tillhop::setting

#include "setting/readers.h"

#include "util/text.h"

namespace tillhop::setting {

bool Readers::permission(const std::optional<Staff>& staff, std::string_view key) const {
  if (!staff) return false;
  if (staff->Role == "manager") return true;
  auto on = s_.Bool(key, false);
  return on && *on;
}

bool Readers::CanDiscount(const std::optional<Staff>& staff) const {
  return permission(staff, "perm_discount_cashier");
}
bool Readers::CanChangePrice(const std::optional<Staff>& staff) const {
  return permission(staff, "perm_change_price_cashier");
}
bool Readers::CanRefund(const std::optional<Staff>& staff) const {
  return permission(staff, "perm_refund_cashier");
}
bool Readers::CanVoid(const std::optional<Staff>& staff) const {
  return permission(staff, "perm_void_cashier");
}

std::string Readers::RoundMode() const { return s_.GetOr("round_mode", "none"); }

int64_t Readers::PointsEarn() const {
  auto n = ParseInt(s_.GetOr("points_earn_per_yuan", "1"));
  return n && *n >= 1 ? *n : 1;
}

int64_t Readers::PointsRedeem() const {
  auto n = ParseInt(s_.GetOr("points_per_yuan", "100"));
  return n && *n >= 1 ? *n : 100;
}

int64_t Readers::PointsExpireMonths() const {
  return ParseInt(s_.GetOr("points_expire_months", "0")).value_or(0);
}

bool Readers::StockBlock() const { return s_.GetOr("stock_block_when_short", "") == "true"; }

bool Readers::DeductOnServe() const {
  return s_.GetOr("stock_deduct_timing", "on_order") == "on_serve";
}

bool Readers::RestockOnRefund() const { return s_.GetOr("refund_restock", "false") == "true"; }

std::string Readers::Operator(const std::optional<Staff>& staff) {
  return staff ? staff->Name : "";
}

}  // namespace tillhop::setting

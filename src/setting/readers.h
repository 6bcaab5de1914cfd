// Typed readers over the settings, for the sales code. Each answers from the settings' current
// snapshot, so a change applies to the next request without a restart; a value that cannot be
// read falls back to the reader's default and is never reported. As the order routes' policy, all
// the rules of a request come from one snapshot.
#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "order/policy.h"
#include "setting/setting.h"
#include "staff/record.h"

namespace tillhop::setting {

class Readers : public order::Policy {
 public:
  explicit Readers(const Service& settings) : s_(settings) {}

  // Every rule below for a request by `staff`, from one read of the settings.
  order::Rules RulesFor(const std::optional<Staff>& staff) const override;

  // Cashier permissions: false without signed-in staff, true for a manager, otherwise the
  // perm_*_cashier switch ("true" or "1").
  bool CanDiscount(const std::optional<Staff>& staff) const;
  bool CanChangePrice(const std::optional<Staff>& staff) const;
  bool CanRefund(const std::optional<Staff>& staff) const;
  bool CanVoid(const std::optional<Staff>& staff) const;

  // round_mode as stored ("none", "jiao", "yuan"); default "none".
  std::string RoundMode() const;
  // points_earn_per_yuan; not a number or below 1 gives 1.
  int64_t PointsEarn() const;
  // points_per_yuan; not a number or below 1 gives 100.
  int64_t PointsRedeem() const;
  // points_expire_months; not a number gives 0 (never), other values as stored.
  int64_t PointsExpireMonths() const;
  // Refuse sales that tracked stock cannot cover: only stock_block_when_short exactly "true".
  bool StockBlock() const;
  // Stock taken at serving instead of at ordering: stock_deduct_timing exactly "on_serve".
  bool DeductOnServe() const;
  // Refunds put stock back: refund_restock exactly "true".
  bool RestockOnRefund() const;
  // Age in minutes at which held counter orders are cancelled: hold_expire_minutes, empty or not
  // a whole number counting as 30.
  int64_t HoldExpireMinutes() const;

  // The operator name recorded on orders, refunds, voids and audit rows; "" without staff.
  static std::string Operator(const std::optional<Staff>& staff);

 private:
  bool permission(const std::optional<Staff>& staff, std::string_view key) const;
  static bool permissionIn(const ShopConfig& c, const std::optional<Staff>& staff,
                           std::string_view key);

  const Service& s_;
};

}  // namespace tillhop::setting

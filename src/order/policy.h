// The shop's rules the order routes follow: who may discount, change a price, refund or void,
// how totals are rounded, how points are earned and spent, whether short stock blocks a sale.
// The app implements it (app::ShopPolicy) from the settings and the member tiers; the routes
// ask once per request and work from the answer, so one request sees one consistent set of rules.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "staff/record.h"

namespace tillhop::order {

// A member's tier: percent taken off the order and the multiplier of earned points.
struct Benefit {
  int64_t percent = 0;
  int64_t rate = 1;
};

// The rules for one request; the defaults are what a shop with nothing configured gets.
struct Rules {
  bool CanDiscount = false;
  bool CanRefund = false;
  bool CanChangePrice = false;
  bool CanVoid = false;
  std::string RoundMode = "none";  // "none", "jiao", "yuan"
  int64_t PointsEarn = 1;          // points earned per yuan
  int64_t PointsRedeem = 100;      // points that pay one yuan
  int64_t PointsExpireMonths = 0;  // 0 = points never lapse
  bool StockBlock = false;         // refuse sales that tracked stock cannot cover
  std::string Operator;            // the name recorded on the order; "" without staff
};

class Policy {
 public:
  virtual ~Policy() = default;
  // The rules for a request by `staff` (nullopt: nobody signed in), read in one go.
  virtual Rules RulesFor(const std::optional<Staff>& staff) const = 0;
  // A member's tier benefit; none unless the shop runs member tiers.
  virtual Benefit MemberBenefit(int64_t member_id) const { return Benefit{}; }
};

}  // namespace tillhop::order

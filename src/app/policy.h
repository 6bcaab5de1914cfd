// The shop's rules as the order and table routes ask for them (order::Policy): the cashier
// permissions, rounding, points and stock rules from one snapshot of the settings, and a
// member's tier benefit from the member service. One instance serves every route.
#pragma once
#include <cstdint>
#include <optional>

#include "order/policy.h"
#include "setting/config.h"
#include "staff/record.h"

namespace tillhop::member {
class Service;
}
namespace tillhop::setting {
class Service;
}

namespace tillhop::app {

class ShopPolicy : public order::Policy {
 public:
  ShopPolicy(const setting::Service& settings, member::Service& members)
      : settings_(settings), members_(members) {}

  // Every rule for a request by `staff` from one snapshot; an unreadable table gives the
  // defaults.
  order::Rules RulesFor(const std::optional<Staff>& staff) const override;
  // The same rules from a given snapshot.
  static order::Rules RulesFrom(const setting::ShopConfig& c, const std::optional<Staff>& staff);
  // An unknown member, or one whose card is switched off, gets no tier benefit.
  order::Benefit MemberBenefit(int64_t member_id) const override;

 private:
  const setting::Service& settings_;
  member::Service& members_;
};

}  // namespace tillhop::app

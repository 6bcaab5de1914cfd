// The member routes: registration, look-up, list, top-up, switching off, deleting, the journal,
// the list of points lapsing soon and the price quote. No route asks for the manager role; the
// access gate in front of the router admits every signed-in staff member.
#pragma once
#include <functional>
#include <vector>

#include "http/router.h"
#include "member/member.h"

namespace tillhop::member {

class Handler {
 public:
  using BonusRuleSource = std::function<std::vector<BonusRule>()>;

  explicit Handler(Service& svc) : svc_(svc) {}
  // Where the current top-up bonus rules come from (read at each top-up); none: no bonus.
  void SetBonusRuleSource(BonusRuleSource src) { bonus_rules_ = std::move(src); }
  // Adds the routes; the handler must outlive the router.
  void Register(http::Router& router);

 private:
  void topup(http::Request& req, http::Response& res);
  void quote(http::Request& req, http::Response& res);

  Service& svc_;
  BonusRuleSource bonus_rules_;
};

}  // namespace tillhop::member

// The order routes and the per-request callbacks they ask for permissions and rules. Every
// callback may be absent; an absent one gives the value named beside it.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

#include "http/json.h"
#include "http/request.h"
#include "http/router.h"
#include "order/order.h"

namespace tillhop::order {

// A member's tier: percent taken off the order and the multiplier of earned points.
struct Benefit {
  int64_t percent = 0;
  int64_t rate = 1;
};

struct Options {
  using Flag = std::function<bool(const http::Request&)>;
  using Text = std::function<std::string(const http::Request&)>;
  using Number = std::function<int64_t(const http::Request&)>;

  Flag CanDiscount;                                         // false
  Flag CanRefund;                                           // false
  Flag CanChangePrice;                                      // false
  Flag CanVoid;                                             // false
  Text RoundMode;                                           // "none"
  std::function<Benefit(int64_t member_id)> MemberBenefit;  // 0 percent, rate 1
  Number PointsEarn;                                        // 1
  Number PointsRedeem;                                      // 100
  Number PointsExpireMonths;                                // 0
  Flag StockBlock;                                          // false
  Text Operator;                                            // ""

  bool canDiscount(const http::Request& r) const { return CanDiscount && CanDiscount(r); }
  bool canRefund(const http::Request& r) const { return CanRefund && CanRefund(r); }
  bool canChangePrice(const http::Request& r) const { return CanChangePrice && CanChangePrice(r); }
  bool canVoid(const http::Request& r) const { return CanVoid && CanVoid(r); }
  std::string roundMode(const http::Request& r) const {
    return RoundMode ? RoundMode(r) : std::string("none");
  }
  Benefit memberBenefit(int64_t member_id) const {
    return MemberBenefit ? MemberBenefit(member_id) : Benefit{};
  }
  int64_t pointsEarn(const http::Request& r) const { return PointsEarn ? PointsEarn(r) : 1; }
  int64_t pointsRedeem(const http::Request& r) const {
    return PointsRedeem ? PointsRedeem(r) : 100;
  }
  int64_t pointsExpireMonths(const http::Request& r) const {
    return PointsExpireMonths ? PointsExpireMonths(r) : 0;
  }
  bool stockBlock(const http::Request& r) const { return StockBlock && StockBlock(r); }
  std::string operatorName(const http::Request& r) const {
    return Operator ? Operator(r) : std::string();
  }
};

// A cart line as the client sent it; the product id is still text.
struct DecodedLine {
  std::string product_id;
  int64_t qty = 0;
  std::optional<int64_t> price;
  std::vector<Choice> choices;
};
// Reads "payments" / "items" (absent or null = none); false on a wrong type anywhere inside.
bool ReadPayments(http::Fields& f, std::vector<PaymentInput>& out);
bool ReadLines(http::Fields& f, std::vector<DecodedLine>& out);

// The order's JSON form. It never carries "crossDayFrom": only the order list writes that key,
// the later-payment answer does not, although the paid order knows it.
http::Json ToJSON(const Order& o);

// The order as a record: every field of Order under its own name, empty texts and zeros
// written out, no lines or payments as null (the table routes answer with it).
http::Json RecordJSON(const Order& o);

void Register(http::Router& router, Service& svc, Options opts);

}  // namespace tillhop::order

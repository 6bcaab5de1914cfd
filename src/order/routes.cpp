// The order routes: decode, read the rules once, call the service, answer.
#include "order/routes.h"

#include "order/internal.h"
#include "util/clock.h"
#include "util/text.h"

namespace tillhop::order {

using http::Json;

namespace {

// Connects the order endpoints to Service: request JSON is decoded into input structs, and the
// returned orders are turned back into JSON. Decoding goes through http::Fields, whose reads
// return plain values while type errors collect until ok() is asked, so no value may be used
// before that check. Where permissions or shop settings matter, one Rules value taken from Policy
// serves the whole request. Service failures come back as errors in the result and are passed to
// http::kCodeMessage, which ends the handler.
constexpr std::string_view kNoDiscountPerm = "需要店长权限才能打折";
constexpr std::string_view kBadProductID = "商品编号不合法";
constexpr std::string_view kNoRefundPerm = "需要店长权限才能退款";
constexpr std::string_view kNoVoidPerm = "需要店长权限才能作废";

Json paymentJSON(const Payment& p) {
  Json j = Json::object();
  j["method"] = p.Method;
  j["amountMinor"] = p.Amount;
  return j;
}

Json itemJSON(const Item& it) {
  Json j = Json::object();
  j["productId"] = it.ProductID;
  j["name"] = it.Name;
  j["priceMinor"] = it.Price;
  j["qty"] = it.Qty;
  j["servedQty"] = it.ServedQty;
  j["amountMinor"] = it.Amount;
  j["refundedQty"] = it.RefundedQty;
  if (!it.Category.empty()) j["category"] = it.Category;
  if (!it.Components.empty()) j["components"] = componentsJSON(it.Components);
  return j;
}

// Leaves the key out altogether for an empty text, so an order that was never voided has no
// "voidedAt" key rather than an empty one.
void putIfSet(Json& j, const char* key, const std::string& v) {
  if (!v.empty()) j[key] = v;
}

// cross_day_from is the earlier business date to report; an empty text leaves "crossDayFrom" out
// through putIfSet.
Json orderJSON(const Order& o, const std::string& cross_day_from) {
  Json j = Json::object();
  j["orderNo"] = o.OrderNo;
  j["bizDate"] = o.BizDate;
  j["status"] = o.Status;
  j["totalMinor"] = o.Total;
  j["discountMinor"] = o.Discount;
  j["payableMinor"] = o.Payable;
  j["cashMinor"] = o.Cash;
  j["changeMinor"] = o.Change;
  j["printStatus"] = o.PrintStatus;
  j["createdAt"] = o.CreatedAt;
  j["refundAmountMinor"] = o.Refunded;
  putIfSet(j, "refundedAt", o.RefundedAt);
  putIfSet(j, "voidedAt", o.VoidedAt);
  putIfSet(j, "voidReason", o.VoidReason);
  putIfSet(j, "heldAt", o.HeldAt);
  j["memberDiscountMinor"] = o.MemberDiscount;
  j["memberId"] = o.MemberID;
  j["pointsEarned"] = o.PointsEarned;
  j["roundOffMinor"] = o.RoundOff;
  j["operator"] = o.Operator;
  putIfSet(j, "crossDayFrom", cross_day_from);
  putIfSet(j, "tableName", o.TableName);
  Json pays = Json::array();
  for (const Payment& p : o.Payments) pays.push_back(paymentJSON(p));
  j["payments"] = std::move(pays);
  // An order without lines answers "items": null, while one without payments still answers
  // "payments": []. Clients see the difference, so keep the two forms apart.
  if (o.Items.empty()) {
    j["items"] = nullptr;
  } else {
    Json items = Json::array();
    for (const Item& it : o.Items) items.push_back(itemJSON(it));
    j["items"] = std::move(items);
  }
  return j;
}

}  // namespace

// On false, out may already hold the entries read before the bad one, so the caller has to drop
// it, as the handlers here do by answering 400.
bool ReadPayments(http::Fields& f, std::vector<PaymentInput>& out) {
  const Json* arr = f.Array("payments");
  // A null pointer covers both a missing array and one of the wrong type; ok() tells them apart.
  // It also reports errors from earlier reads on the same f.
  if (!arr) return f.ok();
  for (const Json& p : *arr) {
    if (!p.is_object()) return false;
    http::Fields pf(p);
    PaymentInput in{pf.Str("method"), pf.Int("amountMinor"), pf.Int("memberId")};
    if (!pf.ok()) return false;
    out.push_back(std::move(in));
  }
  return true;
}

// The product id is kept as text here, so an id that is not a number is not a decoding error:
// createOrder parses it later and answers with its own message.
bool ReadLines(http::Fields& f, std::vector<DecodedLine>& out) {
  const Json* arr = f.Array("items");
  if (!arr) return f.ok();
  for (const Json& l : *arr) {
    if (!l.is_object()) return false;
    http::Fields lf(l);
    DecodedLine line;
    line.product_id = lf.Str("productId");
    line.qty = lf.Int("qty");
    // Stays empty when the client sent no price. A price of 0 is therefore still a sent price, and
    // createOrder asks for the price permission on it.
    line.price = lf.OptInt("priceMinor");
    if (const Json* choices = lf.Array("choices")) {
      for (const Json& c : *choices) {
        if (!c.is_object()) return false;
        http::Fields cf(c);
        line.choices.push_back(Choice{cf.Int("groupId"), cf.Int("componentId")});
        if (!cf.ok()) return false;
      }
    }
    // Checked after the choices are read, so that a "choices" value of the wrong type fails the
    // line instead of passing as no choices.
    if (!lf.ok()) return false;
    out.push_back(std::move(line));
  }
  return true;
}

namespace {

void createOrder(Service& svc, const Policy& policy, http::Request& req, http::Response& res) {
  auto body = http::ReadJSON(req);
  if (!body) return http::kCodeMessage(res, body.error());
  http::Fields f(*body);
  CreateInput in;
  in.IdempotencyKey = f.Str("idempotencyKey");
  in.Cash = f.Int("cashMinor");
  in.Discount = f.Int("discountMinor");
  in.Hold = f.Bool("hold");
  in.MemberID = f.Int("memberId");
  std::vector<DecodedLine> lines;
  // The order of the tests matters: the plain fields are checked first, then each reader checks
  // its own array, and the first failure stops the rest.
  if (!f.ok() || !ReadPayments(f, in.Payments) || !ReadLines(f, lines)) {
    return http::kCodeMessage(res, 400, http::kBadJSON);
  }

  const Rules rules = policy.RulesFor(req.staff);
  if (in.Discount > 0 && !rules.CanDiscount) {
    return http::kCodeMessage(res, 403, kNoDiscountPerm);
  }
  // The mere presence of a price needs the permission; it is not compared with the catalog, so
  // sending the current price is refused too.
  for (const DecodedLine& l : lines) {
    if (l.price && !rules.CanChangePrice) {
      return http::kCodeMessage(res, 403, kMsgNoPricePerm);
    }
  }

  in.RoundMode = rules.RoundMode;
  // Member ids below 1 mean no member; percent and rate then keep the defaults of CreateInput.
  if (in.MemberID >= 1) {
    Benefit b = policy.MemberBenefit(in.MemberID);
    in.MemberPercent = b.percent;
    in.MemberRate = b.rate;
  }
  in.PointsEarn = rules.PointsEarn;
  in.PointsRedeem = rules.PointsRedeem;
  in.PointsExpireMonths = rules.PointsExpireMonths;
  in.StockBlock = rules.StockBlock;
  in.MayChangePrice = rules.CanChangePrice;
  in.Operator = rules.Operator;

  // Runs after the permission checks, so a request with both a forbidden discount and a bad
  // product id gets 403, not 400. The choices are moved out, so lines must not be used for them
  // afterwards.
  for (DecodedLine& l : lines) {
    std::optional<int64_t> id = ParseInt(l.product_id);
    if (!id) return http::kCodeMessage(res, 400, kBadProductID);
    in.Items.push_back(ItemInput{std::move(l.choices), *id, l.qty, l.price});
  }

  auto r = svc.CreateWithStatus(in);
  if (!r) return http::kCodeMessage(res, r.error());
  // 201 only when the service reports that this call created the order; otherwise the order is
  // answered with 200.
  http::writeJSON(res, r->created ? 201 : 200, ToJSON(r->order));
}

void listOrders(Service& svc, http::Request& req, http::Response& res) {
  // A missing or unreadable limit becomes 0 instead of an error, and List decides what 0 means.
  int64_t limit = ParseInt(req.Query("limit")).value_or(0);
  auto orders = svc.List(limit);
  // Rewrapped as Kind::Other: the text is kept, but the original kind no longer influences the
  // answer.
  if (!orders) return http::kCodeMessage(res, Error{Kind::Other, orders.error().text});
  // A held order left from an earlier business date is flagged against the wall clock.
  std::string today = BizDate(SystemClock()());
  Json out = Json::array();
  for (const Order& o : *orders) {
    // Only held orders are flagged. One held since yesterday gets yesterday's date as
    // "crossDayFrom"; a paid order of the same day gets no such key.
    bool cross = o.Status == kHeld && !o.BizDate.empty() && o.BizDate != today;
    out.push_back(orderJSON(o, cross ? o.BizDate : std::string()));
  }
  http::writeJSON(res, 200, out);
}

void payOrder(Service& svc, const Policy& policy, http::Request& req, http::Response& res) {
  std::vector<PaymentInput> payments;
  int64_t cash = 0;
  // The body is optional: without one, the service is called with no payments and cash 0.
  if (!req.body.empty()) {
    auto body = http::ReadJSON(req);
    if (!body) return http::kCodeMessage(res, body.error());
    http::Fields f(*body);
    cash = f.Int("cashMinor");
    if (!f.ok() || !ReadPayments(f, payments)) {
      return http::kCodeMessage(res, 400, http::kBadJSON);
    }
  }
  const Rules shop = policy.RulesFor(req.staff);
  MemberRules rules;
  rules.RedeemPerYuan = shop.PointsRedeem;
  rules.EarnPerYuan = shop.PointsEarn;
  rules.ExpireMonths = shop.PointsExpireMonths;
  // The earning rate comes from the member on the first payment entry, so the order of the entries
  // matters. Without a member there, Rate keeps its default.
  if (!payments.empty() && payments.front().MemberID >= 1) {
    rules.Rate = policy.MemberBenefit(payments.front().MemberID).rate;
  }
  auto o = svc.PayWith(req.Param("orderNo"), payments, cash, rules);
  if (!o) return http::kCodeMessage(res, o.error());
  http::writeJSON(res, 200, ToJSON(*o));
}

// An optional body: empty is an empty object; anything else must be a JSON object.
Result<Json> optionalBody(const http::Request& req) {
  if (req.body.empty()) return Json::object();
  return http::ReadJSON(req);
}

void refundOrder(Service& svc, const Policy& policy, http::Request& req, http::Response& res) {
  const Rules rules = policy.RulesFor(req.staff);
  // Checked before the body is read, so staff without the permission get 403 even for malformed
  // JSON. createOrder decodes first and answers 400 in that case.
  if (!rules.CanRefund) return http::kCodeMessage(res, 403, kNoRefundPerm);
  auto body = optionalBody(req);
  if (!body) return http::kCodeMessage(res, body.error());
  http::Fields f(*body);
  std::string reason = f.Str("reason");
  std::string mode = f.Str("mode");
  std::vector<RefundItem> items;
  if (const Json* arr = f.Array("items")) {
    for (const Json& it : *arr) {
      if (!it.is_object()) return http::kCodeMessage(res, 400, http::kBadJSON);
      http::Fields itf(it);
      RefundItem ri{itf.Str("productId"), itf.Int("qty")};
      // Each entry has its own Fields, so its errors do not show in f.ok() and must be checked
      // here.
      if (!itf.ok()) return http::kCodeMessage(res, 400, http::kBadJSON);
      items.push_back(std::move(ri));
    }
  }
  // Must come after the read of "items": a value of the wrong type there yields no array, and
  // without this check would reach the service as an empty list.
  if (!f.ok()) return http::kCodeMessage(res, 400, http::kBadJSON);
  auto o = svc.RefundWithMode(req.Param("orderNo"), items, reason, rules.Operator, mode);
  if (!o) return http::kCodeMessage(res, o.error());
  http::writeJSON(res, 200, ToJSON(*o));
}

void voidOrder(Service& svc, const Policy& policy, http::Request& req, http::Response& res) {
  const Rules rules = policy.RulesFor(req.staff);
  if (!rules.CanVoid) return http::kCodeMessage(res, 403, kNoVoidPerm);
  auto body = optionalBody(req);
  if (!body) return http::kCodeMessage(res, body.error());
  http::Fields f(*body);
  std::string reason = f.Str("reason");
  if (!f.ok()) return http::kCodeMessage(res, 400, http::kBadJSON);
  // The operator comes from the rules for the signed-in staff, not from the body; Void stores it
  // on the order, the refund row and the audit entry. An order that is not paid, or already has
  // refunds, comes back as a conflict.
  auto o = svc.Void(req.Param("orderNo"), reason, rules.Operator);
  if (!o) return http::kCodeMessage(res, o.error());
  http::writeJSON(res, 200, ToJSON(*o));
}

void listLosses(Service& svc, http::Request& req, http::Response& res) {
  auto groups = svc.Losses(req.Query("from"), req.Query("to"));
  if (!groups) return http::kCodeMessage(res, Error{Kind::Other, groups.error().text});
  Json arr = Json::array();
  for (const LossGroup& g : *groups) {
    Json j = Json::object();
    j["costMinor"] = g.Cost;
    j["count"] = g.Count;
    j["lossType"] = g.LossType;
    j["qty"] = g.Qty;
    arr.push_back(std::move(j));
  }
  Json out = Json::object();
  // The groups are wrapped in an object, unlike the order list, which is a bare array. No losses
  // gives {"groups": []}.
  out["groups"] = std::move(arr);
  http::writeJSON(res, 200, out);
}

}  // namespace

Json ToJSON(const Order& o) { return orderJSON(o, ""); }

// The handlers capture svc and policy by reference, so svc, like policy, must live as long as the
// router can call them.
void Register(http::Router& router, Service& svc, const Policy& policy) {
  router.Handle("POST /pos/v1/orders", [&svc, &policy](http::Request& req, http::Response& res) {
    createOrder(svc, policy, req, res);
  });
  router.Handle("GET /pos/v1/orders",
                [&svc](http::Request& req, http::Response& res) { listOrders(svc, req, res); });
  router.Handle("GET /pos/v1/orders/{orderNo}", [&svc](http::Request& req, http::Response& res) {
    auto o = svc.Get(req.Param("orderNo"));
    if (!o) return http::kCodeMessage(res, o.error());
    http::writeJSON(res, 200, ToJSON(*o));
  });
  router.Handle("POST /pos/v1/orders/{orderNo}/pay",
                [&svc, &policy](http::Request& req, http::Response& res) {
                  payOrder(svc, policy, req, res);
                });
  // Reads neither body nor rules: the order number in the path is the whole input.
  router.Handle("POST /pos/v1/orders/{orderNo}/serve",
                [&svc](http::Request& req, http::Response& res) {
                  auto o = svc.Serve(req.Param("orderNo"));
                  if (!o) return http::kCodeMessage(res, o.error());
                  http::writeJSON(res, 200, ToJSON(*o));
                });
  router.Handle("POST /pos/v1/orders/{orderNo}/refund",
                [&svc, &policy](http::Request& req, http::Response& res) {
                  refundOrder(svc, policy, req, res);
                });
  router.Handle("POST /pos/v1/orders/{orderNo}/void",
                [&svc, &policy](http::Request& req, http::Response& res) {
                  voidOrder(svc, policy, req, res);
                });
  router.Handle("GET /pos/v1/loss",
                [&svc](http::Request& req, http::Response& res) { listLosses(svc, req, res); });
  router.Handle("POST /pos/v1/orders/{orderNo}/reprint",
                [&svc](http::Request& req, http::Response& res) {
                  auto o = svc.Reprint(req.Param("orderNo"));
                  if (!o) return http::kCodeMessage(res, o.error());
                  // 202 instead of 200: the reprint is accepted, which does not promise that paper
                  // has come out. The body carries "printStatus" as the service returned it.
                  http::writeJSON(res, 202, ToJSON(*o));
                });
}

}  // namespace tillhop::order

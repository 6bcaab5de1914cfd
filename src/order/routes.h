// The order routes. The shop's rules come from one Policy, asked once per request.
#pragma once
#include "http/json.h"
#include "http/router.h"
#include "order/order.h"
#include "order/policy.h"

namespace tillhop::order {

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

// `policy` must outlive the router.
void Register(http::Router& router, Service& svc, const Policy& policy);

}  // namespace tillhop::order

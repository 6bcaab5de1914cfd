// The order routes. The shop's rules come from one Policy, asked once per request.
#pragma once
#include "http/json.h"
#include "http/router.h"
#include "order/order.h"
#include "order/policy.h"

namespace tillhop::order {

// The order's JSON form. It never carries "crossDayFrom": only the order list writes that key,
// the later-payment answer does not, although the paid order knows it.
http::Json ToJSON(const Order& o);

// `policy` must outlive the router.
void Register(http::Router& router, Service& svc, const Policy& policy);

}  // namespace tillhop::order

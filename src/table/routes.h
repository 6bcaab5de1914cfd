// The dine-in table routes. Error answers are {"message"} only; an error of the order service
// reached through them answers 500 with the order's own message.
#pragma once
#include <cstdint>
#include <string_view>

#include "http/json.h"
#include "http/request.h"
#include "http/router.h"
#include "order/order.h"
#include "order/policy.h"
#include "table/table.h"

namespace tillhop::table {

// Product id of a table line: decimal digits only; anything else (signs, letters, more than an
// int64 holds) is 0, which no product has.
int64_t LineProductID(std::string_view text);

struct Deps {
  Service& tables;
  order::Service& orders;
  http::Gate manager;  // table creation and deletion
  // The shop's rules; tables ask only whose price changes are allowed.
  const order::Policy& policy;
};

void Register(http::Router& router, Deps deps);

}  // namespace tillhop::table

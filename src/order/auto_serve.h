// Serving on printing: a shop that takes stock at serving may count the kitchen's printed ticket
// as the dish leaving the kitchen, so the order is served as soon as its tickets are queued.
#pragma once
#include "order/order.h"

namespace tillhop {
class Logger;
}

namespace tillhop::order {

struct AutoServeRule {
  bool deduct_on_serve = false;  // stock is taken at serving
  bool serve_on_print = false;   // serving follows the kitchen's printing
};

// Serves the order when both parts of the rule hold. It runs after the sale's commit: a
// failure is logged, and the sale stands.
void AutoServe(Service& orders, const Order& o, const AutoServeRule& rule, Logger& log);

}  // namespace tillhop::order

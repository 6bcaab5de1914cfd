/*
 * Passes the order number to Service::Serve when both flags are set; an error ends as a logged
 * warning.
 */
#include "order/auto_serve.h"

#include "util/log.h"

namespace tillhop::order {

void AutoServe(Service& orders, const Order& o, const AutoServeRule& rule, Logger& log) {
  if (!rule.deduct_on_serve || !rule.serve_on_print) return;
  if (auto served = orders.Serve(o.OrderNo); !served) {
    log.Warn("自动出餐失败", {{"order", o.OrderNo}, {"err", served.error().text}});
  }
}

}  // namespace tillhop::order

/*
 * Writes an order's receipt state as the enum's number and passes on a failed statement's error.
 */
#include "order/print_state.h"

namespace tillhop::order {

Status SetPrintState(store::Conn& c, int64_t order_id, PrintState s) {
  auto r =
      c.Exec("UPDATE t_pos_order SET print_status = ? WHERE id = ?", static_cast<int>(s), order_id);
  if (!r) return Fail(r.error());
  return {};
}

}  // namespace tillhop::order

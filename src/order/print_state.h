// An order's receipt state (t_pos_order.print_status). The order module owns the column; the
// print queue moves it as the order's receipt job is queued, printed or given up.
#pragma once
#include <cstdint>

#include "store/db.h"
#include "util/error.h"

namespace tillhop::order {

enum class PrintState : int {
  None = 0,     // no receipt asked for
  Queued = 1,   // a receipt job waits in the queue
  Printed = 2,  // the receipt was delivered
  GivenUp = 3,  // every delivery failed; the receipt waits for a reprint
};

// Sets the state of one order; an unknown id changes nothing and is no error.
Status SetPrintState(store::Conn& c, int64_t order_id, PrintState s);

}  // namespace tillhop::order

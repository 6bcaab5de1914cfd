#include "shift/shift.h"

namespace tillhop::shift {

Result<std::optional<int64_t>> Service::OpenShiftIDTx(store::Tx& tx) {
  auto id =
      tx.QueryRow("SELECT id FROM t_pos_shift WHERE status = 'open' ORDER BY id DESC LIMIT 1");
  if (!id) return Fail(id.error());
  if (!*id) return std::optional<int64_t>{};
  return std::optional<int64_t>{(*id)->Int(0)};
}

}  // namespace tillhop::shift

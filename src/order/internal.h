// Helpers shared by the order service's source files; not part of the module's face.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "order/order.h"
#include "store/db.h"
#include "util/error.h"

namespace tillhop::order {

// "订单状态冲突: <detail>".
Error conflict(std::string_view detail);
// A member error in the order's kinds: disabled and not enough balance or points are conflicts,
// an unknown member is invalid, anything else is answered 500 with its text.
Error memberErr(const Error& e);

// A line's bundle contents as a JSON array: the stored form and the answers' form alike.
nlohmann::ordered_json componentsJSON(const std::vector<ItemComponent>& components);
// The stored form of a line's bundle contents: a JSON array, or "" when there are none.
std::string componentsText(const std::vector<ItemComponent>& components);
// The stored text back; text that does not parse gives no components.
std::vector<ItemComponent> parseComponents(std::string_view text);

// Runs fn(Tx&) in a transaction of its own after the caller's step (if any), as Db::InTx does:
// committed when both succeed, rolled back otherwise.
template <class F>
std::invoke_result_t<F&, store::Tx&> inTxWith(store::Db& db, const Service::TxStep& step, F&& fn) {
  return db.InTx([&](store::Tx& tx) -> std::invoke_result_t<F&, store::Tx&> {
    if (step) {
      if (auto st = step(tx); !st) return std::unexpected(st.error());
    }
    return fn(tx);
  });
}

// Id of the open shift (the newest one with status "open"); nullopt when none or unreadable.
std::optional<int64_t> openShiftIdTx(store::Tx& tx);

// "L<biz date>-<n>" with n zero-padded to four digits.
std::string orderNumber(std::string_view biz_date, int64_t n);

// Adds qty pieces of a line to a stock need: its bundle components (qty × pieces per bundle),
// or its own product. False when the pieces do not fit in 64 bits.
bool addLinePieces(std::map<int64_t, int64_t>& need, const Item& line, int64_t qty);

// A line's row id and served pieces as a transaction sees them.
struct LineState {
  int64_t id = 0;
  int64_t served = 0;
};
// The order's lines in row order, matched to o.Items by position; nullopt when they do not
// match (the order changed since it was read).
Result<std::optional<std::vector<LineState>>> linesTx(store::Tx& tx, const Order& o);

// Pieces a refund or void puts back for qty[i] pieces of each line: with stock taken at serving
// time only what was served, of the line's own product; otherwise the pieces taken at the sale
// (bundle components spread out).
Result<std::map<int64_t, int64_t>> restoreNeed(const std::vector<Item>& lines,
                                               const std::vector<int64_t>& qty,
                                               const std::vector<LineState>& state, bool on_serve);

struct LossRow {
  std::string product_id;
  int64_t qty = 0;
  int64_t cost = 0;       // qty × unit cost
  std::string_view type;  // "refund_waste", "void_waste"
};
Status writeLossTx(store::Tx& tx, const LossRow& l, std::string_view order_no,
                   std::string_view reason, std::string_view op, std::string_view at);

}  // namespace tillhop::order

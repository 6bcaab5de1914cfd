// Operations that exist for dine-in tables: adding dishes to a held order, merging two held
// orders, and seating an order at another table. Each re-reads inside its transaction what it
// decided on outside it, so two requests racing on one order cannot both act on what they read.
#include <map>
#include <string>

#include "audit/audit.h"
#include "catalog/catalog.h"
#include "order/internal.h"
#include "order/order.h"
#include "stock/stock.h"
#include "util/text.h"

namespace tillhop::order {

namespace {

constexpr std::string_view kMergeReason = "并台并入 ";
constexpr std::string_view kMergeDetail = "并入 ";
// A merge whose emptied order gains lines while it is priced is priced again, a few times.
constexpr int kMergeTries = 3;

std::string notAddable(std::string_view status) {
  return "只有挂单可以加菜（当前 " + std::string(status) + "）";
}

Error notMergeable() { return conflict("只有两张挂单可以并台"); }

struct OrderState {
  std::string status;
  int64_t round_off = 0;
  int64_t discount = 0;
  int64_t member_discount = 0;
};

Result<OrderState> stateTx(store::Tx& tx, int64_t id) {
  auto row = tx.QueryRow(
      "SELECT status, round_off, discount_amount, member_discount FROM t_pos_order WHERE id=?", id);
  if (!row) return Fail(row.error());
  if (!*row) return Fail(Kind::NotFound, std::string(kErrNotFound));
  const store::Row& r = **row;
  return OrderState{r.Text(0), r.Int(1), r.Int(2), r.Int(3)};
}

// True when the order's lines inside the transaction are still those read before it (no line
// added, none served since).
Result<bool> sameLinesTx(store::Tx& tx, int64_t order_id, const std::vector<Item>& read) {
  auto rows = tx.Query(
      "SELECT product_id, qty, price, served_qty FROM t_pos_order_item WHERE order_id=? "
      "ORDER BY id",
      order_id);
  if (!rows) return Fail(rows.error());
  if (rows->size() != read.size()) return false;
  for (size_t i = 0; i < read.size(); ++i) {
    const store::Row& r = (*rows)[i];
    const Item& it = read[i];
    if (r.Text(0) != it.ProductID || r.Int(1) != it.Qty || r.Int(2) != it.Price ||
        r.Int(3) != it.ServedQty) {
      return false;
    }
  }
  return true;
}

}  // namespace

Result<std::vector<Item>> Service::priceAdded(const std::vector<ItemInput>& lines) {
  std::vector<Item> out;
  out.reserve(lines.size());
  for (const ItemInput& req : lines) {
    if (req.Qty < 1) return Fail(Invalid(kMsgQty));
    auto p = products_.Get(req.ProductID);
    if (!p || !p->Active) return Fail(Invalid(kMsgNoProduct));
    // A price below one fen is refused here as at checkout.
    if (req.Price && *req.Price < 1) return Fail(Invalid(kMsgOverrideLow));
    Item line;
    line.ProductID = std::to_string(p->ID);
    line.Name = p->Name;
    line.Price = req.Price.value_or(p->Price);
    line.OriginalPrice = line.Price;
    line.Qty = req.Qty;
    if (__builtin_mul_overflow(line.Price, line.Qty, &line.Amount)) {
      return Fail(Invalid(kMsgTooLarge));
    }
    line.Cost = p->Cost;
    // A set meal added with its choices holds the parts chosen, as at the counter; without
    // choices it stays a plain line.
    if (p->Kind == "bundle" && !req.Choices.empty()) {
      auto parts = componentsOf(*p, req.Choices);
      if (!parts) return Fail(parts.error());
      line.Components = std::move(*parts);
    }
    out.push_back(std::move(line));
  }
  return out;
}

// Inserts the lines and sets the order's total, round-off and payable from every line it now
// has. Stock is the caller's business.
Status Service::addLinesTx(store::Tx& tx, int64_t order_id, const std::vector<Item>& lines) {
  for (const Item& line : lines) {
    auto r = tx.Exec(
        "INSERT INTO t_pos_order_item(order_id, product_id, name, price, qty, amount, "
        "original_price, price_overridden, components, cost_minor, served_qty) "
        "VALUES(?, ?, ?, ?, ?, ?, ?, 0, ?, ?, ?)",
        order_id, line.ProductID, line.Name, line.Price, line.Qty, line.Amount, line.OriginalPrice,
        componentsText(line.Components), line.Cost, line.ServedQty);
    if (!r) return Fail(r.error());
  }
  auto state = stateTx(tx, order_id);
  if (!state) return Fail(state.error());
  // SUM fails on an integer overflow instead of wrapping round.
  auto total = tx.QueryInt("SELECT SUM(amount) FROM t_pos_order_item WHERE order_id=?", order_id);
  if (!total) return Fail(Invalid(kMsgTooLarge));
  int64_t net = *total - state->discount - state->member_discount;
  int64_t round_off = state->round_off > 0 ? net % 10 : 0;
  auto up =
      tx.Exec("UPDATE t_pos_order SET total_amount=?, payable_amount=?, round_off=? WHERE id=?",
              *total, net - round_off, round_off, order_id);
  if (!up) return Fail(up.error());
  return {};
}

Result<Order> Service::AddItems(std::string_view order_no, const std::vector<ItemInput>& lines,
                                const TxStep& step) {
  auto o = Get(order_no);
  if (!o) return Fail(o.error());
  if (o->Status != kHeld) return Fail(conflict(notAddable(o->Status)));
  auto added = priceAdded(lines);
  if (!added) return Fail(added.error());
  std::string ts = LocalTimestamp(clock_());
  bool stock_now = stock_ && !onServe();

  auto added_ok = inTxWith(db_, step, [&](store::Tx& tx) -> Status {
    auto state = stateTx(tx, o->ID);
    if (!state) return Fail(state.error());
    if (state->status != kHeld) return Fail(conflict(notAddable(state->status)));
    if (auto st = addLinesTx(tx, o->ID, *added); !st) return Fail(st.error());
    if (!stock_now) return {};
    // Added dishes take their stock as the first ones did; a short stock never refuses a dish
    // already being cooked.
    std::map<int64_t, int64_t> need;
    std::map<int64_t, int64_t> unit_cost;
    for (const Item& line : *added) {
      if (!addLinePieces(need, line, line.Qty)) return Fail(Invalid(kMsgTooLarge));
      if (line.Components.empty())
        unit_cost.emplace(ParseInt(line.ProductID).value_or(0), line.Cost);
    }
    auto shortages = takeStockTx(tx, need, unit_cost, order_no, "", "", ts, false);
    if (!shortages) return Fail(shortages.error());
    return {};
  });
  if (!added_ok) return Fail(added_ok.error());
  return Get(order_no);
}

Result<Order> Service::MergeInto(std::string_view from, std::string_view into, const TxStep& step) {
  for (int attempt = 1;; ++attempt) {
    auto src = Get(from);
    if (!src) return Fail(src.error());
    auto dst = Get(into);
    if (!dst) return Fail(dst.error());
    if (src->Status != kHeld || dst->Status != kHeld) return Fail(notMergeable());
    if (src->OrderNo == dst->OrderNo) return Fail(Invalid("不能并到自己"));

    std::vector<ItemInput> inputs;
    std::vector<int64_t> served;
    inputs.reserve(src->Items.size());
    for (const Item& it : src->Items) {
      inputs.push_back(ItemInput{{}, ParseInt(it.ProductID).value_or(0), it.Qty, it.Price});
      served.push_back(it.ServedQty);
    }
    auto moved = priceAdded(inputs);
    if (!moved) return Fail(moved.error());
    // Dishes already served stay served: serving the filled order must not take their stock
    // a second time. A set meal keeps the parts its guest chose.
    for (size_t i = 0; i < moved->size(); ++i) {
      (*moved)[i].ServedQty = served[i];
      (*moved)[i].Components = src->Items[i].Components;
    }

    // Dishes added to (or served from) the emptied order since it was read must move as they
    // now stand: the transaction is rolled back and they are priced again.
    bool lines_moved = false;
    auto merged = inTxWith(db_, step, [&](store::Tx& tx) -> Status {
      auto src_state = stateTx(tx, src->ID);
      if (!src_state) return Fail(src_state.error());
      auto dst_state = stateTx(tx, dst->ID);
      if (!dst_state) return Fail(dst_state.error());
      if (src_state->status != kHeld || dst_state->status != kHeld) return Fail(notMergeable());
      auto same = sameLinesTx(tx, src->ID, src->Items);
      if (!same) return Fail(same.error());
      if (!*same) {
        lines_moved = true;
        return Fail(notMergeable());
      }

      if (auto st = addLinesTx(tx, dst->ID, *moved); !st) return Fail(st.error());
      auto up = tx.Exec(
          "UPDATE t_pos_order SET status='void', void_reason=?, "
          "voided_at=datetime('now','localtime') "
          "WHERE id=? AND status='held'",
          std::string(kMergeReason) + dst->OrderNo, src->ID);
      if (!up) return Fail(up.error());
      if (up->changes != 1) return Fail(notMergeable());
      // The audit row is a record of the merge, not a condition of it.
      (void)audit::WriteTx(tx, audit::Entry{"table_merge", src->OrderNo, "",
                                            std::string(kMergeDetail) + dst->OrderNo, "", ""});
      return {};
    });
    if (!merged) {
      if (lines_moved && attempt < kMergeTries) continue;
      return Fail(merged.error());
    }
    return Get(into);
  }
}

Status Service::TransferTableTx(store::Tx& tx, std::string_view order_no,
                                std::string_view table_name) {
  auto row = tx.QueryRow("SELECT id FROM t_pos_order WHERE order_no=?", std::string(order_no));
  if (!row) return Fail(row.error());
  if (!*row) return Fail(Kind::NotFound, std::string(kErrNotFound));
  auto r = tx.Exec("UPDATE t_pos_order SET table_name=? WHERE id=?", std::string(table_name),
                   (**row).Int(0));
  if (!r) return Fail(r.error());
  return {};
}

}  // namespace tillhop::order

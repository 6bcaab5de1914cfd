// Ringing up a sale: pricing the cart from the catalogue, discounts and round-off, payments, and
// one transaction for the shift link, the number, the rows and the stock.
#include <map>
#include <set>
#include <string>

#include "audit/audit.h"
#include "catalog/catalog.h"
#include "order/internal.h"
#include "order/order.h"
#include "order/print_state.h"
#include "shift/shift.h"
#include "stock/stock.h"
#include "util/money.h"

namespace tillhop::order {

namespace {

// The separator goes in only once out holds text, so none leads: "a" and "b" give "a、b", and an
// empty list gives "".
std::string joinShortages(const std::vector<std::string>& texts) {
  std::string out;
  for (const std::string& t : texts) {
    if (!out.empty()) out += "、";
    out += t;
  }
  return out;
}

// The components a bundle line takes: fixed ones always; of each choice group the chosen one,
// or the group's first when nothing was chosen.
std::vector<catalog::BundleItem> chooseComponents(const std::vector<catalog::BundleItem>& bundle,
                                                  const std::vector<Choice>& choices) {
  // One entry per group: a later choice for the same group replaces the earlier one.
  std::map<int64_t, int64_t> chosen;
  for (const Choice& c : choices) chosen[c.GroupID] = c.ComponentID;
  std::set<int64_t> taken_groups;
  std::vector<catalog::BundleItem> out;
  for (const catalog::BundleItem& b : bundle) {
    if (b.GroupID > 0) {
      if (taken_groups.count(b.GroupID)) continue;
      auto want = chosen.find(b.GroupID);
      // With group 1 offering 7 then 8, choosing 8 passes over 7 here and takes 8; with no choice
      // 7 is taken, and the check above then drops 8.
      if (want != chosen.end() && want->second != b.ComponentID) continue;
      taken_groups.insert(b.GroupID);
    }
    out.push_back(b);
  }
  return out;
}

}  // namespace

// Copies each component's name and category into the line. Qty stays the count for one bundle;
// addLinePieces multiplies it by the bundles sold. One failed look-up refuses the whole line.
Result<std::vector<ItemComponent>> Service::componentsOf(const catalog::Product& p,
                                                         const std::vector<Choice>& choices) {
  std::vector<ItemComponent> out;
  for (const catalog::BundleItem& b : chooseComponents(p.Bundle, choices)) {
    auto c = products_.Get(b.ComponentID);
    if (!c) return Fail(Invalid(kMsgNoComponent));
    out.push_back(ItemComponent{std::to_string(b.ComponentID), c->Name, c->Category, b.Qty});
  }
  return out;
}

std::optional<int64_t> openShiftIdTx(store::Tx& tx) {
  auto id = shift::Service::OpenShiftIDTx(tx);
  if (!id) return std::nullopt;  // an unreadable shift table means no shift, not a lost sale
  return *id;
}

// Prices the cart without writing anything. total is reset here and holds the full sum only on
// success, since the first bad line ends the loop.
Result<std::vector<Item>> Service::priceLines(const CreateInput& in, int64_t& total) {
  std::vector<Item> lines;
  lines.reserve(in.Items.size());
  total = 0;
  for (const ItemInput& req : in.Items) {
    if (req.Qty < 1) return Fail(Invalid(kMsgQty));
    auto p = products_.Get(req.ProductID);
    if (!p) return Fail(Invalid(kMsgNoProduct));
    if (!p->Active) return Fail(Invalid(std::string(kMsgInactive) + p->Name));

    int64_t price = p->Price;
    bool overridden = false;
    if (req.Price) {
      if (*req.Price < 1) return Fail(Invalid(kMsgOverrideLow));
      // Sending the catalogue's own price needs no permission and is not marked as an override: at
      // a price of 1200, a sent 1200 passes for anyone, while 1000 needs MayChangePrice.
      if (*req.Price != p->Price && !in.MayChangePrice) return Fail(Invalid(kMsgNoPricePerm));
      overridden = *req.Price != p->Price;
      price = *req.Price;
    }

    Item line;
    if (p->Kind == "bundle") {
      auto parts = componentsOf(*p, req.Choices);
      if (!parts) return Fail(parts.error());
      line.Components = std::move(*parts);
    }
    auto rolled = products_.RollupCostOf(*p);
    line.ProductID = std::to_string(p->ID);
    line.Name = p->Name;
    line.Category = p->Category;
    line.Price = price;
    // The catalogue price is kept beside the charged one; the audit entry for an override is built
    // from both.
    line.OriginalPrice = p->Price;
    line.Overridden = overridden;
    line.Qty = req.Qty;
    // A quantity no till could ring up must not wrap the amounts round.
    if (__builtin_mul_overflow(price, req.Qty, &line.Amount) ||
        __builtin_add_overflow(total, line.Amount, &total)) {
      return Fail(Invalid(kMsgTooLarge));
    }
    // A roll-up that failed or came to zero or less falls back to the product's own cost.
    line.Cost = rolled && *rolled > 0 ? *rolled : p->Cost;
    lines.push_back(std::move(line));
  }
  return lines;
}

// Answers a replayed key first, then prices, takes off the discounts, settles the payments and
// stores. The flag in the result is false when the order already existed.
Result<CreateResult> Service::CreateWithStatus(const CreateInput& in) {
  if (in.Items.empty()) return Fail(Invalid(kMsgEmptyCart));
  if (!in.IdempotencyKey.empty()) {
    // Looked up before pricing, so a retry gets its stored order even if a product has since been
    // repriced or switched off.
    auto known = findByIdem(in.IdempotencyKey);
    if (!known) return Fail(known.error());
    if (*known) return CreateResult{std::move(**known), false};
  }

  Order o;
  auto lines = priceLines(in, o.Total);
  if (!lines) return Fail(lines.error());
  o.Items = std::move(*lines);

  if (in.Discount < 0) return Fail(Invalid(kMsgDiscountNeg));
  // A discount equal to the total is allowed and leaves a net of 0.
  if (in.Discount > o.Total) return Fail(Invalid(kMsgDiscountHigh));
  o.Discount = in.Discount;
  int64_t net = o.Total - in.Discount;
  // The member percentage applies to what the manual discount left: a total of 10000 less 1000
  // makes 9000 its base. A percentage outside 1 to 99 gives no discount and no error.
  if (in.MemberID >= 1 && in.MemberPercent >= 1 && in.MemberPercent <= 99) {
    o.MemberDiscount = PercentOff(net, in.MemberPercent);
    net -= o.MemberDiscount;
  }
  // Round-off comes last, on the net after both discounts, so Payable = Total - Discount -
  // MemberDiscount - RoundOff. 10000 less 1000, 450 and 50 leaves 8500.
  o.RoundOff = roundOffCents(net, in.RoundMode);
  o.Payable = net - o.RoundOff;
  o.MemberID = in.MemberID;

  if (in.Hold) {
    // Held orders are paid later; money sent with one would look taken when it was not.
    if (!in.Payments.empty()) return Fail(Invalid(kMsgHoldPayments));
  } else {
    // Checked against the final payable amount. A held order skips this and keeps no payments,
    // cash or change until PayWith settles it.
    auto resolved = ResolvePayments(o.Payable, in.Cash, in.Payments);
    if (!resolved) return Fail(resolved.error());
    o.Payments = std::move(resolved->payments);
    o.Cash = resolved->cash;
    o.Change = resolved->change;
  }

  auto created = insertOrder(in, std::move(o), clock_());
  if (!created) return Fail(created.error());
  // A replay does not notify again, and a held order is announced by PayWith once it is paid.
  if (created->created && !in.Hold) notify(on_created_, created->order);
  return created;
}

// Order row, lines, payments, points, stock, the caller's step and the receipt share one
// transaction: a failure in a later step undoes the earlier ones. The business date and the
// timestamp both come from the one now, so they cannot fall on either side of a day change.
Result<CreateResult> Service::insertOrder(const CreateInput& in, Order o, TimePoint now) {
  o.BizDate = BizDate(now);
  o.CreatedAt = LocalTimestamp(now);
  o.Status = std::string(in.Hold ? kHeld : kPaid);
  // Without a stock service, or when stock is taken at serving, the sale leaves stock alone.
  bool stock_now = stock_ && !onServe();
  MemberRules rules{in.PointsRedeem, in.PointsEarn, in.MemberRate, in.PointsExpireMonths};
  std::optional<std::string> idem;
  // Stays unset without a key, which also tells the insert below that a unique clash cannot be a
  // replay.
  if (!in.IdempotencyKey.empty()) idem = in.IdempotencyKey;

  bool receipt = !in.Hold && receiptWanted();
  // The answer is the order as stored.
  o.Operator = in.Operator;
  if (in.Hold) o.HeldAt = o.CreatedAt;
  // False when another request with the same key committed first (nothing is written then).
  std::optional<Error> clash;
  // The lambda fills in o by reference (shift, number, id, points), so a new order is answered
  // without reading it back.
  auto inserted = db_.InTx([&](store::Tx& tx) -> Result<bool> {
    std::optional<int64_t> shift = openShiftIdTx(tx);
    o.ShiftID = shift.value_or(0);

    auto count = tx.QueryInt("SELECT COUNT(*) FROM t_pos_order WHERE biz_date=?", o.BizDate);
    if (!count) return Fail(count.error());
    o.OrderNo = orderNumber(o.BizDate, *count + 1);

    std::optional<std::string> held_at;
    if (in.Hold) held_at = o.CreatedAt;
    // Stored as queued when a receipt is wanted: its job is written below, in this transaction.
    o.PrintStatus = receipt ? 1 : 0;
    auto ins = tx.Exec(
        "INSERT INTO t_pos_order(shop_id, order_no, biz_date, status, total_amount, "
        "discount_amount, payable_amount, cash_amount, change_amount, idem_key, print_status, "
        "created_at, held_at, round_off, member_discount, member_id, points_earned, operator, "
        "shift_id) VALUES(1, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 0, ?, ?)",
        o.OrderNo, o.BizDate, o.Status, o.Total, o.Discount, o.Payable, o.Cash, o.Change, idem,
        o.PrintStatus, o.CreatedAt, held_at, o.RoundOff, o.MemberDiscount, o.MemberID, in.Operator,
        shift);
    if (!ins) {
      // Only a unique clash on an order sent with a key may be a replay. It is set aside here and
      // settled after the transaction, where the stored orders can be searched for the key.
      if (!idem || ins.error().cause != Cause::UniqueTaken) return Fail(ins.error());
      clash = ins.error();
      return false;
    }
    o.ID = ins->last_insert_id;

    for (const Item& line : o.Items) {
      // The audit entry is part of the sale's transaction, so an overridden price is not stored
      // without its trace, such as "1200->1000".
      if (line.Overridden) {
        auto st = audit::WriteTx(
            tx, audit::Entry{"price_override", o.OrderNo, line.ProductID,
                             std::to_string(line.OriginalPrice) + "->" + std::to_string(line.Price),
                             in.Operator, o.CreatedAt});
        if (!st) return Fail(st.error());
      }
      auto r = tx.Exec(
          "INSERT INTO t_pos_order_item(order_id, product_id, name, price, qty, amount, "
          "original_price, price_overridden, components, cost_minor) "
          "VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
          o.ID, line.ProductID, line.Name, line.Price, line.Qty, line.Amount, line.OriginalPrice,
          line.Overridden ? 1 : 0, componentsText(line.Components), line.Cost);
      if (!r) return Fail(r.error());
    }

    auto earned = writePaymentsTx(tx, o.ID, o.OrderNo, o.ShiftID, o.Payments, o.CreatedAt, rules);
    if (!earned) return Fail(earned.error());
    o.PointsEarned = *earned;
    // Points are known only once the payments are written, so the row went in with 0 and is
    // corrected here.
    if (o.PointsEarned != 0) {
      auto r = tx.Exec("UPDATE t_pos_order SET points_earned=? WHERE id=?", o.PointsEarned, o.ID);
      if (!r) return Fail(r.error());
    }

    if (stock_now) {
      std::map<int64_t, int64_t> need;
      std::map<int64_t, int64_t> unit_cost;
      for (const Item& line : o.Items) {
        // Pieces are summed per product over the cart: 2 bundles holding 3 of product 7, plus 1 of
        // product 7 alone, make need[7] = 7. Shortages are thus judged on the whole sale.
        if (!addLinePieces(need, line, line.Qty)) return Fail(Invalid(kMsgTooLarge));
        // Bundle components get no cost here, as line.Cost is that of the whole bundle. For a
        // repeated product the first line's cost stays. std::stoll can rely on ProductID because
        // priceLines wrote it from a number.
        if (line.Components.empty()) unit_cost.emplace(std::stoll(line.ProductID), line.Cost);
      }
      auto shortages =
          takeStockTx(tx, need, unit_cost, o.OrderNo, "", in.Operator, o.CreatedAt, in.StockBlock);
      if (!shortages) return Fail(shortages.error());
      // Failing here also rolls back the rows and payments written above.
      if (!shortages->empty()) {
        return Fail(conflict(std::string(kMsgStockShort) + " " + joinShortages(*shortages)));
      }
    }
    if (in.Within) {
      // The caller's step sees the order with its id, number and points set, and its error cancels
      // the sale.
      if (auto st = in.Within(tx, o); !st) return Fail(st.error());
    }
    if (receipt) {
      if (auto st = storeReceiptTx(tx, o); !st) return Fail(st.error());
    }
    return true;
  });
  if (!inserted) return Fail(inserted.error());
  if (*inserted) return CreateResult{std::move(o), true};

  // The clash was with that key: answer its order, as a replay would. A key found under the
  // stored orders tells this clash from any other unique key's.
  auto known = findByIdem(*idem);
  if (!known) return Fail(known.error());
  // No order holds the key, so another unique column clashed and the original error is the answer.
  if (!*known) return Fail(*clash);
  return CreateResult{std::move(**known), false};
}

// A receipt that cannot be stored does not cost the sale while the transaction is still active:
// the print state goes back to None in both the row and o, so neither claims a queued job. PayWith
// relies on this as well.
Status Service::storeReceiptTx(store::Tx& tx, Order& o) {
  bool stored = receipt_.store(tx, o);
  // A failure that ended the transaction (I/O, a full disk) ends the sale too: what follows
  // would not be part of it.
  if (!tx.Active()) return Fail(Kind::Other, "store: 事务已中止");
  if (stored) return {};
  o.PrintStatus = static_cast<int>(PrintState::None);
  return SetPrintState(tx, o.ID, PrintState::None);
}

// Drops the created flag, so the caller cannot tell a replay from a new order.
Result<Order> Service::Create(const CreateInput& in) {
  auto r = CreateWithStatus(in);
  if (!r) return Fail(r.error());
  return std::move(r->order);
}

}  // namespace tillhop::order

// Reading orders back: one order, the newest orders, lines and payments, the idempotency lookup.
#include "order/order.h"

#include <algorithm>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "order/internal.h"
#include "util/text.h"

namespace tillhop::order {

// Stored components keep their key order, like the answers.
using json = nlohmann::ordered_json;

namespace {

// Columns of t_pos_order in the order readOrder takes them.
constexpr std::string_view kOrderColumns =
    "id, order_no, biz_date, status, total_amount, discount_amount, payable_amount, "
    "cash_amount, change_amount, print_status, created_at, refund_amount, refunded_at, held_at, "
    "table_name, round_off, member_discount, points_earned, member_id, shift_id, operator, "
    "voided_at, void_reason, void_operator";

// The tail enters the SQL as written, so values belong in ? parameters, as in Get and List.
std::string selectOrders(std::string_view tail) {
  return "SELECT " + std::string(kOrderColumns) + " FROM t_pos_order " + std::string(tail);
}

// Reads by position: a column put in the middle of kOrderColumns shifts every index after it, so
// both must change together. Items and Payments are left empty for the caller to fill.
Order readOrder(const store::Row& r) {
  Order o;
  o.ID = r.Int(0);
  o.OrderNo = r.Text(1);
  o.BizDate = r.Text(2);
  o.Status = r.Text(3);
  o.Total = r.Int(4);
  o.Discount = r.Int(5);
  o.Payable = r.Int(6);
  o.Cash = r.Int(7);
  o.Change = r.Int(8);
  o.PrintStatus = static_cast<int>(r.Int(9));
  o.CreatedAt = r.Text(10);
  o.Refunded = r.Int(11);
  o.RefundedAt = r.Text(12);
  o.HeldAt = r.Text(13);
  o.TableName = r.Text(14);
  o.RoundOff = r.Int(15);
  o.MemberDiscount = r.Int(16);
  o.PointsEarned = r.Int(17);
  o.MemberID = r.Int(18);
  o.ShiftID = r.Int(19);
  o.Operator = r.Text(20);
  o.VoidedAt = r.Text(21);
  o.VoidReason = r.Text(22);
  o.VoidOperator = r.Text(23);
  return o;
}

// order_id comes first though readItem skips it: List needs it to hand each line to its order.
constexpr std::string_view kItemColumns =
    "order_id, product_id, name, price, original_price, price_overridden, qty, amount, "
    "cost_minor, refunded_qty, served_qty, components";

// Indexes follow kItemColumns and start at 1, after order_id.
Item readItem(const store::Row& r) {
  Item it;
  it.ProductID = r.Text(1);
  it.Name = r.Text(2);
  it.Price = r.Int(3);
  it.OriginalPrice = r.Int(4);
  it.Overridden = r.Int(5) == 1;
  it.Qty = r.Int(6);
  it.Amount = r.Int(7);
  it.Cost = r.Int(8);
  it.RefundedQty = r.Int(9);
  it.ServedQty = r.Int(10);
  it.Components = parseComponents(r.Text(11));
  return it;
}

}  // namespace

// parseComponents looks for these same four keys, so renaming one here would make rows already
// stored read back with defaults.
nlohmann::ordered_json componentsJSON(const std::vector<ItemComponent>& components) {
  json arr = json::array();
  for (const ItemComponent& c : components) {
    json one = json::object();
    one["componentId"] = c.ComponentID;
    one["name"] = c.Name;
    one["category"] = c.Category;
    one["qty"] = c.Qty;
    arr.push_back(std::move(one));
  }
  return arr;
}

std::string componentsText(const std::vector<ItemComponent>& components) {
  if (components.empty()) return "";
  // -1 writes the array on one line. The replace handler puts a substitute character for invalid
  // UTF-8 in a name, where the default would throw.
  return componentsJSON(components).dump(-1, ' ', false, json::error_handler_t::replace);
}

std::vector<ItemComponent> parseComponents(std::string_view text) {
  std::vector<ItemComponent> out;
  if (text.empty()) return out;
  // With exceptions turned off, text that does not parse gives a discarded value, which the array
  // check below turns into an empty result.
  json arr = json::parse(text, nullptr, false);
  if (!arr.is_array()) return out;
  try {
    for (const json& c : arr) {
      ItemComponent ic;
      // value() covers a missing key with its default but throws when the type is wrong, such as a
      // qty stored as "2", or when the element is no object. One such element discards the
      // components already read too.
      ic.ComponentID = c.value("componentId", "");
      ic.Name = c.value("name", "");
      ic.Category = c.value("category", "");
      ic.Qty = c.value("qty", int64_t{0});
      out.push_back(std::move(ic));
    }
  } catch (const json::exception&) {
    // A stored text of the wrong shape reads as no components.
    return {};
  }
  return out;
}

Error conflict(std::string_view detail) { return Wrap(Kind::Conflict, kErrConflict, detail); }

// Four digits are a minimum, not a limit: 7 becomes "0007" and 12345 stays whole. The buffer has
// room for any 64-bit number.
std::string orderNumber(std::string_view biz_date, int64_t n) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04lld", static_cast<long long>(n));
  return "L" + std::string(biz_date) + "-" + buf;
}

// Adds to what need already holds, so callers can run it over many lines: 2 bundles with 3 pieces
// of a component add 6. After false, need may hold part of the line or a wrapped sum and must be
// thrown away; insertOrder and restoreNeed both stop with an error.
bool addLinePieces(std::map<int64_t, int64_t>& need, const Item& line, int64_t qty) {
  auto add = [&need](int64_t product, int64_t qty, int64_t per) {
    int64_t pieces = 0;
    return !__builtin_mul_overflow(qty, per, &pieces) &&
           !__builtin_add_overflow(need[product], pieces, &need[product]);
  };
  if (line.Components.empty()) return add(ParseInt(line.ProductID).value_or(0), qty, 1);
  for (const ItemComponent& c : line.Components) {
    if (!add(ParseInt(c.ComponentID).value_or(0), qty, c.Qty)) return false;
  }
  return true;
}

// Sorts by id just as itemsOf does, so row i belongs to o.Items[i]. Changing either order would
// pair served counts with the wrong lines.
Result<std::optional<std::vector<LineState>>> linesTx(store::Tx& tx, const Order& o) {
  auto rows =
      tx.Query("SELECT id, served_qty FROM t_pos_order_item WHERE order_id=? ORDER BY id", o.ID);
  if (!rows) return Fail(rows.error());
  // A different number of lines is reported as an empty optional, not an error, so the caller can
  // tell a changed order from a failed read.
  if (rows->size() != o.Items.size()) return std::optional<std::vector<LineState>>();
  std::vector<LineState> out;
  for (const store::Row& r : *rows) out.push_back(LineState{r.Int(0), r.Int(1)});
  return std::optional<std::vector<LineState>>(std::move(out));
}

// qty must have an entry for each line, and so must state when on_serve is true; both are read by
// the line's index. Otherwise state is not touched.
Result<std::map<int64_t, int64_t>> restoreNeed(const std::vector<Item>& lines,
                                               const std::vector<int64_t>& qty,
                                               const std::vector<LineState>& state, bool on_serve) {
  std::map<int64_t, int64_t> need;
  for (size_t i = 0; i < lines.size(); ++i) {
    // Capped at the quantity sold, so asking for 5 of a line of 3 counts 3; zero or negative
    // requests are skipped.
    int64_t q = std::min(qty[i], lines[i].Qty);
    if (q <= 0) continue;
    if (on_serve) {
      // Serving took the line's own product; what was never served was never taken.
      int64_t served = std::min(state[i].served, q);
      // Putting back 3 pieces of a line of which 2 were served restores 2.
      if (served > 0) need[ParseInt(lines[i].ProductID).value_or(0)] += served;
      continue;
    }
    if (!addLinePieces(need, lines[i], q)) return Fail(Invalid(kMsgTooLarge));
  }
  return need;
}

// ref_id holds the order number, not the row id. cost_minor is written as given and covers the
// whole row, unlike the per-piece cost in t_pos_order_item: 3 pieces at 200 are stored as 600.
Status writeLossTx(store::Tx& tx, const LossRow& l, std::string_view order_no,
                   std::string_view reason, std::string_view op, std::string_view at) {
  auto r = tx.Exec(
      "INSERT INTO t_pos_loss(product_id, qty, cost_minor, loss_type, ref_type, ref_id, reason, "
      "operator, created_at) VALUES(?, ?, ?, ?, 'order', ?, ?, ?, ?)",
      l.product_id, l.qty, l.cost, l.type, order_no, reason, op, at);
  if (!r) return Fail(r.error());
  return {};
}

// Counts by the stored business date, which PayWith moves to the day of payment, so a held order
// paid the next day belongs to that day. COALESCE makes the sum 0 when no order matches.
Result<PaidTotals> TodayPaid(store::Conn& c, std::string_view biz_date) {
  auto row = c.QueryRow(
      "SELECT COUNT(*), COALESCE(SUM(payable_amount),0) FROM t_pos_order "
      "WHERE status='paid' AND biz_date=?",
      std::string(biz_date));
  if (!row) return Fail(row.error());
  if (!*row) return PaidTotals{};
  return PaidTotals{(**row).Int(0), (**row).Int(1)};
}

// Keeps references to the database and the catalogue, so both must outlive the service.
Service::Service(store::Db& db, catalog::Service& products, Clock clock)
    : db_(db), products_(products), clock_(std::move(clock)) {}

Result<std::vector<Item>> Service::itemsOf(store::Conn& c, int64_t order_id) {
  auto rows = c.Query(
      "SELECT " + std::string(kItemColumns) + " FROM t_pos_order_item WHERE order_id=? ORDER BY id",
      order_id);
  if (!rows) return Fail(rows.error());
  std::vector<Item> out;
  out.reserve(rows->size());
  for (const store::Row& r : *rows) out.push_back(readItem(r));
  return out;
}

Result<std::vector<Payment>> Service::paymentsOf(store::Conn& c, int64_t order_id) {
  auto rows = c.Query(
      "SELECT method, amount, member_id FROM t_pos_payment WHERE order_id=? ORDER BY id", order_id);
  if (!rows) return Fail(rows.error());
  std::vector<Payment> out;
  out.reserve(rows->size());
  for (const store::Row& r : *rows) out.push_back(Payment{r.Text(0), r.Int(1), r.Int(2)});
  return out;
}

// Runs three queries outside any transaction, so the order may change right after. Code that goes
// on to write has to check the status again inside its own transaction, as PayWith and Serve do.
// Unreadable lines or payments fail the whole look-up.
Result<Order> Service::Get(std::string_view order_no) {
  auto row = db_.QueryRow(selectOrders("WHERE order_no=?"), std::string(order_no));
  if (!row) return Fail(row.error());
  if (!*row) return Fail(Kind::NotFound, std::string(kErrNotFound));
  Order o = readOrder(**row);
  auto items = itemsOf(db_, o.ID);
  if (!items) return Fail(items.error());
  o.Items = std::move(*items);
  auto pays = paymentsOf(db_, o.ID);
  if (!pays) return Fail(pays.error());
  o.Payments = std::move(*pays);
  return o;
}

// Newest first, with lines but without payments; Get is the one that reads those.
Result<std::vector<Order>> Service::List(int64_t limit) {
  // A limit out of range falls back to 50 and is not clamped: 500 gives 50, not 200.
  if (limit < 1 || limit > 200) limit = 50;
  auto rows = db_.Query(selectOrders("ORDER BY id DESC LIMIT ?"), limit);
  if (!rows) return Fail(rows.error());
  std::vector<Order> out;
  out.reserve(rows->size());
  std::map<int64_t, size_t> at;
  for (const store::Row& r : *rows) {
    // Maps each order id to its place in out, for handing out the lines below.
    at[r.Int(0)] = out.size();
    out.push_back(readOrder(r));
  }
  // Also guards back() and front() below, which need at least one order.
  if (out.empty()) return out;
  // The lines of every listed order in one query; lines that cannot be read leave the lists
  // empty, as the list is still worth showing.
  auto items = db_.Query("SELECT " + std::string(kItemColumns) +
                             " FROM t_pos_order_item WHERE order_id BETWEEN ? AND ? ORDER BY id",
                         out.back().ID, out.front().ID);
  if (items) {
    for (const store::Row& r : *items) {
      // The list runs downwards by id, so back() and front() bound the range. An order inside the
      // range that is not in the list has its lines passed over.
      auto it = at.find(r.Int(0));
      if (it != at.end()) out[it->second].Items.push_back(readItem(r));
    }
  }
  return out;
}

// An empty optional means the key is unused, while an error means the search failed.
// CreateWithStatus and insertOrder depend on the difference: taking a failed read for an unused
// key could hide an order already stored.
Result<std::optional<Order>> Service::findByIdem(std::string_view key) {
  auto row = db_.QueryRow("SELECT order_no FROM t_pos_order WHERE idem_key=?", std::string(key));
  if (!row) return Fail(row.error());
  if (!*row) return std::optional<Order>();
  auto o = Get((**row).Text(0));
  if (!o) return Fail(o.error());
  return std::optional<Order>(std::move(*o));
}

}  // namespace tillhop::order

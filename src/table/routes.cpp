// The dine-in table routes: decode, check the table, call the table and order services, answer.
// Where a route's work runs in an order's transaction, the table is checked again (and freed)
// inside it; a table that moved on meanwhile gets the same answer as one found so beforehand.
#include "table/routes.h"

#include <algorithm>
#include <memory>

#include "order/routes.h"
#include "util/text.h"

namespace tillhop::table {

using http::Json;
using http::Request;
using http::Response;

namespace {

constexpr std::string_view kTableConflict = "桌台状态不允许该操作";
constexpr std::string_view kNoOpenOrder = "该桌台没有进行中的订单";
constexpr std::string_view kNoBill = "该桌台没有待结账的订单";
constexpr std::string_view kBothOpen = "两张桌台都要有进行中的订单";
constexpr std::string_view kNoPricePerm = "需要店长权限才能改价";
constexpr std::string_view kOpenOperator = "开台";
// More guests than any dining room seats is a typing mistake.
constexpr int64_t kMaxGuests = 999;

Json tableJSON(const Table& t) {
  Json j = Json::object();
  j["id"] = t.ID;
  j["name"] = t.Name;
  j["status"] = t.Status;
  j["orderNo"] = t.OrderNo;
  j["guests"] = t.Guests;
  j["openedAt"] = t.OpenedAt;
  return j;
}

void writeTableErr(Response& res, const Error& e) {
  switch (e.kind) {
    case Kind::NotFound:
      return http::kMessage(res, 404, kErrNotFound);
    case Kind::Conflict:
      return http::kMessage(res, 409, kTableConflict);
    case Kind::Invalid:
      return http::kMessage(res, 400, kInvalidText);
    default:
      return http::kMessage(res, 500, e.text);
  }
}

// The order package's kinds are not ours: every order error is a 500 with its message.
void writeOrderErr(Response& res, const Error& e) { http::kMessage(res, 500, e.text); }

bool occupied(const Table& t) { return t.Status == kOccupied && !t.OrderNo.empty(); }

// The body as an object; an empty or undecodable one has been answered 400.
std::optional<Json> readBody(const Request& req, Response& res) {
  auto json = http::ReadJSON(req);
  if (!json) {
    http::kMessage(res, 400, http::kBadJSON);
    return std::nullopt;
  }
  return std::move(*json);
}

// The table of {id}; a failure has been answered.
std::optional<Table> readTable(Service& tables, int64_t id, Response& res) {
  auto t = tables.Get(id);
  if (!t) {
    writeTableErr(res, t.error());
    return std::nullopt;
  }
  return std::move(*t);
}

std::vector<order::ItemInput> toInputs(const std::vector<order::DecodedLine>& lines) {
  std::vector<order::ItemInput> out;
  out.reserve(lines.size());
  // Set-meal choices are taken as at the counter; a line without them keeps each group's first.
  for (const order::DecodedLine& l : lines) {
    out.push_back(order::ItemInput{l.choices, LineProductID(l.product_id), l.qty, l.price});
  }
  return out;
}

// A step that fails the order's transaction when the table no longer holds the order, and
// remembers that it was the table: the route then answers as if it had found the table so.
struct TableCheck {
  bool moved = false;
  // The outcome of HoldsTx / ReleaseTx as the step's status.
  Status require(const Result<bool>& held) {
    if (!held) return tillhop::Fail(held.error());
    if (*held) return {};
    moved = true;
    return tillhop::Fail(Kind::Conflict, std::string(kErrConflict));
  }
};

// {"order": …, "table": …}
void answerOrderTable(Response& res, Json order, const Table& t) {
  Json out = Json::object();
  out["order"] = std::move(order);
  out["table"] = tableJSON(t);
  http::writeJSON(res, 200, out);
}

// The {id} of the path and the other table's id under `key` in the body; failures answered.
std::optional<std::pair<int64_t, int64_t>> readPair(const Request& req, Response& res,
                                                    const char* key) {
  auto id = http::PathID(req, res, "编号不合法");
  if (!id) return std::nullopt;
  auto body = readBody(req, res);
  if (!body) return std::nullopt;
  http::Fields f(*body);
  int64_t other = f.Int(key);
  if (!f.ok()) {
    http::kMessage(res, 400, http::kBadJSON);
    return std::nullopt;
  }
  return std::pair{*id, other};
}

void openTable(const Deps& d, Request& req, Response& res) {
  auto id = http::PathID(req, res, "编号不合法");
  if (!id) return;
  auto body = readBody(req, res);
  if (!body) return;
  http::Fields f(*body);
  int64_t guests = f.Int("guests");
  std::vector<order::DecodedLine> lines;
  if (!f.ok() || !order::ReadLines(f, lines)) return http::kMessage(res, 400, http::kBadJSON);
  if (guests < 0 || guests > kMaxGuests) return http::kMessage(res, 400, kInvalidText);

  // A table already taken creates no order and takes no stock; the table is seated in the
  // order's own transaction, so two openings cannot both go on and a stop between the two
  // cannot leave a table taken without its order.
  auto t = readTable(d.tables, *id, res);
  if (!t) return;
  if (t->Status != kFree) return http::kMessage(res, 409, kTableConflict);

  order::CreateInput in;
  in.Hold = true;
  in.Operator = std::string(kOpenOperator);
  in.Items = toInputs(lines);
  TableCheck check;
  in.Within = [&](store::Tx& tx, const order::Order& o) -> Status {
    if (auto st = check.require(Service::SeatTx(tx, t->ID, guests, o.OrderNo)); !st) return st;
    return d.orders.TransferTableTx(tx, o.OrderNo, t->Name);
  };
  auto created = d.orders.Create(in);
  if (check.moved) return http::kMessage(res, 409, kTableConflict);
  if (!created) return writeOrderErr(res, created.error());
  auto seated = readTable(d.tables, t->ID, res);
  if (!seated) return;
  answerOrderTable(res, order::ToJSON(*created), *seated);
}

void addItems(const Deps& d, Request& req, Response& res) {
  auto id = http::PathID(req, res, "编号不合法");
  if (!id) return;
  auto body = readBody(req, res);
  if (!body) return;
  http::Fields f(*body);
  std::vector<order::DecodedLine> lines;
  if (!order::ReadLines(f, lines)) return http::kMessage(res, 400, http::kBadJSON);

  auto t = readTable(d.tables, *id, res);
  if (!t) return;
  if (!occupied(*t)) return http::kMessage(res, 409, kNoOpenOrder);
  bool priced = std::any_of(lines.begin(), lines.end(),
                            [](const order::DecodedLine& l) { return l.price.has_value(); });
  if (priced && !d.policy.RulesFor(req.staff).CanChangePrice) {
    return http::kMessage(res, 403, kNoPricePerm);
  }

  TableCheck check;
  auto o = d.orders.AddItems(t->OrderNo, toInputs(lines), [&](store::Tx& tx) {
    return check.require(Service::HoldsTx(tx, t->ID, t->OrderNo));
  });
  if (check.moved) return http::kMessage(res, 409, kNoOpenOrder);
  if (!o) return writeOrderErr(res, o.error());
  answerOrderTable(res, order::RecordJSON(*o), *t);
}

void mergeTables(const Deps& d, Request& req, Response& res) {
  auto ids = readPair(req, res, "intoTableId");
  if (!ids) return;
  auto from = readTable(d.tables, ids->first, res);
  if (!from) return;
  auto into = readTable(d.tables, ids->second, res);
  if (!into) return;
  if (!occupied(*from) || !occupied(*into)) return http::kMessage(res, 409, kBothOpen);

  // Both tables are checked, and the emptied one freed, in the merge's own transaction.
  TableCheck check;
  auto merged = d.orders.MergeInto(from->OrderNo, into->OrderNo, [&](store::Tx& tx) -> Status {
    if (auto st = check.require(Service::HoldsTx(tx, into->ID, into->OrderNo)); !st) return st;
    return check.require(Service::ReleaseTx(tx, from->ID, from->OrderNo));
  });
  if (check.moved) return http::kMessage(res, 409, kBothOpen);
  if (!merged) return writeOrderErr(res, merged.error());
  auto released = readTable(d.tables, from->ID, res);
  if (!released) return;
  Json out = Json::object();
  out["from"] = tableJSON(*released);
  out["into"] = tableJSON(*into);
  out["order"] = order::ToJSON(*merged);
  http::writeJSON(res, 200, out);
}

void transferTable(const Deps& d, Request& req, Response& res) {
  auto ids = readPair(req, res, "toTableId");
  if (!ids) return;
  bool order_failed = false;
  auto moved =
      d.tables.Transfer(ids->first, ids->second,
                        [&](store::Tx& tx, const std::string& order_no, const std::string& name) {
                          auto st = d.orders.TransferTableTx(tx, order_no, name);
                          if (!st) order_failed = true;
                          return st;
                        });
  if (!moved) {
    return order_failed ? writeOrderErr(res, moved.error()) : writeTableErr(res, moved.error());
  }
  Json out = Json::object();
  out["from"] = tableJSON(moved->from);
  out["to"] = tableJSON(moved->to);
  http::writeJSON(res, 200, out);
}

void checkout(const Deps& d, Request& req, Response& res) {
  auto id = http::PathID(req, res, "编号不合法");
  if (!id) return;
  auto t = readTable(d.tables, *id, res);
  if (!t) return;
  if (!occupied(*t)) return http::kMessage(res, 409, kNoBill);
  auto body = readBody(req, res);
  if (!body) return;
  http::Fields f(*body);
  int64_t cash = f.Int("cashMinor");
  std::vector<order::PaymentInput> payments;
  if (!f.ok() || !order::ReadPayments(f, payments)) {
    return http::kMessage(res, 400, http::kBadJSON);
  }

  // Paid and freed together: a failed payment leaves the table occupied, and a table moved
  // on meanwhile is not freed from under its new order.
  TableCheck check;
  auto paid = d.orders.Pay(t->OrderNo, payments, cash, [&](store::Tx& tx) {
    return check.require(Service::ReleaseTx(tx, t->ID, t->OrderNo));
  });
  if (check.moved) return http::kMessage(res, 409, kNoBill);
  // Dishes added while paying: the till reloads the bill and tries again.
  if (!paid && paid.error().cause == Cause::PayableChanged) {
    return http::kMessage(res, 409, paid.error().text);
  }
  if (!paid) return writeOrderErr(res, paid.error());
  auto freed = readTable(d.tables, *id, res);
  if (!freed) return;
  answerOrderTable(res, order::RecordJSON(*paid), *freed);
}

}  // namespace

int64_t LineProductID(std::string_view text) {
  if (text.empty()) return 0;
  int64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return 0;
    if (__builtin_mul_overflow(v, 10, &v) || __builtin_add_overflow(v, c - '0', &v)) return 0;
  }
  return v;
}

void Register(http::Router& router, Deps deps) {
  auto d = std::make_shared<const Deps>(std::move(deps));
  router.Handle("GET /pos/v1/tables", [d](Request&, Response& res) {
    auto list = d->tables.List();
    if (!list) return http::kMessage(res, 500, "读取桌台失败");
    Json out = Json::array();
    for (const Table& t : *list) out.push_back(tableJSON(t));
    http::writeJSON(res, 200, out);
  });
  router.Handle("POST /pos/v1/tables", [d](Request& req, Response& res) {
    if (!d->manager(req, res)) return;
    auto body = readBody(req, res);
    if (!body) return;
    http::Fields f(*body);
    std::string name = f.Str("name");
    if (!f.ok()) return http::kMessage(res, 400, http::kBadJSON);
    auto t = d->tables.Create(name);
    if (!t) return writeTableErr(res, t.error());
    http::writeJSON(res, 201, tableJSON(*t));
  });
  router.Handle("POST /pos/v1/tables/{id}/open",
                [d](Request& req, Response& res) { openTable(*d, req, res); });
  router.Handle("POST /pos/v1/tables/{id}/items",
                [d](Request& req, Response& res) { addItems(*d, req, res); });
  router.Handle("POST /pos/v1/tables/{id}/merge",
                [d](Request& req, Response& res) { mergeTables(*d, req, res); });
  router.Handle("POST /pos/v1/tables/{id}/transfer",
                [d](Request& req, Response& res) { transferTable(*d, req, res); });
  router.Handle("POST /pos/v1/tables/{id}/checkout",
                [d](Request& req, Response& res) { checkout(*d, req, res); });
  router.Handle("POST /pos/v1/tables/{id}/release", [d](Request& req, Response& res) {
    auto id = http::PathID(req, res, "编号不合法");
    if (!id) return;
    auto t = d->tables.Release(*id);
    if (!t) return writeTableErr(res, t.error());
    http::writeJSON(res, 200, tableJSON(*t));
  });
  router.Handle("DELETE /pos/v1/tables/{id}", [d](Request& req, Response& res) {
    if (!d->manager(req, res)) return;
    auto id = http::PathID(req, res, "编号不合法");
    if (!id) return;
    if (auto st = d->tables.Delete(*id); !st) return writeTableErr(res, st.error());
    res.status = 204;
  });
}

}  // namespace tillhop::table

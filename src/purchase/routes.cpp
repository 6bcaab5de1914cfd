/*
 * Exposes the purchase service over HTTP as a list, a create and a read-one route. Each handler
 * turns the request into arguments for Service and the result into JSON through orderJSON. Checks
 * on quantities, costs and products are left to Service::Create; here only the shape of the body
 * is checked.
 */
#include "purchase/routes.h"

#include "http/json.h"
#include "purchase/purchase.h"
#include "util/text.h"

namespace tillhop::purchase {

namespace {

using http::Json;

Json orderJSON(const Order& o) {
  Json j = Json::object();
  j["id"] = o.ID;
  j["supplier"] = o.Supplier;
  j["note"] = o.Note;
  j["operator"] = o.Operator;
  j["totalCost"] = o.TotalCost;
  j["createdAt"] = o.CreatedAt;
  if (o.Items) {
    Json items = Json::array();
    for (const Item& it : *o.Items) {
      Json line = Json::object();
      line["productId"] = it.ProductID;
      line["name"] = it.Name;
      line["qty"] = it.Qty;
      line["unitCost"] = it.UnitCost;
      line["amount"] = it.Amount;
      items.push_back(std::move(line));
    }
    j["items"] = std::move(items);
  } else {
    j["items"] = nullptr;
  }
  return j;
}

void writeResult(http::Response& res, int status, const Result<Order>& r) {
  if (!r) return http::kMessage(res, r.error());
  http::writeJSON(res, status, orderJSON(*r));
}

struct CreateRequest {
  std::string supplier, note, op;
  std::vector<InputItem> items;
};

// The POST body; nullopt when it is not valid JSON of the documented shape.
std::optional<CreateRequest> createRequestOf(const http::Request& req) {
  auto body = http::ReadJSON(req);
  if (!body) return std::nullopt;
  http::Fields f(*body);
  CreateRequest cr;
  cr.supplier = f.Str("supplier");
  cr.note = f.Str("note");
  cr.op = f.Str("operator");
  const Json* items = f.Array("items");
  if (!f.ok()) return std::nullopt;
  // A body that passes the check above without an items array goes on with no lines, and
  // Service::Create then refuses it with its own message.
  if (!items) return cr;
  for (const Json& el : *items) {
    if (!el.is_object()) return std::nullopt;
    http::Fields line(el);
    InputItem in{line.Int("productId"), line.Int("qty"), line.Int("unitCost")};
    // One check covers the three reads above; a single bad line rejects the whole request.
    if (!line.ok()) return std::nullopt;
    cr.items.push_back(in);
  }
  return cr;
}

}  // namespace

// The handlers hold svc by reference, so it must outlive the router; the gate is copied into the
// POST handler.
void Register(http::Router& router, Service& svc, http::Gate manager) {
  router.Handle("GET /pos/v1/purchases", [&svc](http::Request& req, http::Response& res) {
    // A limit that does not parse becomes 0, which List turns into 20.
    auto orders = svc.List(ParseInt(req.Query("limit")).value_or(0));
    if (!orders) return http::kMessage(res, 500, "读取进货单失败");
    Json arr = Json::array();
    for (const Order& o : *orders) arr.push_back(orderJSON(o));
    http::writeJSON(res, 200, arr);
  });

  router.Handle("POST /pos/v1/purchases", [&svc, manager](http::Request& req, http::Response& res) {
    // The gate runs before the body is read. When it refuses, the handler adds nothing to the
    // response.
    if (!manager(req, res)) return;
    auto cr = createRequestOf(req);
    if (!cr) return http::kMessage(res, 400, http::kBadJSON);
    writeResult(res, 201, svc.Create(cr->supplier, cr->note, cr->op, cr->items));
  });

  router.Handle("GET /pos/v1/purchases/{id}", [&svc](http::Request& req, http::Response& res) {
    auto id = http::PathID(req, res, "进货单编号不合法");
    if (!id) return;
    writeResult(res, 200, svc.Get(*id));
  });
}

}  // namespace tillhop::purchase

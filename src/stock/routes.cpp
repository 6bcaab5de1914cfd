/*
 * Turns HTTP requests about stock levels into calls on one Service and the results into JSON. The
 * reads share listRoute and pass no gate here; the writes share productWrite, which runs the gate,
 * the id, the body and the fields in that order, so the service is reached only with well-typed
 * input. The handlers hold the service by reference, so it must outlive them.
 */
#include "stock/routes.h"

#include "http/json.h"
#include "stock/stock.h"
#include "util/text.h"

namespace tillhop::stock {

namespace {

using http::Json;

Json rowJSON(const Row& r) {
  Json j = Json::object();
  j["productId"] = r.ProductID;
  j["name"] = r.Name;
  j["qty"] = r.Qty;
  j["warnQty"] = r.WarnQty;
  j["updatedAt"] = r.UpdatedAt;
  return j;
}

Json rowsJSON(const std::vector<Row>& rows) {
  Json arr = Json::array();
  for (const Row& r : rows) arr.push_back(rowJSON(r));
  return arr;
}

void writeErr(http::Response& res, const Error& e) {
  // Whatever the detail, an untracked product reads the same to the client.
  if (e.kind == Kind::NotFound) return http::kMessage(res, 404, "该商品没有库存记录");
  http::kMessage(res, e);
}

// A manager-only write on one product: the gate, the {productId} segment, the JSON body, then
// `call`, which decodes its fields and answers nullopt when they are mistyped.
using Write = std::function<std::optional<Result<Row>>(int64_t product_id, http::Fields& f)>;

http::Handler productWrite(http::Gate manager, Write call) {
  return [manager, call](http::Request& req, http::Response& res) {
    if (!manager(req, res)) return;
    auto id = http::PathID(req, res, "商品编号不合法", http::kMessage, "productId");
    if (!id) return;
    auto body = http::ReadJSON(req);
    if (!body) return http::kMessage(res, 400, body.error().text);
    http::Fields f(*body);
    // Three outcomes are nested in r: nullopt is mistyped fields (400), an error inside goes to
    // writeErr, and a Row is answered with 200. Keep the tests in this order, since each
    // dereference relies on the one before.
    std::optional<Result<Row>> r = call(*id, f);
    if (!r) return http::kMessage(res, 400, http::kBadJSON);
    if (!*r) return writeErr(res, r->error());
    http::writeJSON(res, 200, rowJSON(**r));
  };
}

// `read` picks the Service method, so the two lists differ only in that pointer. A failure gets a
// fixed text, which keeps the underlying error out of the reply.
http::Handler listRoute(Service& svc, Result<std::vector<Row>> (Service::*read)()) {
  return [&svc, read](http::Request&, http::Response& res) {
    auto rows = (svc.*read)();
    if (!rows) return http::kMessage(res, 500, "读取库存失败");
    http::writeJSON(res, 200, rowsJSON(*rows));
  };
}

}  // namespace

void Register(http::Router& router, Service& svc, http::Gate manager) {
  router.Handle("GET /pos/v1/stock", listRoute(svc, &Service::List));
  router.Handle("GET /pos/v1/stock/alerts", listRoute(svc, &Service::Alerts));

  router.Handle("PUT /pos/v1/stock/{productId}",
                productWrite(manager, [&svc](int64_t id, http::Fields& f) {
                  int64_t qty = f.Int("qty");
                  int64_t warn = f.Int("warnQty");
                  // ok() is asked after both fields are read, and Set runs only in the true
                  // branch, so a mistyped field changes nothing.
                  return f.ok() ? std::optional(svc.Set(id, qty, warn)) : std::nullopt;
                }));
  router.Handle("POST /pos/v1/stock/{productId}/adjust",
                productWrite(manager, [&svc](int64_t id, http::Fields& f) {
                  int64_t delta = f.Int("delta");
                  std::string reason = f.Str("reason");
                  return f.ok() ? std::optional(svc.Adjust(id, delta, reason)) : std::nullopt;
                }));
}

}  // namespace tillhop::stock

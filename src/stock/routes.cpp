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
  int status = http::StatusOf(e.kind);
  // Whatever the detail, an untracked product reads the same to the client.
  if (e.kind == Kind::NotFound) {
    http::WriteMessage(res, status, "该商品没有库存记录");
    return;
  }
  http::WriteMessage(res, status, e.text);
}

void writeResult(http::Response& res, const Result<Row>& r) {
  if (!r) return writeErr(res, r.error());
  http::writeJSON(res, 200, rowJSON(*r));
}

// The {productId} segment; answers 400 itself when it is not a decimal 64-bit integer.
std::optional<int64_t> productIdOf(const http::Request& req, http::Response& res) {
  auto id = ParseInt(req.Param("productId"));
  if (!id) http::WriteMessage(res, 400, "商品编号不合法");
  return id;
}

// The body as an object; answers 400 itself when it is not valid JSON.
std::optional<Json> bodyOf(const http::Request& req, http::Response& res) {
  auto body = http::ReadJSON(req);
  if (!body) {
    http::WriteMessage(res, 400, body.error().text);
    return std::nullopt;
  }
  return std::move(*body);
}

http::Handler listRoute(Service& svc, Result<std::vector<Row>> (Service::*read)()) {
  return [&svc, read](http::Request&, http::Response& res) {
    auto rows = (svc.*read)();
    if (!rows) return http::WriteMessage(res, 500, "读取库存失败");
    http::writeJSON(res, 200, rowsJSON(*rows));
  };
}

}  // namespace

void Register(http::Router& router, Service& svc, http::Gate manager) {
  router.Handle("GET /pos/v1/stock", listRoute(svc, &Service::List));
  router.Handle("GET /pos/v1/stock/alerts", listRoute(svc, &Service::Alerts));

  router.Handle("PUT /pos/v1/stock/{productId}",
                [&svc, manager](http::Request& req, http::Response& res) {
                  if (!manager(req, res)) return;
                  auto id = productIdOf(req, res);
                  if (!id) return;
                  auto body = bodyOf(req, res);
                  if (!body) return;
                  http::Fields f(*body);
                  int64_t qty = f.Int("qty");
                  int64_t warn = f.Int("warnQty");
                  if (!f.ok()) return http::WriteMessage(res, 400, http::kBadJSON);
                  writeResult(res, svc.Set(*id, qty, warn));
                });

  router.Handle("POST /pos/v1/stock/{productId}/adjust",
                [&svc, manager](http::Request& req, http::Response& res) {
                  if (!manager(req, res)) return;
                  auto id = productIdOf(req, res);
                  if (!id) return;
                  auto body = bodyOf(req, res);
                  if (!body) return;
                  http::Fields f(*body);
                  int64_t delta = f.Int("delta");
                  std::string reason = f.Str("reason");
                  if (!f.ok()) return http::WriteMessage(res, 400, http::kBadJSON);
                  writeResult(res, svc.Adjust(*id, delta, reason));
                });
}

}  // namespace tillhop::stock

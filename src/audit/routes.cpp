/*
 * Serves the audit log as JSON: the manager gate runs first, then the paging numbers are read from
 * the query and one page is fetched and converted.
 */
#include "audit/routes.h"

#include "audit/audit.h"
#include "http/json.h"
#include "util/text.h"

namespace tillhop::audit {

using http::Json;

namespace {

// A query number within [lo, hi], or def when absent, not a whole number or out of range.
int64_t queryNumber(const http::Request& req, const std::string& key, int64_t def, int64_t lo,
                    int64_t hi) {
  auto n = ParseInt(req.Query(key));
  // Out-of-range numbers fall back to def and are not clamped: limit=500 gives 50, not 200.
  return n && *n >= lo && *n <= hi ? *n : def;
}

void listAudit(store::Db& db, http::Request& req, http::Response& res) {
  int64_t limit = queryNumber(req, "limit", 50, 1, 200);
  int64_t offset = queryNumber(req, "offset", 0, 0, INT64_MAX);
  auto page = List(db, limit, offset);
  if (!page) return http::kMessage(res, 500, kErrRead);
  Json items = Json::array();
  // ProductID is left out of the reply because List does not fill it.
  for (const Entry& e : page->Items) {
    Json item = Json::object();
    item["action"] = e.Action;
    item["orderNo"] = e.OrderNo;
    item["detail"] = e.Detail;
    item["operator"] = e.Operator;
    item["createdAt"] = e.CreatedAt;
    items.push_back(std::move(item));
  }
  Json out = Json::object();
  out["total"] = page->Total;
  out["items"] = std::move(items);
  http::writeJSON(res, 200, out);
}

}  // namespace

void Register(http::Router& router, store::Db& db, http::Gate manager) {
  // The gate is moved into the handler, but db is held by reference and must outlive the router.
  router.Handle("GET /pos/v1/audit",
                [&db, manager = std::move(manager)](http::Request& req, http::Response& res) {
                  if (!manager(req, res)) return;
                  listAudit(db, req, res);
                });
}

}  // namespace tillhop::audit

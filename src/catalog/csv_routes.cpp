// Product CSV export and import, in the catalogue's {"code","message"} error form.
#include "catalog/csv.h"
#include "catalog/routes.h"
#include "http/json.h"

namespace tillhop::catalog {

namespace {

using http::Json;

// The raw body through a byte limit.
Result<std::string_view> readBody(const http::Request& req, size_t limit) {
  // A body of exactly `limit` bytes still passes; one byte more is refused before any parsing
  // starts.
  if (req.body.size() > limit) return Fail(Kind::Invalid, std::string(kErrCSVTooLarge));
  // The view points into `req.body` and copies nothing, so it must not outlive the request.
  return std::string_view(req.body);
}

Json rowErrorsJSON(const std::vector<RowError>& a, const std::vector<RowError>& b) {
  Json out = Json::array();
  for (const auto* list : {&a, &b}) {
    for (const RowError& e : *list) out.push_back(Json{{"line", e.Line}, {"message", e.Message}});
  }
  return out;
}

}  // namespace

void RegisterCSV(http::Router& router, Service& svc, http::Gate manager) {
  router.Handle("GET /pos/v1/products/export", [&svc](http::Request&, http::Response& res) {
    auto products = svc.List("", true);
    if (!products) return http::kCodeMessage(res, Error{Kind::Other, products.error().text});
    res.Send(200, "text/csv; charset=utf-8", ExportCSV(*products));
    res.SetHeader("Content-Disposition", "attachment; filename=\"products.csv\"");
  });

  router.Handle("POST /pos/v1/products/import",
                [&svc, manager](http::Request& req, http::Response& res) {
                  if (!manager(req, res)) return;
                  auto body = readBody(req, kMaxCSVBody);
                  if (!body) return http::kCodeMessage(res, body.error());
                  auto parsed = ParseCSV(*body);
                  if (!parsed) return http::kCodeMessage(res, parsed.error());
                  // Rows that failed to parse do not stop the import; the rows that did parse go
                  // on without them.
                  auto done = ImportCSV(svc.db(), parsed->rows);
                  if (!done) return http::kCodeMessage(res, Error{Kind::Other, done.error().text});
                  // Bad rows still answer 200, and the client learns of them from the body.
                  // `failed` equals the length of `errors`: 2 parse errors and 1 import error give
                  // 3.
                  http::writeJSON(res, 200,
                                  Json{{"errors", rowErrorsJSON(parsed->errors, done->errors)},
                                       {"failed", parsed->errors.size() + done->errors.size()},
                                       {"imported", done->imported}});
                });
}

}  // namespace tillhop::catalog

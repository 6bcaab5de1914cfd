// Category routes. Error bodies carry "message" only, and the service's texts are replaced by
// the fixed messages the client knows.
#include "category/routes.h"

#include "category/category.h"
#include "http/json.h"
#include "util/text.h"

namespace tillhop::category {

namespace {

using http::Json;
using http::Request;
using http::Response;

Json categoryJSON(const Category& c) {
  Json j = Json::object();
  j["id"] = c.ID;
  j["name"] = c.Name;
  j["sort"] = c.Sort;
  j["count"] = c.Count;
  return j;
}

// Turns a service error into status and message by its kind alone. A taken name and a delete
// refused because products remain are both Conflict, so one 409 text names both causes.
void writeErr(Response& res, const Error& e) {
  switch (e.kind) {
    case Kind::NotFound:
      return http::kMessage(res, 404, "类目不存在");
    case Kind::Conflict:
      return http::kMessage(res, 409, "类目重名，或仍被商品使用");
    case Kind::Invalid:
      return http::kMessage(res, 400, "类目名不能为空且不超过 20 字");
    default:
      // Other kinds, such as a database failure, have no fixed message here and show the error's
      // own text.
      return http::kMessage(res, 500, e.text);
  }
}

struct Body {
  std::string name;
  int64_t sort = 0;
};

// {"name": string, "sort": integer}; a missing sort is 0.
std::optional<Body> readBody(const Request& req, Response& res) {
  // Unreadable JSON and a wrongly typed field get the same 400. On nullopt the answer is already
  // written, so the caller just returns.
  auto json = http::ReadJSON(req);
  if (!json) {
    http::kMessage(res, 400, http::kBadJSON);
    return std::nullopt;
  }
  http::Fields f(*json);
  Body b{f.Str("name"), f.Int("sort")};
  if (!f.ok()) {
    http::kMessage(res, 400, http::kBadJSON);
    return std::nullopt;
  }
  return b;
}

// `status` is used for success only; a failure takes its status from `writeErr`.
void answer(Response& res, int status, const Result<Category>& c) {
  if (!c) return writeErr(res, c.error());
  http::writeJSON(res, status, categoryJSON(*c));
}

}  // namespace

void Register(http::Router& router, Service& svc, http::Gate manager) {
  router.Handle("GET /pos/v1/categories", [&svc](Request&, Response& res) {
    auto list = svc.List();
    // The list takes no input, so any failure is answered as a 500 with one fixed text, without
    // going through `writeErr`.
    if (!list) return http::kMessage(res, 500, "读取类目失败");
    Json out = Json::array();
    for (const Category& c : *list) out.push_back(categoryJSON(c));
    http::writeJSON(res, 200, out);
  });

  router.Handle("POST /pos/v1/categories", [&svc, manager](Request& req, Response& res) {
    // Refused callers stop here, before the body is read; the gate must have written the answer.
    if (!manager(req, res)) return;
    auto b = readBody(req, res);
    if (!b) return;
    answer(res, 201, svc.Create(b->name, b->sort));
  });

  router.Handle("PUT /pos/v1/categories/{id}", [&svc, manager](Request& req, Response& res) {
    if (!manager(req, res)) return;
    auto id = http::PathID(req, res, "编号不合法");
    if (!id) return;
    auto b = readBody(req, res);
    if (!b) return;
    // The count in this answer is always 0, because Rename does not compute it; the list route
    // gives the real figure.
    answer(res, 200, svc.Rename(*id, b->name, b->sort));
  });

  router.Handle("DELETE /pos/v1/categories/{id}", [&svc, manager](Request& req, Response& res) {
    if (!manager(req, res)) return;
    auto id = http::PathID(req, res, "编号不合法");
    if (!id) return;
    // A category still carried by products comes back as 409, an unknown id as 404.
    if (auto st = svc.Delete(*id); !st) return writeErr(res, st.error());
    res.status = 204;
  });
}

}  // namespace tillhop::category

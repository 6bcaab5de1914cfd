/*
 * Serves stocktake sheets over HTTP: list, open, read, enter counts and close. The three writing
 * routes run the manager gate before they look at the id or the body. This layer checks only the
 * shape of the input; rules such as an open status or non-negative counts are left to the service.
 * Apart from the list, service results leave through writeResult, which sends either the error or
 * the whole sheet. Handlers capture the service by reference, so it must outlive them.
 */
#include "stocktake/routes.h"

#include "http/json.h"
#include "stocktake/stocktake.h"
#include "util/text.h"

namespace tillhop::stocktake {

namespace {

using http::Json;

Json itemJSON(const Item& it) {
  Json j = Json::object();
  j["productId"] = it.ProductID;
  j["name"] = it.Name;
  j["systemQty"] = it.SystemQty;
  // null keeps "not counted" apart from a count of 0. The diff cannot tell them apart from a
  // match: with a system quantity of 5, both an uncounted line and a count of 5 give 0.
  j["actualQty"] = it.ActualQty ? Json(*it.ActualQty) : Json(nullptr);
  j["diff"] = it.Diff;
  return j;
}

Json sheetJSON(const Sheet& s) {
  Json j = Json::object();
  j["id"] = s.ID;
  j["status"] = s.Status;
  j["note"] = s.Note;
  j["operator"] = s.Operator;
  j["createdAt"] = s.CreatedAt;
  // An open sheet has no closedAt key at all, rather than a null one.
  if (s.ClosedAt) j["closedAt"] = *s.ClosedAt;
  // null means the lines were not loaded, as in the list route; a loaded sheet without lines gives
  // an empty array.
  if (s.Items) {
    Json items = Json::array();
    for (const Item& it : *s.Items) items.push_back(itemJSON(it));
    j["items"] = std::move(items);
  } else {
    j["items"] = nullptr;
  }
  return j;
}

// `status` applies to success only; an error is handed to kMessage, which is not given it.
void writeResult(http::Response& res, int status, const Result<Sheet>& r) {
  if (!r) return http::kMessage(res, r.error());
  http::writeJSON(res, status, sheetJSON(*r));
}

// A text field of an optional body: an empty, undecodable or mistyped body reads as "".
std::string optionalText(const http::Request& req, std::string_view key) {
  auto body = http::ReadJSON(req);
  if (!body) return "";
  http::Fields f(*body);
  return f.Str(key);
}

// The counts of a PUT items body, a product named twice keeping its last count; nullopt when
// the body is not valid JSON of that shape.
std::optional<std::map<int64_t, int64_t>> countsOf(const http::Request& req) {
  auto body = http::ReadJSON(req);
  if (!body) return std::nullopt;
  http::Fields f(*body);
  const Json* items = f.Array("items");
  // Checked before the null test below, so a mistyped `items` is refused, while a null pointer
  // with ok() still true gives an empty map and changes no counts.
  if (!f.ok()) return std::nullopt;
  std::map<int64_t, int64_t> counts;
  if (!items) return counts;
  for (const Json& el : *items) {
    if (!el.is_object()) return std::nullopt;
    http::Fields line(el);
    int64_t product_id = line.Int("productId");
    int64_t qty = line.Int("actualQty");
    // One bad line rejects the whole body, so SetActual is not called with part of the counts.
    if (!line.ok()) return std::nullopt;
    // Assignment makes the last entry win: product 7 sent with 3 and then 5 is stored as 5. An
    // emplace would keep the 3.
    counts[product_id] = qty;
  }
  return counts;
}

}  // namespace

void Register(http::Router& router, Service& svc, http::Gate manager) {
  router.Handle("GET /pos/v1/stocktakes", [&svc](http::Request& req, http::Response& res) {
    // A limit that does not parse becomes 0, which List, like any value outside 1..100, replaces
    // with 20.
    auto sheets = svc.List(ParseInt(req.Query("limit")).value_or(0));
    if (!sheets) return http::kMessage(res, 500, "读取盘点单失败");
    Json arr = Json::array();
    for (const Sheet& s : *sheets) arr.push_back(sheetJSON(s));
    http::writeJSON(res, 200, arr);
  });

  router.Handle("POST /pos/v1/stocktakes",
                [&svc, manager](http::Request& req, http::Response& res) {
                  if (!manager(req, res)) return;
                  auto body = http::ReadJSON(req);
                  std::string note, op;
                  // The body is optional: without a readable one the sheet is opened with an empty
                  // note and operator. ok() is not asked, so a mistyped field does not stop the
                  // creation.
                  if (body) {
                    http::Fields f(*body);
                    note = f.Str("note");
                    op = f.Str("operator");
                  }
                  writeResult(res, 201, svc.Create(note, op));
                });

  router.Handle("GET /pos/v1/stocktakes/{id}", [&svc](http::Request& req, http::Response& res) {
    auto id = http::PathID(req, res, "盘点单编号不合法");
    if (!id) return;
    writeResult(res, 200, svc.Get(*id));
  });

  router.Handle("PUT /pos/v1/stocktakes/{id}/items",
                [&svc, manager](http::Request& req, http::Response& res) {
                  if (!manager(req, res)) return;
                  auto id = http::PathID(req, res, "盘点单编号不合法");
                  if (!id) return;
                  auto counts = countsOf(req);
                  if (!counts) return http::kMessage(res, 400, http::kBadJSON);
                  writeResult(res, 200, svc.SetActual(*id, *counts));
                });

  router.Handle("POST /pos/v1/stocktakes/{id}/close",
                [&svc, manager](http::Request& req, http::Response& res) {
                  if (!manager(req, res)) return;
                  auto id = http::PathID(req, res, "盘点单编号不合法");
                  if (!id) return;
                  // Close stores this operator on the sheet in place of the one given at creation,
                  // and in each audit row it writes.
                  writeResult(res, 200, svc.Close(*id, optionalText(req, "operator")));
                });
}

}  // namespace tillhop::stocktake

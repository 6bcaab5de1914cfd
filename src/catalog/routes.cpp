// Product and recipe routes: decode, call the service, answer JSON in the catalogue's
// {"code","message"} error form.
#include "catalog/routes.h"

#include <string>

#include "catalog/catalog.h"
#include "http/json.h"
#include "http/json_text.h"
#include "util/money.h"
#include "util/text.h"

namespace tillhop::catalog {

namespace {

using http::Json;
using http::Request;
using http::Response;

constexpr std::string_view kBadID = "商品编号不合法";

// Yuan as a JSON number: 1250 → 12.5, 1300 → 13.
void appendYuan(std::string& out, int64_t fen) {
  // Whole yuan stay in integer arithmetic and print without a fraction, 0 included; only amounts
  // with a remainder go through a double.
  if (fen % 100 == 0) return http::AppendJSONInt(out, fen / 100);
  http::AppendJSONDouble(out, YuanOf(fen));
}

// `,"key":`, for every key after an object's first.
void appendKey(std::string& out, std::string_view key) {
  // The key is copied without escaping, so pass only literals that need none. The leading comma
  // means something must already stand in the object.
  out += ",\"";
  out += key;
  out += "\":";
}

// The product's JSON, written straight into `out`: a list of every product is one long text,
// not a document of thousands of objects.
void appendProduct(std::string& out, const Product& p) {
  // The id is written by hand because `appendKey` would put a comma before it. It is always
  // present, which lets every later key, optional or not, start with a comma. It goes out as a
  // quoted string, not a number.
  out += "{\"id\":\"";
  http::AppendJSONInt(out, p.ID);
  out += '"';
  appendKey(out, "name");
  http::AppendJSONString(out, p.Name);
  // An empty barcode leaves the key out instead of sending an empty string; image and bundle below
  // follow the same rule.
  if (!p.Barcode.empty()) {
    appendKey(out, "barcode");
    http::AppendJSONString(out, p.Barcode);
  }
  appendKey(out, "category");
  http::AppendJSONString(out, p.Category);
  appendKey(out, "price");
  appendYuan(out, p.Price);
  appendKey(out, "cost");
  appendYuan(out, p.Cost);
  appendKey(out, "hot");
  http::AppendJSONBool(out, p.Hot);
  appendKey(out, "active");
  http::AppendJSONBool(out, p.Active);
  appendKey(out, "sort");
  http::AppendJSONInt(out, p.Sort);
  appendKey(out, "kind");
  // A product stored without a kind is reported as `kKindSingle`, so the key is present and filled
  // for such rows too.
  http::AppendJSONString(out, p.Kind.empty() ? kKindSingle : std::string_view(p.Kind));
  if (!p.Image.empty()) {
    appendKey(out, "image");
    http::AppendJSONString(out, p.Image);
  }
  if (!p.Bundle.empty()) {
    appendKey(out, "bundle");
    out += '[';
    for (size_t i = 0; i < p.Bundle.size(); ++i) {
      const BundleItem& b = p.Bundle[i];
      if (i > 0) out += ',';
      out += "{\"componentId\":\"";
      http::AppendJSONInt(out, b.ComponentID);
      out += '"';
      appendKey(out, "name");
      http::AppendJSONString(out, b.Name);
      appendKey(out, "qty");
      http::AppendJSONInt(out, b.Qty);
      appendKey(out, "groupId");
      http::AppendJSONInt(out, b.GroupID);
      out += '}';
    }
    out += ']';
  }
  out += '}';
}

// Here `componentId` is a JSON number, unlike the quoted string in a product's bundle.
Json bomJSON(const BOMItem& l) {
  Json j = Json::object();
  j["componentId"] = l.ComponentID;
  j["qtyMilli"] = l.QtyMilli;
  j["lossBp"] = l.LossBp;
  j["sort"] = l.Sort;
  return j;
}

// On failure the 400 is already written, so a caller that gets nullopt must return without
// answering again. `object` is handed to `ReadJSON`; `readBOM` passes false because its body is an
// array or null.
std::optional<Json> readBody(const Request& req, Response& res, bool object = true) {
  auto body = http::ReadJSON(req, object);
  if (!body) {
    http::kCodeMessage(res, 400, body.error().text);
    return std::nullopt;
  }
  return std::move(*body);
}

// A component id arrives as a decimal string (as product JSON sends it) or as a JSON number (as
// the web client sends it back). A string that is not a decimal integer reads as 0, which the
// save skips.
bool componentID(const Json& v, int64_t& out) {
  if (v.is_null()) {
    out = 0;
    return true;
  }
  if (v.is_string()) {
    out = ParseInt(v.get<std::string>()).value_or(0);
    return true;
  }
  // Only here can the function fail: a value that is neither null nor a string, and that `JsonInt`
  // cannot read, makes `decodeSave` reject the whole request.
  auto n = http::JsonInt(v);
  if (!n) return false;
  out = *n;
  return true;
}

// The save request of create and update; false when a field has the wrong type.
bool decodeSave(const Json& body, ProductInput& in) {
  // `f` is asked for its verdict once, at the end, so the fields can be read in a row without a
  // check after each. On false, `in` may be partly filled and must not be used, as `readSave`
  // ensures.
  http::Fields f(body);
  in.Kind = f.Str("kind");
  if (const Json* items = f.Array("bundle")) {
    for (const Json& el : *items) {
      if (!el.is_object()) return false;
      http::Fields item(el);
      BundleItem b;
      // A missing `componentId` is not an error; the item keeps the value `BundleItem` starts
      // with.
      if (auto it = el.find("componentId"); it != el.end() && !componentID(*it, b.ComponentID)) {
        return false;
      }
      b.Qty = item.Int("qty");
      b.GroupID = item.Int("groupId");
      // Each item has its own `Fields`, whose failures `f` does not see, so it must be checked
      // before the item is added.
      if (!item.ok()) return false;
      in.Bundle.push_back(b);
    }
  }
  in.Name = f.Str("name");
  in.Barcode = f.Str("barcode");
  in.Category = f.Str("category");
  in.Price = f.Num("price");
  in.Cost = f.Num("cost");
  in.Hot = f.Bool("hot");
  in.Sort = f.Int("sort");
  return f.ok();
}

// Joins the body read and the decoding for create and update. Either failure has been answered
// with 400 when nullopt comes back.
std::optional<ProductInput> readSave(const Request& req, Response& res) {
  auto body = readBody(req, res);
  if (!body) return std::nullopt;
  ProductInput in;
  if (!decodeSave(*body, in)) {
    http::kCodeMessage(res, 400, http::kBadJSON);
    return std::nullopt;
  }
  return in;
}

// A recipe: an array of {"componentId", "qtyMilli", "lossBp"} (null reads as no lines).
std::optional<std::vector<BOMItem>> readBOM(const Request& req, Response& res) {
  auto body = readBody(req, res, false);
  if (!body) return std::nullopt;
  std::vector<BOMItem> lines;
  // An empty list is a valid result and differs from nullopt: the caller goes on to save it, just
  // as it would for `[]`.
  if (body->is_null()) return lines;
  if (!body->is_array()) {
    http::kCodeMessage(res, 400, http::kBadJSON);
    return std::nullopt;
  }
  for (const Json& el : *body) {
    http::Fields f(el);
    // An element such as `5` or `"x"` is marked as failed by hand, so the one `ok()` check below
    // covers both a wrong element and a wrong field.
    if (!el.is_object()) f.Fail();
    // The trailing 0 fills `Sort`; a `sort` sent by the client is not read, although `bomJSON`
    // sends one out.
    BOMItem l{f.Int("componentId"), f.Int("qtyMilli"), f.Int("lossBp"), 0};
    if (!f.ok()) {
      http::kCodeMessage(res, 400, http::kBadJSON);
      // One bad line refuses the whole recipe, and since nothing has been saved yet, the stored
      // one stays as it was.
      return std::nullopt;
    }
    lines.push_back(l);
  }
  return lines;
}

// `status` applies to success only (201 for create, 200 for update and activation); on failure the
// answer is built from the service's error.
void answerProduct(Response& res, int status, const Result<Product>& p) {
  if (!p) return http::kCodeMessage.Detail(res, p.error());
  std::string out;
  appendProduct(out, *p);
  http::WriteJSONText(res, status, std::move(out));
}

}  // namespace

void Register(http::Router& router, Service& svc, http::Gate manager) {
  router.Handle("GET /pos/v1/products", [&svc](Request& req, Response& res) {
    std::string out = "[";
    // Products are appended as the service hands them over, but nothing is sent until the listing
    // has succeeded. A failure halfway therefore answers a plain 500 and the partial array is
    // dropped.
    auto st = svc.ListEach(req.Query("keyword"), req.Query("includeInactive") == "true",
                           [&out](const Product& p) {
                             // `out` starts as the single character `[`, so a size above 1 means a
                             // product is already there. The first product gets no comma, the
                             // second does.
                             if (out.size() > 1) out += ',';
                             appendProduct(out, p);
                           });
    if (!st) return http::kCodeMessage(res, 500, st.error().text);
    out += ']';
    http::WriteJSONText(res, 200, std::move(out));
  });

  router.Handle("POST /pos/v1/products", [&svc, manager](Request& req, Response& res) {
    if (!manager(req, res)) return;
    auto in = readSave(req, res);
    if (!in) return;
    answerProduct(res, 201, svc.Create(*in));
  });

  router.Handle("PUT /pos/v1/products/{id}", [&svc, manager](Request& req, Response& res) {
    // The gate comes before the id and the body are looked at. When it refuses, the handler
    // returns without writing, so the gate itself has to supply the answer; `PathID` and the body
    // readers are used the same way.
    if (!manager(req, res)) return;
    auto id = http::PathID(req, res, kBadID, http::kCodeMessage);
    if (!id) return;
    auto in = readSave(req, res);
    if (!in) return;
    answerProduct(res, 200, svc.Update(*id, *in));
  });

  router.Handle("POST /pos/v1/products/{id}/active", [&svc, manager](Request& req, Response& res) {
    if (!manager(req, res)) return;
    auto id = http::PathID(req, res, kBadID, http::kCodeMessage);
    if (!id) return;
    auto body = readBody(req, res);
    if (!body) return;
    http::Fields f(*body);
    bool active = f.Bool("active");
    // Checked before the service call, so a wrongly typed `active` cannot switch the product.
    if (!f.ok()) return http::kCodeMessage(res, 400, http::kBadJSON);
    answerProduct(res, 200, svc.SetActive(*id, active));
  });

  router.Handle("DELETE /pos/v1/products/{id}", [&svc, manager](Request& req, Response& res) {
    if (!manager(req, res)) return;
    auto id = http::PathID(req, res, kBadID, http::kCodeMessage);
    if (!id) return;
    if (auto st = svc.Delete(*id); !st) return http::kCodeMessage.Detail(res, st.error());
    // Success carries no body, so only the status is set.
    res.status = 204;
  });

  router.Handle("GET /pos/v1/products/{id}/bom", [&svc](Request& req, Response& res) {
    auto id = http::PathID(req, res, kBadID, http::kCodeMessage);
    if (!id) return;
    auto lines = svc.BOM(*id);
    if (!lines) return http::kCodeMessage.Detail(res, lines.error());
    // A product without recipe lines answers `null`, not `[]`. `readBOM` accepts `null` as no
    // lines, so a client can send back what it received.
    if (lines->empty()) return http::writeJSON(res, 200, nullptr);
    Json out = Json::array();
    for (const BOMItem& l : *lines) out.push_back(bomJSON(l));
    http::writeJSON(res, 200, out);
  });

  router.Handle("PUT /pos/v1/products/{id}/bom", [&svc, manager](Request& req, Response& res) {
    if (!manager(req, res)) return;
    auto id = http::PathID(req, res, kBadID, http::kCodeMessage);
    if (!id) return;
    auto lines = readBOM(req, res);
    if (!lines) return;
    // The lines must be saved before the roll-up below; if the save fails, no cost is computed and
    // the error is the answer.
    if (auto st = svc.SetBOM(*id, *lines); !st) return http::kCodeMessage.Detail(res, st.error());
    // The save stands even when the roll-up fails; the cost then reads 0.
    Json out = Json::object();
    out["costMinor"] = svc.RollupCost(*id).value_or(0);
    out["ok"] = true;
    http::writeJSON(res, 200, out);
  });
}

}  // namespace tillhop::catalog

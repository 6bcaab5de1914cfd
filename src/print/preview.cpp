/*
 * Answers four HTTP routes with raw printer bytes: a stored job's payload, an order's receipt, a
 * sample receipt from unsaved settings, and product labels. RegisterPreview moves the
 * PreviewSource into one shared object that the handlers capture, so its gate and callbacks live
 * as long as the routes do. A handler reads its input, fetches or renders through the source or
 * the database, and ends in writeBytes or in one error message. Records not found become 404,
 * other lookup failures 500 with the error's own text.
 */
#include "print/preview.h"

#include "http/json.h"
#include "print/print.h"

namespace tillhop::print {

namespace {

using http::Json;

constexpr std::string_view kBadJobID = "编号不合法";

void writeBytes(http::Response& res, std::string bytes) {
  res.Send(200, "application/octet-stream", std::move(bytes));
  // The bytes follow the settings and the queue of the moment; never serve them from a cache.
  res.SetHeader("Cache-Control", "no-store");
}

void jobPayload(store::Db& db, http::Request& req, http::Response& res) {
  auto id = http::PathID(req, res, kBadJobID);
  // PathID was handed the response and the message for a bad id, so a missing id only ends the
  // handler here.
  if (!id) return;
  auto bytes = JobPayload(db, *id);
  if (!bytes) {
    if (bytes.error().kind == Kind::NotFound) return http::kMessage(res, 404, kErrJobNotFound);
    return http::kMessage(res, 500, bytes.error().text);
  }
  writeBytes(res, std::move(*bytes));
}

void orderReceipt(const PreviewSource& src, http::Request& req, http::Response& res) {
  auto bytes = src.order_receipt(req.Param("orderNo"));
  if (!bytes) {
    if (bytes.error().kind == Kind::NotFound) {
      return http::kMessage(res, 404, kErrOrderNotFound);
    }
    return http::kMessage(res, 500, bytes.error().text);
  }
  writeBytes(res, std::move(*bytes));
}

// The body is the settings form as it stands: only the receipt's keys are taken, each a string.
void sample(const PreviewSource& src, http::Request& req, http::Response& res) {
  auto body = http::ReadJSON(req);
  if (!body) return http::kMessage(res, 400, http::kBadJSON);
  SettingEdits edits;
  for (std::string_view key : kPreviewKeys) {
    auto it = body->find(key);
    // An absent or null key stays out of the edits, so the stored setting shows through; an empty
    // string is an edit like any other and is passed on.
    if (it == body->end() || it->is_null()) continue;
    if (!it->is_string()) return http::kMessage(res, 400, http::kBadJSON);
    edits.emplace(std::string(key), it->get<std::string>());
  }
  writeBytes(res, src.sample(edits));
}

// One label of each product, in order, each cut off as the printer cuts it.
void labels(const PreviewSource& src, http::Request& req, http::Response& res) {
  auto body = http::ReadJSON(req);
  if (!body) return http::kMessage(res, 400, http::kBadJSON);
  http::Fields f(*body);
  const Json* ids = f.Array("productIds");
  if (!f.ok()) return http::kMessage(res, 400, http::kBadJSON);
  if (!ids || ids->empty()) return http::kMessage(res, 400, kErrNoProducts);
  std::string shop = src.labels.shop_name();
  // Labels are collected in full before answering, so a failure at the third product sends only
  // the error, not two labels followed by a message. An id listed twice gives two labels.
  std::string bytes;
  for (const Json& v : *ids) {
    auto id = http::JsonInt(v);
    if (!id) return http::kMessage(res, 400, http::kBadJSON);
    auto p = src.labels.product(*id);
    if (!p) {
      if (p.error().kind == Kind::NotFound) {
        return http::kMessage(res, 404, "商品 " + std::to_string(*id) + " 不存在");
      }
      return http::kMessage(res, 500, p.error().text);
    }
    bytes += escpos::RenderLabel({shop, p->Name, money(p->Price), p->Barcode, ""},
                                 src.labels.paper ? src.labels.paper() : escpos::kPaper58);
  }
  writeBytes(res, std::move(bytes));
}

}  // namespace

Result<std::string> JobPayload(store::Db& db, int64_t id) {
  auto row = db.QueryRow("SELECT payload FROM t_pos_print_job WHERE id = ?", id);
  if (!row) return Fail(row.error());
  // The result has two layers: the outer one fails when the query fails, the inner one is empty
  // when no row matched. Keeping them apart lets jobPayload answer 500 or 404.
  if (!*row) return Fail(Kind::NotFound, std::string(kErrJobNotFound));
  return (**row).Text(0);
}

void RegisterPreview(http::Router& router, PreviewSource source) {
  // Shared because the handlers outlive this call. The source's db member is a reference, so the
  // database must outlive the router's handlers.
  auto src = std::make_shared<PreviewSource>(std::move(source));
  router.Handle("GET /pos/v1/print/jobs/{id}/payload",
                [src](http::Request& req, http::Response& res) {
                  if (!src->manager(req, res)) return;
                  jobPayload(src->db, req, res);
                });
  router.Handle("GET /pos/v1/orders/{orderNo}/receipt",
                [src](http::Request& req, http::Response& res) { orderReceipt(*src, req, res); });
  router.Handle("POST /pos/v1/print/preview", [src](http::Request& req, http::Response& res) {
    if (!src->manager(req, res)) return;
    sample(*src, req, res);
  });
  router.Handle("POST /pos/v1/print/labels/preview",
                [src](http::Request& req, http::Response& res) { labels(*src, req, res); });
}

}  // namespace tillhop::print

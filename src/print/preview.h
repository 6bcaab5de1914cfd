// Receipt preview: the very bytes a printer gets, handed to the browser, which draws them as the
// paper would come out. Nothing here queues or prints; a preview never changes a job or an order.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "http/router.h"
#include "print/routes.h"
#include "store/db.h"
#include "util/error.h"

namespace tillhop::print {

inline constexpr std::string_view kErrJobNotFound = "打印任务不存在";
inline constexpr std::string_view kErrOrderNotFound = "订单不存在";

// Setting values laid over the stored ones for a sample receipt (edits not yet saved).
using SettingEdits = std::map<std::string, std::string, std::less<>>;

// The keys a sample receipt takes from unsaved edits; any other key in the body is ignored.
inline constexpr std::string_view kPreviewKeys[] = {
    "shop_name",       "shop_phone",      "shop_footer", "receipt_footer",
    "receipt_qr_text", "currency_symbol", "locale",      "paper_width"};

// The stored payload of a print job; NotFound when there is no such job.
Result<std::string> JobPayload(store::Db& db, int64_t id);

struct PreviewSource {
  store::Db& db;
  http::Gate manager;
  // The receipt bytes of an order as its reprint would print them; NotFound for no such order.
  std::function<Result<std::string>(const std::string& order_no)> order_receipt;
  // Receipt bytes of a made-up sale with the shop's settings and the edits over them.
  std::function<std::string(const SettingEdits& edits)> sample;
  // The products and the shop name, as the label printing route reads them.
  LabelSource labels;
};

// GET  /pos/v1/print/jobs/{id}/payload   manager: the job's bytes
// GET  /pos/v1/orders/{orderNo}/receipt  signed in: the order's receipt, nothing queued
// POST /pos/v1/print/preview             manager: a sample receipt from {"key": "value", …}
// POST /pos/v1/print/labels/preview      signed in: one label of each of {"productIds": [ids]}
// Bytes are answered as application/octet-stream.
void RegisterPreview(http::Router& router, PreviewSource source);

}  // namespace tillhop::print

// The HTTP face of the print module.
#pragma once
#include "http/router.h"
#include "print/print.h"

namespace tillhop::print {

// GET /pos/v1/print/jobs and POST /pos/v1/printers/test, both behind the manager gate.
void Register(http::Router& router, Service& svc, http::Gate manager);

inline constexpr std::string_view kErrNoProducts = "请选择商品";

// What a shelf label shows of a product.
struct LabelProduct {
  std::string Name;
  int64_t Price = 0;  // fen
  std::string Barcode;
};

struct LabelSource {
  // The product, or an error of kind NotFound when there is none.
  std::function<Result<LabelProduct>(int64_t id)> product;
  std::function<std::string()> shop_name;
};

// POST /pos/v1/print/labels (any signed-in staff): labels straight to the default printer.
void RegisterLabels(http::Router& router, Service& svc, LabelSource source);

}  // namespace tillhop::print

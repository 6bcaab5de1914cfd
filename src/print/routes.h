// The HTTP face of the print module.
#pragma once
#include "http/router.h"
#include "print/print.h"

namespace tillhop::print {

// GET /pos/v1/print/jobs and POST /pos/v1/printers/test, both behind the manager gate, and
// GET /pos/v1/printers/status for every signed-in staff member (the till's status bar).
void Register(http::Router& router, Service& svc, http::Gate manager);

// POST /pos/v1/drawer/open (manager): the drawer pulse on the default printer, when the shop has
// switched the drawer on (drawer() gives the pulse, or none when it is off).
void RegisterDrawer(http::Router& router, Service& svc, http::Gate manager,
                    std::function<std::optional<escpos::DrawerPulse>()> drawer);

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
  // The default printer's roll; absent means 58 mm.
  std::function<escpos::Paper()> paper = {};
};

// POST /pos/v1/print/labels (any signed-in staff): labels straight to the default printer.
void RegisterLabels(http::Router& router, Service& svc, LabelSource source);

}  // namespace tillhop::print

// The HTTP face of the stock module.
#pragma once
#include "http/router.h"
#include "stock/stock.h"

namespace tillhop::stock {

// GET /pos/v1/stock, GET /pos/v1/stock/alerts (signed in); PUT /pos/v1/stock/{productId} and
// POST /pos/v1/stock/{productId}/adjust (behind `manager`).
void Register(http::Router& router, Service& svc, http::Gate manager);

}  // namespace tillhop::stock

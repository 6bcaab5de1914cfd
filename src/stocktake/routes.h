// The HTTP face of the stocktake module.
#pragma once
#include "http/router.h"
#include "stocktake/stocktake.h"

namespace tillhop::stocktake {

// GET /pos/v1/stocktakes, GET /pos/v1/stocktakes/{id} (signed in); POST /pos/v1/stocktakes,
// PUT /pos/v1/stocktakes/{id}/items, POST /pos/v1/stocktakes/{id}/close (behind `manager`).
void Register(http::Router& router, Service& svc, http::Gate manager);

}  // namespace tillhop::stocktake

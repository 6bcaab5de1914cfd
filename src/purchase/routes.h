// The HTTP face of the purchase module.
#pragma once
#include "http/router.h"
#include "purchase/purchase.h"

namespace tillhop::purchase {

// GET /pos/v1/purchases, GET /pos/v1/purchases/{id} (signed in); POST /pos/v1/purchases (behind
// `manager`).
void Register(http::Router& router, Service& svc, http::Gate manager);

}  // namespace tillhop::purchase

// The HTTP face of the kitchen module.
#pragma once
#include "http/router.h"
#include "kitchen/kitchen.h"

namespace tillhop::kitchen {

// GET /pos/v1/kitchen/stations (signed in); POST, PUT …/{id} and DELETE …/{id} behind the
// manager gate.
void Register(http::Router& router, Service& svc, http::Gate manager);

}  // namespace tillhop::kitchen

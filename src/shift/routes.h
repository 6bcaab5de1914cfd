// The HTTP face of the shift module.
#pragma once
#include "http/router.h"
#include "shift/shift.h"

namespace tillhop::shift {

// GET /pos/v1/shifts/latest, POST /pos/v1/shifts/open, POST /pos/v1/shifts/{id}/close; the
// access gate in front of the router admits only signed-in staff.
void Register(http::Router& router, Service& svc);

}  // namespace tillhop::shift

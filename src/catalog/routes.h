// The HTTP face of the catalog module.
#pragma once
#include "catalog/catalog.h"
#include "catalog/csv.h"
#include "http/router.h"

namespace tillhop::catalog {

// Product and recipe routes. Reads are open to every signed-in staff member; writes pass
// `manager` first.
void Register(http::Router& router, Service& svc, http::Gate manager);

// GET /pos/v1/products/export (signed in) and POST /pos/v1/products/import (manager), answering
// in the catalogue's {"code","message"} error form.
void RegisterCSV(http::Router& router, Service& svc, http::Gate manager);

}  // namespace tillhop::catalog

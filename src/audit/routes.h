// The audit list route, for managers.
#pragma once
#include "http/request.h"
#include "http/router.h"
#include "store/db.h"

namespace tillhop::audit {

// GET /pos/v1/audit?limit=&offset=: the newest rows first; limit 1..200 (else 50), offset ≥ 0
// (else 0).
void Register(http::Router& router, store::Db& db, http::Gate manager);

}  // namespace tillhop::audit

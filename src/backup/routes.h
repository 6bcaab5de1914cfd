// POST /pos/v1/admin/backup (managers): a snapshot on demand, {"file","bytes"}.
#pragma once
#include "backup/backup.h"
#include "http/request.h"
#include "http/router.h"

namespace tillhop::backup {

void Register(http::Router& router, Service& svc, http::Gate manager);

}  // namespace tillhop::backup

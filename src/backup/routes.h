// The backup routes, all for managers:
//   POST /pos/v1/admin/backup                      a snapshot on demand, {"file","bytes"}
//   GET  /pos/v1/admin/backups                     the snapshots, newest first, with their checks
//   POST /pos/v1/admin/backups/{file}/restore      restore one (the current data snapshotted first)
#pragma once
#include "backup/backup.h"
#include "http/request.h"
#include "http/router.h"

namespace tillhop::backup {

void Register(http::Router& router, Service& svc, http::Gate manager);

}  // namespace tillhop::backup

// The manager-only system routes: the audit list and opening the system firewall.
#pragma once
#include "http/request.h"
#include "http/router.h"
#include "store/db.h"

namespace tillhop::app {

inline constexpr std::string_view kErrAuditRead = "读取审计失败";
inline constexpr std::string_view kErrNoExePath = "找不到程序路径";

// GET /pos/v1/audit?limit=&offset=: the newest audit rows first.
void RegisterAudit(http::Router& router, store::Db& db, http::Gate manager);
// POST /pos/v1/system/firewall/allow: asks the platform to let other devices reach us.
void RegisterFirewall(http::Router& router, http::Gate manager);

}  // namespace tillhop::app

// The HTTP face of the staff module: the access gate in front of the whole router, the manager
// gate handed to manager-only routes, and the login and staff administration routes.
#pragma once
#include "http/json.h"
#include "http/request.h"
#include "http/router.h"
#include "staff/staff.h"

namespace tillhop::staff {

// Wraps `next`: paths outside /pos/v1/, the health route, the login route and the pictures pass
// as they are; every other request needs a live session, whose Staff it puts on the request.
// Otherwise 401 {"code":"Unauthorized","message":"登录已过期，请重新登录"}.
http::Handler Middleware(const Service& svc, http::Handler next);

// The manager check under every manager-only route: true when `token` is a live session of a
// manager; otherwise writes 401 kErrSessionExpired or 403 `refusal` with `write` (the route's
// error form) and returns false.
bool CheckManager(const Service& svc, std::string_view token, std::string_view refusal,
                  const http::MessageWriter& write, http::Response& res);

// The manager gate: CheckManager in the {"message"} form with 403 kErrNeedManager. It takes the
// rest of the header after "Bearer " as it stands (no trimming), so a padded token that passes
// the access gate does not pass here.
bool requireManager(const http::Request& req, const Service& svc, http::Response& res);
// requireManager as the gate handed to the modules' manager-only routes.
http::Gate ManagerGate(const Service& svc);

// Login, logout, me and the staff administration routes.
void Register(http::Router& router, Service& svc);

}  // namespace tillhop::staff

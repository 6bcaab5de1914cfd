// The HTTP face of the staff module: the access gate in front of the whole router, the manager
// gate handed to manager-only routes, and the login and staff administration routes.
#pragma once
#include "http/request.h"
#include "http/router.h"
#include "staff/staff.h"

namespace tillhop::staff {

// Wraps `next`: paths outside /pos/v1/, the health route, the login route and the pictures pass
// as they are; every other request needs a live session, whose Staff it puts on the request.
// Otherwise 401 {"code":"Unauthorized","message":"登录已过期，请重新登录"}.
http::Handler Middleware(const Service& svc, http::Handler next);

// requireManager: a live session of a manager, else 401 / 403 {"message"}. It takes the rest of
// the header after "Bearer " as it stands (no trimming), so a padded token does not pass here.
http::Gate ManagerGate(const Service& svc);

// Login, logout, me and the staff administration routes.
void Register(http::Router& router, Service& svc);

}  // namespace tillhop::staff

/*
 * Checks bearer tokens before a request reaches its handler. Middleware lets open paths through
 * and otherwise asks Service::Verify who is signed in, while requireManager hands its token to
 * CheckManager, which also demands the manager role. The returned closures hold the service by
 * reference, so it must outlive them.
 */
#include "staff/gate.h"

#include "http/json.h"

namespace tillhop::staff {

namespace {

bool openPath(const std::string& p) {
  // Health and login must match exactly, while the images rule covers whatever follows its prefix.
  return !p.starts_with("/pos/v1/") || p == "/pos/v1/health" || p == "/pos/v1/auth/login" ||
         p.starts_with("/pos/v1/images/");
}

}  // namespace

http::Handler Middleware(const Service& svc, http::Handler next) {
  return [&svc, next = std::move(next)](http::Request& req, http::Response& res) {
    if (!openPath(req.path)) {
      std::optional<Staff> who = svc.Verify(bearer(req));
      if (!who) {
        http::kCodeMessage(res, 401, kErrSessionExpired);
        return;
      }
      req.staff = std::move(*who);
    }
    next(req, res);
  };
}

bool CheckManager(const Service& svc, std::string_view token, std::string_view refusal,
                  const http::MessageWriter& write, http::Response& res) {
  std::optional<Staff> who = svc.Verify(token);
  if (!who) {
    write(res, 401, kErrSessionExpired);
    return false;
  }
  if (who->Role != kRoleManager) {
    write(res, 403, refusal);
    return false;
  }
  return true;
}

bool requireManager(const http::Request& req, const Service& svc, http::Response& res) {
  std::string h = req.Header("Authorization");
  // A bare "Bearer " leaves the token empty, which Verify refuses, so the answer is 401.
  std::string token = h.size() > 7 && h.starts_with("Bearer ") ? h.substr(7) : "";
  return CheckManager(svc, token, kErrNeedManager, http::kMessage, res);
}

http::Gate ManagerGate(const Service& svc) {
  return [&svc](http::Request& req, http::Response& res) { return requireManager(req, svc, res); };
}

}  // namespace tillhop::staff

// Login, logout, me and the staff administration routes; errors in the "code"+"message" form.
#include "http/json.h"
#include "staff/gate.h"
#include "util/text.h"

namespace tillhop::staff {

namespace {

using http::Json;

// The one shape in which the list, create, update and active routes return an account. StaffRecord
// carries no salt or key, so none can end up here.
Json recordJSON(const StaffRecord& r) {
  Json j = Json::object();
  j["id"] = r.ID;
  j["name"] = r.Name;
  j["username"] = r.Username;
  j["role"] = r.Role;
  j["active"] = r.Active;
  j["createdAt"] = r.CreatedAt;
  return j;
}

// The shorter shape shared by login and me, so a client can treat both answers alike.
Json staffJSON(const Staff& s) { return Json{{"id", s.ID}, {"name", s.Name}, {"role", s.Role}}; }

struct SaveRequest {
  std::string name, username, pin, role;
};

// Decodes the body, or writes the 400 and returns nullopt.
std::optional<SaveRequest> readSave(const http::Request& req, http::Response& res) {
  auto body = http::ReadJSON(req);
  // The comma expression writes the error first and then yields nullopt, so a caller that gets
  // nullopt must return without writing again.
  if (!body) return http::kCodeMessage.Detail(res, body.error()), std::nullopt;
  http::Fields f(*body);
  SaveRequest s{f.Str("name"), f.Str("username"), f.Str("pin"), f.Str("role")};
  // The check comes after all four reads, so one answer covers a problem in whichever field had
  // it.
  if (!f.ok()) return http::kCodeMessage(res, 400, http::kBadJSON), std::nullopt;
  return s;
}

// withManager: the manager check on the trimmed bearer token, in the "code" form with 403
// "仅店长可管理员工".
http::Handler withManager(const Service& svc, http::Handler h) {
  return [&svc, h = std::move(h)](http::Request& req, http::Response& res) {
    // CheckManager has already written the 401 or 403 when it returns false. It verifies the token
    // itself and does not rely on the Staff that the access gate put on the request.
    if (!CheckManager(svc, bearer(req), kErrStaffAdminOnly, http::kCodeMessage, res)) return;
    h(req, res);
  };
}

// The status applies to success only: 201 for a created account, 200 for a changed one. An error
// goes out through Detail instead.
void answer(http::Response& res, int status, const Result<StaffRecord>& r) {
  if (!r) return http::kCodeMessage.Detail(res, r.error());
  http::writeJSON(res, status, recordJSON(*r));
}

void registerAuth(http::Router& router, Service& svc) {
  // This path is listed in openPath, since a client has no token before it signs in.
  router.Handle("POST /pos/v1/auth/login", [&svc](http::Request& req, http::Response& res) {
    auto body = http::ReadJSON(req);
    if (!body) return http::kCodeMessage.Detail(res, body.error());
    http::Fields f(*body);
    std::string username = f.Str("username");
    std::string pin = f.Str("pin");
    if (!f.ok()) return http::kCodeMessage(res, 400, http::kBadJSON);
    auto s = svc.Login(username, pin);
    if (!s) {
      const LoginError& e = s.error();
      // A lock-out has its own body because the client also needs the wait as a number. With 12400
      // ms left, the service computes 12400 / 1000 + 1, so retryIn is 13 and the message names the
      // same 13 seconds.
      if (e.reason == Refusal::Locked) {
        Json j = Json::object();
        j["code"] = std::string(http::ReasonPhrase(423));
        j["message"] = e.text;
        j["retryIn"] = e.remaining;
        return http::writeJSON(res, 423, j);
      }
      // An unknown user, a wrong PIN and an inactive account share one reason and one text, so the
      // 401 does not tell them apart. Database or stored-data trouble becomes 500.
      return http::kCodeMessage(res, e.reason == Refusal::BadCredentials ? 401 : 500, e.text);
    }
    http::writeJSON(res, 200, Json{{"token", s->token}, {"staff", staffJSON(s->staff)}});
  });
  router.Handle("POST /pos/v1/auth/logout", [&svc](http::Request& req, http::Response& res) {
    // Signing out always answers 204: a token that cannot be removed expires on its own, and
    // the client forgets it either way.
    (void)svc.Logout(bearer(req));
    res.status = 204;
  });
  router.Handle("GET /pos/v1/auth/me", [&svc](http::Request& req, http::Response& res) {
    // Verify reads the account row again, so a changed name or role shows here without a new
    // login.
    std::optional<Staff> who = svc.Verify(bearer(req));
    if (!who) return http::kCodeMessage(res, 401, kErrSessionExpired);
    http::writeJSON(res, 200, staffJSON(*who));
  });
}

// Each route is wrapped in withManager, so the role is checked before an id or a body is read.
void registerAdmin(http::Router& router, Service& svc) {
  router.Handle("GET /pos/v1/staff", withManager(svc, [&svc](http::Request&, http::Response& res) {
                  auto list = svc.List();
                  if (!list) return http::kCodeMessage.Detail(res, list.error());
                  // Starting from an array makes an empty list go out as [] and not as null.
                  Json out = Json::array();
                  for (const StaffRecord& r : *list) out.push_back(recordJSON(r));
                  http::writeJSON(res, 200, out);
                }));
  router.Handle("POST /pos/v1/staff",
                withManager(svc, [&svc](http::Request& req, http::Response& res) {
                  auto s = readSave(req, res);
                  if (!s) return;
                  answer(res, 201, svc.Create(s->name, s->username, s->pin, s->role));
                }));
  router.Handle("PUT /pos/v1/staff/{id}",
                withManager(svc, [&svc](http::Request& req, http::Response& res) {
                  // The id is settled before the body is read, so a request with both wrong is
                  // answered for its id.
                  auto id = http::PathID(req, res, kErrBadID, http::kCodeMessage);
                  if (!id) return;
                  auto s = readSave(req, res);
                  if (!s) return;
                  answer(res, 200, svc.Update(*id, s->name, s->username, s->pin, s->role));
                }));
  router.Handle("POST /pos/v1/staff/{id}/active",
                withManager(svc, [&svc](http::Request& req, http::Response& res) {
                  auto id = http::PathID(req, res, kErrBadID, http::kCodeMessage);
                  if (!id) return;
                  auto body = http::ReadJSON(req);
                  if (!body) return http::kCodeMessage.Detail(res, body.error());
                  http::Fields f(*body);
                  bool active = f.Bool("active");
                  if (!f.ok()) return http::kCodeMessage(res, 400, http::kBadJSON);
                  // One route serves both directions; SetActive refuses only switching off the
                  // admin account.
                  answer(res, 200, svc.SetActive(*id, active));
                }));
  router.Handle("DELETE /pos/v1/staff/{id}",
                withManager(svc, [&svc](http::Request& req, http::Response& res) {
                  auto id = http::PathID(req, res, kErrBadID, http::kCodeMessage);
                  if (!id) return;
                  // A refusal, such as the one for the admin account, is reported through Detail;
                  // success has no body, hence 204.
                  if (auto st = svc.Delete(*id); !st)
                    return http::kCodeMessage.Detail(res, st.error());
                  res.status = 204;
                }));
}

}  // namespace

// The handlers keep a reference to the service, so it must outlive the router.
void Register(http::Router& router, Service& svc) {
  registerAuth(router, svc);
  registerAdmin(router, svc);
}

}  // namespace tillhop::staff

/*
 * Wraps the login and staff routes so that a test gets a token or a staff id from one call. An
 * unexpected status is recorded with ADD_FAILURE, which does not end the test, so the caller
 * carries on with an empty token or id 0. CreateCashier relies on that 0 to skip its login.
 */
#include "support/auth_support.h"

#include <gtest/gtest.h>

namespace tillhop::testing {

std::string Login(TestServer& srv, const std::string& username, const std::string& pin) {
  auto r = srv.client().Post("/pos/v1/auth/login", Json{{"username", username}, {"pin", pin}});
  if (r.status != 200) {
    ADD_FAILURE() << "login " << username << ": " << r.status << " " << r.body;
    return "";
  }
  return r.json()["token"].get<std::string>();
}

std::string LoginAdmin(TestServer& srv) { return Login(srv, "admin", TestServer::kAdminPin); }

// Any status but 201 gives 0. An empty name is sent as the username, so the request's name field
// is blank only if both are.
int64_t CreateStaff(TestServer& srv, const std::string& admin_token, const std::string& username,
                    const std::string& pin, const std::string& role, const std::string& name) {
  auto r = srv.client().Post("/pos/v1/staff",
                             Json{{"name", name.empty() ? username : name},
                                  {"username", username},
                                  {"pin", pin},
                                  {"role", role}},
                             admin_token);
  if (r.status != 201) {
    ADD_FAILURE() << "create staff " << username << ": " << r.status << " " << r.body;
    return 0;
  }
  return r.json()["id"].get<int64_t>();
}

std::string CreateCashier(TestServer& srv, const std::string& admin_token,
                          const std::string& username, const std::string& pin) {
  if (CreateStaff(srv, admin_token, username, pin, "cashier") == 0) return "";
  return Login(srv, username, pin);
}

}  // namespace tillhop::testing

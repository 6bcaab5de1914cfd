// Signing in from tests: the seeded manager and cashiers created through the staff routes.
#pragma once
#include <string>

#include "support/test_server.h"

namespace tillhop::testing {

// Logs in through POST /pos/v1/auth/login and returns the token ("" and a test failure when
// the login is refused).
std::string Login(TestServer& srv, const std::string& username, const std::string& pin);
// The seeded manager "admin" with TestServer::kAdminPin.
std::string LoginAdmin(TestServer& srv);
// Creates an account through POST /pos/v1/staff (as the manager of admin_token) and returns its id.
int64_t CreateStaff(TestServer& srv, const std::string& admin_token, const std::string& username,
                    const std::string& pin, const std::string& role, const std::string& name = "");
// Creates a cashier and logs it in: its token.
std::string CreateCashier(TestServer& srv, const std::string& admin_token,
                          const std::string& username, const std::string& pin);

}  // namespace tillhop::testing

// The signed-in staff member as the rest of the system sees it: put on a request by the access
// gate, read by permission checks and written on orders as their operator. Kept apart from the
// staff service so that the HTTP layer can carry it without depending on that service.
#pragma once
#include <cstdint>
#include <string>

namespace tillhop {

struct Staff {
  int64_t ID = 0;
  std::string Name;
  std::string Username;
  std::string Role;  // "manager" or "cashier"
};

}  // namespace tillhop

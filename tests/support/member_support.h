// Helpers for the member tests: members registered and topped up through the server's own
// routes, and a member's figures read straight from the database.
#pragma once
#include <cstdint>
#include <string>

#include "support/order_support.h"

namespace tillhop::testing {

// Registers a member through POST /pos/v1/members; returns its id.
int64_t NewMember(Till& till, const std::string& phone, const std::string& name = "");
// Tops the member up through the route (yuan), failing the test on a refusal.
void TopUp(Till& till, int64_t member, double yuan);

struct Card {
  int64_t balance = 0;
  int64_t points = 0;
  int64_t total_spent = 0;
  int64_t journal_rows = 0;
  bool operator==(const Card&) const = default;
};
Card CardOf(Till& till, int64_t member);
std::ostream& operator<<(std::ostream& os, const Card& c);

// Checks that every journal row's balance_after follows from the row before it (money rows
// against the balance, points rows against the points) and that the last ones match the card.
// `seeded_points` are points a test put on the card straight in the database, without a row.
void ExpectJournalConsistent(Till& till, int64_t member, int64_t seeded_points = 0);

}  // namespace tillhop::testing

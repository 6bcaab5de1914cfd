/*
 * Drives the member routes over HTTP and checks the outcome directly in the database. NewMember
 * gives the id the other helpers take; CardOf reads the stored totals, and ExpectJournalConsistent
 * replays the journal and compares its result with them. A status mismatch is a non-fatal failure,
 * so the test runs on.
 */
#include "support/member_support.h"

#include <gtest/gtest.h>

#include <ostream>

namespace tillhop::testing {

int64_t NewMember(Till& till, const std::string& phone, const std::string& name) {
  HttpResult r = till.Post("/pos/v1/members", Json{{"phone", phone}, {"name", name}});
  EXPECT_EQ(r.status, 201) << r.body;
  Json j = r.json();
  // A reply without an id gives 0 instead of a JSON exception, after the status check has reported
  // the body.
  return j.is_object() && j.contains("id") ? j["id"].get<int64_t>() : 0;
}

void TopUp(Till& till, int64_t member, double yuan) {
  HttpResult r =
      till.Post("/pos/v1/members/" + std::to_string(member) + "/topup", Json{{"amount", yuan}});
  EXPECT_EQ(r.status, 200) << r.body;
}

Card CardOf(Till& till, int64_t member) {
  Card c;
  c.balance = till.Int("SELECT balance FROM t_pos_member WHERE id=?", {member});
  c.points = till.Int("SELECT points FROM t_pos_member WHERE id=?", {member});
  c.total_spent = till.Int("SELECT total_spent FROM t_pos_member WHERE id=?", {member});
  c.journal_rows = till.Int("SELECT COUNT(*) FROM t_pos_member_txn WHERE member_id=?", {member});
  return c;
}

std::ostream& operator<<(std::ostream& os, const Card& c) {
  return os << "{balance " << c.balance << ", points " << c.points << ", spent " << c.total_spent
            << ", rows " << c.journal_rows << "}";
}

// The journal's balance must start from zero, but points may start from seeded_points, for points
// that have no journal row.
void ExpectJournalConsistent(Till& till, int64_t member, int64_t seeded_points) {
  auto rows = till.db().Query(
      "SELECT id, kind, amount, balance_after FROM t_pos_member_txn WHERE member_id=? ORDER BY id",
      {member});
  ASSERT_TRUE(rows) << rows.error().text;
  int64_t balance = 0;
  int64_t points = seeded_points;
  for (const store::Row& r : *rows) {
    std::string kind = r.Text(1);
    int64_t amount = r.Int(2);
    SCOPED_TRACE("journal row " + std::to_string(r.Int(0)) + " " + kind);
    // Amounts are stored without a sign; the kind alone decides the direction.
    EXPECT_GT(amount, 0);
    if (kind == "topup" || kind == "bonus" || kind == "refund") {
      balance += amount;
    } else if (kind == "consume") {
      balance -= amount;
    } else if (kind == "points_earn" || kind == "points_refund") {
      points += amount;
    } else if (kind == "points_use") {
      points -= amount;
    } else if (kind == "points_expire") {
      EXPECT_EQ(amount, points);  // everything on hand lapses
      points = 0;
    } else {
      ADD_FAILURE() << "unknown kind";
    }
    bool money = kind == "topup" || kind == "bonus" || kind == "refund" || kind == "consume";
    // balance_after follows whichever total the kind changes. A topup of 100 and a consume of 30
    // must show 100 and 70, and a points_earn of 5 after them shows 5 if no points were seeded.
    EXPECT_EQ(r.Int(3), money ? balance : points);
  }
  Card c = CardOf(till, member);
  EXPECT_EQ(c.balance, balance);
  EXPECT_EQ(c.points, points);
}

}  // namespace tillhop::testing

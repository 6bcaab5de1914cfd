// Member cards and stored value: registration, look-ups, switching off, deleting, top-ups with
// their bonus, and the balance operations the sales code runs inside its own transactions.
#include "member/member.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "member/internal.h"
#include "util/money.h"
#include "util/text.h"

namespace tillhop::member {

// Columns are taken by position, so this order and kColumns must change together: a column
// inserted into only one of them would shift the later fields.
Member readMember(const store::Row& r) {
  Member m;
  m.ID = r.Int(0);
  m.Phone = r.Text(1);
  m.Name = r.Text(2);
  m.Balance = r.Int(3);
  m.Points = r.Int(4);
  m.TotalSpent = r.Int(5);
  m.Active = r.Int(6) != 0;
  m.PointsExpireAt = r.Text(7);
  m.PointsNotifiedAt = r.Text(8);
  return m;
}

namespace {

bool validPhone(std::string_view p) {
  // The length test comes first so that p[0] is never read from an empty string. Create trims
  // before calling; inner spaces or dashes are refused, not removed.
  if (p.size() != 11 || p[0] != '1') return false;
  return std::all_of(p.begin(), p.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool isUniqueViolation(const Error& e) { return e.cause == Cause::UniqueTaken; }

// A decimal floating-point number and nothing else.
std::optional<double> parseNumber(std::string_view s) {
  if (s.empty()) return std::nullopt;
  double v = 0;
  // from_chars stops at the first character it cannot use, so comparing p with the end is what
  // refuses "50x", which would otherwise read as 50.
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

}  // namespace

Error notFound() { return Error{Kind::NotFound, std::string(kErrNotFound), Cause::NotFound}; }
Error phoneTaken() {
  return Error{Kind::Conflict, std::string(kErrPhoneTaken), Cause::UniqueTaken};
}
Error inactive() { return Error{Kind::Conflict, std::string(kErrInactive), Cause::MemberDisabled}; }
// Both causes share one text, so only the cause tells a short balance from short points.
Error insufficient(Cause c) { return Error{Kind::Conflict, std::string(kErrInsufficient), c}; }
Error badRequest(std::string_view msg) { return Error{Kind::Invalid, std::string(msg)}; }

bool IsNotFound(const Error& e) { return e.kind == Kind::NotFound && e.cause == Cause::NotFound; }
// Kind is tested as well as cause, so a UniqueTaken error of another kind is not reported as an
// occupied phone number.
bool IsPhoneTaken(const Error& e) {
  return e.kind == Kind::Conflict && e.cause == Cause::UniqueTaken;
}
bool IsInactive(const Error& e) { return e.cause == Cause::MemberDisabled; }
bool IsInsufficient(const Error& e) {
  return e.cause == Cause::NotEnoughBalance || e.cause == Cause::NotEnoughPoints;
}

// A piece must be exactly two positive numbers around one ":", given in yuan and kept in fen:
// "500:50,1000:150" becomes {50000, 5000} and {100000, 15000}. A piece that fails a test is
// dropped alone; the rest still count.
std::vector<BonusRule> ParseBonusRules(std::string_view text) {
  std::vector<BonusRule> out;
  for (const std::string& raw : Split(text, ',')) {
    std::vector<std::string> parts = Split(TrimSpace(raw), ':');
    if (parts.size() != 2) continue;
    std::optional<double> threshold = parseNumber(TrimSpace(parts[0]));
    std::optional<double> bonus = parseNumber(TrimSpace(parts[1]));
    // Written as !(x > 0) rather than x <= 0 because from_chars accepts "nan", for which both
    // comparisons are false; this form drops it.
    if (!threshold || !bonus || !(*threshold > 0) || !(*bonus > 0)) continue;
    std::optional<int64_t> t = FenOf(*threshold);
    std::optional<int64_t> b = FenOf(*bonus);
    if (!t || !b) continue;  // a rule no top-up could meet or pay out
    out.push_back(BonusRule{*t, *b});
  }
  // BonusFor relies on ascending thresholds. The stable sort keeps equal thresholds in text order,
  // so of "500:50,500:80" the later rule, 80, is the one paid.
  std::stable_sort(out.begin(), out.end(), [](const BonusRule& a, const BonusRule& b) {
    return a.Threshold < b.Threshold;
  });
  return out;
}

// Lets each reached rule replace the one before, which yields the highest threshold only when the
// rules are sorted ascending, as ParseBonusRules returns them. Bonuses do not add up: with {50000,
// 5000} and {100000, 15000}, a top-up of 120000 gets 15000, not 20000, and one of 49999 gets 0.
int64_t BonusFor(const std::vector<BonusRule>& rules, int64_t amount) {
  int64_t bonus = 0;
  for (const BonusRule& r : rules) {
    if (r.Threshold <= amount) bonus = r.Bonus;
  }
  return bonus;
}

// Keeps three outcomes apart: a store failure is the error, no row is an empty optional, a row is
// the member. `where` is pasted into the statement, so callers pass fixed text there and put
// values in `a`.
Result<std::optional<Member>> Service::find(store::Conn& c, std::string_view where,
                                            const store::Args& a) {
  auto row =
      c.QueryRow("SELECT " + std::string(kColumns) + " FROM t_pos_member " + std::string(where), a);
  if (!row) return Fail(row.error());
  if (!*row) return std::optional<Member>();
  return std::optional<Member>(readMember(**row));
}

// The insert itself finds out whether the phone is taken; a look-up beforehand would leave room
// for another registration in between. Columns not named here take the table's defaults, and the
// name is trimmed but may be empty.
Result<Member> Service::Create(std::string_view phone, std::string_view name) {
  std::string p = TrimSpace(phone);
  if (!validPhone(p)) return Fail(badRequest(kMsgPhone));
  auto ins = db_.Exec(
      "INSERT INTO t_pos_member(phone, name, balance, points, created_at) VALUES(?, ?, 0, 0, ?)", p,
      TrimSpace(name), LocalTimestamp(clock_()));
  if (!ins) {
    if (isUniqueViolation(ins.error())) return Fail(phoneTaken());
    return Fail(ins.error());
  }
  return Get(ins->last_insert_id);
}

Result<Member> Service::Get(int64_t id) { return GetOn(db_, id); }

// Turns find's empty result into the not-found error. A caller inside a transaction passes its own
// connection so that it sees its uncommitted writes.
Result<Member> Service::GetOn(store::Conn& c, int64_t id) {
  auto m = find(c, "WHERE id=?", {id});
  if (!m) return Fail(m.error());
  if (!*m) return Fail(notFound());
  return std::move(**m);
}

Result<std::optional<Member>> Service::FindByPhone(std::string_view phone) {
  return find(db_, "WHERE phone=?", {TrimSpace(phone)});
}

Result<std::vector<Member>> Service::Search(std::string_view keyword, int64_t limit) {
  // A limit out of range is replaced, not clamped: 500 gives 50, not 200.
  if (limit < 1 || limit > 200) limit = 50;
  std::string like = "%" + TrimSpace(keyword) + "%";
  auto rows = db_.Query("SELECT " + std::string(kColumns) +
                            " FROM t_pos_member WHERE phone LIKE ? OR name LIKE ? "
                            "ORDER BY id DESC LIMIT ?",
                        like, like, limit);
  if (!rows) return Fail(rows.error());
  std::vector<Member> out;
  out.reserve(rows->size());
  for (const store::Row& r : *rows) out.push_back(readMember(r));
  return out;
}

// An unknown id is no error for the update, which then changes no row; the Get that follows turns
// it into the not-found error.
Result<Member> Service::SetActive(int64_t id, bool active) {
  auto r = db_.Exec("UPDATE t_pos_member SET active=? WHERE id=?", active ? 1 : 0, id);
  if (!r) return Fail(r.error());
  return Get(id);
}

Status Service::Delete(int64_t id) {
  auto m = Get(id);
  if (!m) return Fail(m.error());
  // One statement: a top-up landing between a count and the delete would be deleted with the
  // member, and the money paid for it lost.
  auto r = db_.Exec(
      "DELETE FROM t_pos_member WHERE id=? AND NOT EXISTS "
      "(SELECT 1 FROM t_pos_member_txn WHERE member_id=?)",
      id, id);
  if (!r) return Fail(r.error());
  if (r->changes == 1) return {};
  // Nothing was deleted: either the member has journal rows or it vanished after the first Get.
  // Reading it again tells the two apart.
  auto still = Get(id);
  if (!still) return Fail(still.error());
  return Fail(Kind::Conflict, std::string(kMsgHasHistory));
}

// `after` must be the total just written in the same transaction. Callers pass a failure on,
// because a total changed without its row would break the replay of the card.
Status Service::journalTx(store::Tx& tx, int64_t id, std::string_view kind, int64_t amount,
                          int64_t after, std::string_view note, int64_t shift_id) {
  auto r = tx.Exec(
      "INSERT INTO t_pos_member_txn(member_id, kind, amount, balance_after, note, shift_id, "
      "created_at) VALUES(?, ?, ?, ?, ?, ?, ?)",
      id, kind, amount, after, note, shift_id, LocalTimestamp(clock_()));
  if (!r) return Fail(r.error());
  return {};
}

// Reads, adds here and writes the sum, so that the overflow test can come before the write. The
// active flag is not looked at, which is why credits reach a switched-off member, and any journal
// row is left to the caller.
Result<int64_t> addTx(store::Tx& tx, int64_t id, Counter c, int64_t amount) {
  // Fixed statements per counter: no column name is ever built from input.
  std::string_view read = "SELECT balance FROM t_pos_member WHERE id=?";
  std::string_view write = "UPDATE t_pos_member SET balance=? WHERE id=?";
  if (c == Counter::Points) {
    read = "SELECT points FROM t_pos_member WHERE id=?";
    write = "UPDATE t_pos_member SET points=? WHERE id=?";
  } else if (c == Counter::TotalSpent) {
    read = "SELECT total_spent FROM t_pos_member WHERE id=?";
    write = "UPDATE t_pos_member SET total_spent=? WHERE id=?";
  }
  auto row = tx.QueryRow(read, id);
  if (!row) return Fail(row.error());
  if (!*row) return Fail(notFound());
  int64_t after = 0;
  // For example, 9223372036854775800 + 10 passes the limit of 9223372036854775807; the stored
  // counter keeps its old value.
  if (__builtin_add_overflow((**row).Int(0), amount, &after)) return Fail(badRequest(kMsgTooLarge));
  auto up = tx.Exec(write, after, id);
  if (!up) return Fail(up.error());
  return after;
}

// addTx has to run first, since its result is the balance_after of the journal row.
Status Service::creditTx(store::Tx& tx, int64_t id, std::string_view kind, int64_t amount,
                         std::string_view note, int64_t shift_id) {
  auto after = addTx(tx, id, Counter::Balance, amount);
  if (!after) return Fail(after.error());
  return journalTx(tx, id, kind, amount, *after, note, shift_id);
}

// With balance 1000, amount 50000 and bonus 5000, the "topup" row ends at 51000 and the "bonus"
// row at 56000, because the second credit reads what the first wrote. A bonus of 0 or less writes
// no row.
Result<Member> Service::TopupWithBonus(int64_t id, int64_t amount, int64_t bonus,
                                       std::string_view note) {
  if (amount <= 0) return Fail(badRequest(kMsgTopupAmount));
  auto credited = db_.InTx([&](store::Tx& tx) -> Status {
    // A top-up reaches a switched-off member too; only taking money out is refused.
    if (auto st = creditTx(tx, id, "topup", amount, note, 0); !st) return st;
    // The bonus goes with the top-up: a cashier told "failed" would top up a second time.
    if (bonus > 0) return creditTx(tx, id, "bonus", bonus, "储值赠送", 0);
    return {};
  });
  if (!credited) return Fail(credited.error());
  return Get(id);
}

Result<std::vector<Txn>> Service::Txns(int64_t id, int64_t limit) {
  if (limit < 1 || limit > 100) limit = 20;
  auto rows = db_.Query(
      "SELECT kind, amount, balance_after, note, created_at FROM t_pos_member_txn "
      "WHERE member_id=? ORDER BY id DESC LIMIT ?",
      id, limit);
  if (!rows) return Fail(rows.error());
  std::vector<Txn> out;
  out.reserve(rows->size());
  for (const store::Row& r : *rows) {
    out.push_back(Txn{r.Text(0), r.Int(1), r.Int(2), r.Text(3), r.Text(4)});
  }
  return out;
}

// The checks run in the order missing, switched off, short balance, all before the first write.
// Spending the whole balance is allowed: 3000 - 3000 leaves 0, while 3001 gives -1 and is refused.
// Total spent and points are not touched here; AddSpentTx and AddPointsTx do that.
Status Service::ConsumeTx(store::Tx& tx, int64_t id, int64_t amount, int64_t shift_id,
                          std::string_view note) {
  if (amount <= 0) return Fail(badRequest(kMsgConsumeAmount));
  auto row = tx.QueryRow("SELECT balance, active FROM t_pos_member WHERE id=?", id);
  if (!row) return Fail(row.error());
  if (!*row) return Fail(notFound());
  if ((**row).Int(1) == 0) return Fail(inactive());
  int64_t after = (**row).Int(0) - amount;  // both non-negative: cannot overflow
  if (after < 0) return Fail(insufficient(Cause::NotEnoughBalance));
  auto up = tx.Exec("UPDATE t_pos_member SET balance=? WHERE id=?", after, id);
  if (!up) return Fail(up.error());
  return journalTx(tx, id, "consume", amount, after, note, shift_id);
}

// Only the balance moves here; total spent and points stay as they are.
Status Service::RefundTx(store::Tx& tx, int64_t id, int64_t amount, int64_t shift_id,
                         std::string_view note) {
  if (amount <= 0) return Fail(badRequest(kMsgRefundAmount));
  return creditTx(tx, id, "refund", amount, note, shift_id);
}

}  // namespace tillhop::member

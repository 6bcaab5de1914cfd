// Tiers and points: the tier table of setting member_tiers, points earned, spent and given back
// inside the sales transactions, the expiry pass and the list of points lapsing soon.
#include <limits>

#include "member/internal.h"
#include "member/member.h"
#include "util/text.h"

namespace tillhop::member {

namespace {

// Threshold in yuan, name, percent off, point rate. It parses to the same tier as defaultTier(),
// which serves when a setting exists but none of its pieces is usable.
constexpr std::string_view kDefaultTiers = "0:普通会员:0:1";

Tier defaultTier() { return Tier{0, std::string(kDefaultTierName), 0, 1}; }

// Whole yuan to fen; a threshold beyond what fen can hold is one no member reaches.
int64_t thresholdFen(int64_t yuan) {
  int64_t fen = 0;
  if (__builtin_mul_overflow(yuan, int64_t{100}, &fen)) {
    // Saturating keeps the sign: a hugely negative threshold stays one that any total reaches
    // instead of wrapping to some unrelated value.
    return yuan < 0 ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
  }
  return fen;
}

}  // namespace

// A failed read counts as a missing setting, so callers get the default tier and no error; the
// result is never empty.
std::vector<Tier> Service::Tiers() {
  std::string text;
  if (auto v = db_.QueryRow("SELECT v FROM t_pos_setting WHERE k='member_tiers'"); v && *v) {
    text = (**v).Text(0);
  }
  if (TrimSpace(text).empty()) text = kDefaultTiers;
  std::vector<Tier> out;
  for (const std::string& piece : Split(text, ',')) {
    std::vector<std::string> parts = Split(TrimSpace(piece), ':');
    // A piece needs exactly four parts, so "1000:A:5" is skipped, and a name cannot hold ":" or
    // ",". "1000:A:5:2" becomes threshold 100000 fen, 5 percent off, double points.
    if (parts.size() != 4) continue;
    Tier t;
    // An unreadable threshold or discount becomes 0 and the piece is kept; an unreadable rate ends
    // as 1 below.
    t.Threshold = thresholdFen(ParseInt(TrimSpace(parts[0])).value_or(0));
    t.Name = TrimSpace(parts[1]);
    t.Discount = ParseInt(TrimSpace(parts[2])).value_or(0);
    t.PointRate = ParseInt(TrimSpace(parts[3])).value_or(0);
    if (t.PointRate <= 0) t.PointRate = 1;
    out.push_back(std::move(t));
  }
  if (out.empty()) out.push_back(defaultTier());
  return out;
}

Tier Service::TierOf(const Member& m) {
  Tier tier = defaultTier();
  // Setting order, not sorted: a lower tier listed after a higher one overrides it.
  for (Tier& t : Tiers()) {
    // Moving is fine because Tiers() built this list for this call alone. With
    // "0:A:0:1,1000:B:5:2", a total of 99999 fen stays in A and 100000 reaches B.
    if (t.Threshold <= m.TotalSpent) tier = std::move(t);
  }
  return tier;
}

// Raises the total that TierOf compares with the thresholds. No journal row is written, as the
// journal covers balance and points only.
Status Service::AddSpentTx(store::Tx& tx, int64_t id, int64_t amount) {
  auto after = addTx(tx, id, Counter::TotalSpent, amount);
  if (!after) return Fail(after.error());
  return {};
}

// Whole points only: a base of 199 earns 1, and one of 99 earns nothing and leaves the lapse date
// alone. The tier's PointRate is not applied here.
Status Service::AddPointsTx(store::Tx& tx, int64_t id, int64_t base, int64_t expire_months,
                            int64_t shift_id) {
  if (base <= 0) return {};
  int64_t points = base / 100;
  if (points < 1) return {};
  auto after = addTx(tx, id, Counter::Points, points);
  if (!after) return Fail(after.error());
  // Below 1 month both the lapse date and the reminder mark stay as they are. addTx has already
  // refused an unknown id, so this update needs no check of its own.
  if (expire_months >= 1) {
    // Every earning moves the lapse date of the whole points balance.
    auto up = tx.Exec(
        "UPDATE t_pos_member SET points_notified_at=NULL, "
        "points_expire_at=date(?, '+' || ? || ' months') WHERE id=?",
        LocalDate(clock_()), expire_months, id);
    if (!up) return Fail(up.error());
  }
  return journalTx(tx, id, "points_earn", points, *after, "消费积分", shift_id);
}

// Mirrors ConsumeTx for points: the same order of checks, and spending exactly what the member has
// is allowed. The lapse date of the remaining points does not change.
Status Service::SpendPointsTx(store::Tx& tx, int64_t id, int64_t points, int64_t shift_id,
                              std::string_view note) {
  if (points <= 0) return Fail(badRequest(kMsgSpendPoints));
  auto row = tx.QueryRow("SELECT points, active FROM t_pos_member WHERE id=?", id);
  if (!row) return Fail(row.error());
  if (!*row) return Fail(notFound());
  if ((**row).Int(1) == 0) return Fail(inactive());
  int64_t have = (**row).Int(0);
  if (have < points) return Fail(insufficient(Cause::NotEnoughPoints));
  int64_t after = have - points;
  auto up = tx.Exec("UPDATE t_pos_member SET points=? WHERE id=?", after, id);
  if (!up) return Fail(up.error());
  return journalTx(tx, id, "points_use", points, after, note, shift_id);
}

// Less than one point is a success with nothing written, unlike in SpendPointsTx, so a share that
// comes to 0 does not fail the refund. The lapse date is not moved.
Status Service::RefundPointsTx(store::Tx& tx, int64_t id, int64_t points, int64_t shift_id,
                               std::string_view note) {
  if (points < 1) return {};
  auto after = addTx(tx, id, Counter::Points, points);
  if (!after) return Fail(after.error());
  return journalTx(tx, id, "points_refund", points, *after, note, shift_id);
}

// The note is the only link to a sale, so it must equal the one given to SpendPointsTx. SUM over
// no rows is NULL, hence COALESCE to 0. Points already given back are not subtracted, as those
// rows have another kind.
Result<int64_t> Service::PointsUsedTx(store::Tx& tx, int64_t id, std::string_view note) {
  return tx.QueryInt(
      "SELECT COALESCE(SUM(amount), 0) FROM t_pos_member_txn WHERE member_id=? AND "
      "kind='points_use' AND note=?",
      id, note);
}

Result<int64_t> Service::ExpirePoints(std::string_view today) {
  // Shared by the selection and the second look, so the two cannot drift apart. Comparing dates as
  // text works because YYYY-MM-DD sorts in date order.
  constexpr std::string_view kDue =
      "points>0 AND points_expire_at IS NOT NULL AND points_expire_at<>'' AND points_expire_at<=?";
  auto due = db_.Query("SELECT id FROM t_pos_member WHERE " + std::string(kDue) + " ORDER BY id",
                       std::string(today));
  if (!due) return Fail(due.error());
  int64_t handled = 0;
  for (const store::Row& d : *due) {
    int64_t id = d.Int(0);
    // False when the member is no longer due (nothing is written then).
    auto expired = db_.InTx([&](store::Tx& tx) -> Result<bool> {
      // Looked at again inside the transaction: a sale since the selection may have earned
      // points and moved the date, and those points must survive.
      auto row = tx.QueryRow("SELECT points FROM t_pos_member WHERE id=? AND " + std::string(kDue),
                             id, std::string(today));
      if (!row) return Fail(row.error());
      if (!*row) return false;
      int64_t points = (**row).Int(0);
      auto up = tx.Exec("UPDATE t_pos_member SET points=0, points_expire_at=NULL WHERE id=?", id);
      if (!up) return Fail(up.error());
      if (auto st = journalTx(tx, id, "points_expire", points, 0, "积分过期", 0); !st) {
        return Fail(st.error());
      }
      return true;
    });
    // Stops at the first failure, but members handled before it stay expired. A later run picks up
    // the rest, because an expired member has 0 points and no longer matches kDue.
    if (!expired) return Fail(expired.error());
    if (!*expired) continue;
    ++handled;
  }
  return handled;
}

// There is no lower bound on the date, so members already past it are listed too until
// ExpirePoints handles them. Switched-off members and those already marked as notified are
// included.
Result<std::vector<Member>> Service::ExpiringSoon(int64_t days) {
  if (days < 1 || days > 90) days = 7;
  auto rows =
      db_.Query("SELECT " + std::string(kColumns) +
                    " FROM t_pos_member WHERE points>0 AND points_expire_at IS NOT NULL "
                    "AND points_expire_at<>'' AND points_expire_at<=date(?, '+' || ? || ' days') "
                    "ORDER BY points_expire_at, id",
                LocalDate(clock_()), days);
  if (!rows) return Fail(rows.error());
  std::vector<Member> out;
  out.reserve(rows->size());
  for (const store::Row& r : *rows) out.push_back(readMember(r));
  return out;
}

Status Service::MarkPointsNotified(int64_t id) { return MarkPointsNotifiedOn(db_, id); }

// No changed row means no such member. The mark lasts until AddPointsTx sets a new lapse date and
// clears it.
Status Service::MarkPointsNotifiedOn(store::Conn& c, int64_t id) {
  auto r =
      c.Exec("UPDATE t_pos_member SET points_notified_at=? WHERE id=?", LocalDate(clock_()), id);
  if (!r) return Fail(r.error());
  if (r->changes == 0) return Fail(notFound());
  return {};
}

}  // namespace tillhop::member

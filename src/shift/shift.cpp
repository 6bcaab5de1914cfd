#include "shift/shift.h"

#include <cstdio>

namespace tillhop::shift {

namespace {

constexpr int64_t kShop = 1;
// Upper end of the time window of a shift that is still open.
constexpr std::string_view kOpenWindowEnd = "9999-12-31 23:59:59";

constexpr std::string_view kSelectShift =
    "SELECT id, shift_no, status, staff_name, opening_cash, expected_cash, actual_cash, difference,"
    " opened_at, closed_at, note FROM t_pos_shift ";

// The shift row query with its condition appended (`tail` is a constant, never input).
std::string selectShift(std::string_view tail) {
  std::string sql(kSelectShift);
  sql += tail;
  return sql;
}

// A t_pos_shift row selected with kShiftColumns; NULL money reads as 0, NULL closed_at as "".
Shift shiftOf(const store::Row& r) {
  Shift s;
  s.ID = r.Int(0);
  s.ShiftNo = r.Text(1);
  s.Status = r.Text(2);
  s.StaffName = r.Text(3);
  s.OpeningCash = r.Int(4);
  s.Expected = r.Int(5);
  s.Actual = r.Int(6);
  s.Difference = r.Int(7);
  s.OpenedAt = r.Text(8);
  s.ClosedAt = r.Text(9);
  s.Note = r.Text(10);
  return s;
}

Result<std::optional<Shift>> rowOf(store::Conn& c, int64_t id) {
  auto row = c.QueryRow(selectShift("WHERE id = ?"), id);
  if (!row) return Fail(row.error());
  if (!*row) return std::optional<Shift>{};
  return std::optional<Shift>{shiftOf(**row)};
}

// Fills the live summary of `s`: its sales, their payments, refunds and voids of its orders,
// member points of its window and refunds made in its window for other shifts' orders.
Status summarize(store::Conn& c, Shift& s) {
  // A sale of the shift: linked to it and neither voided, held nor cancelled.
  auto sales = c.QueryRow(
      "SELECT COUNT(*), COALESCE(SUM(payable_amount), 0),"
      " COALESCE(SUM(CASE WHEN table_name <> '' THEN 1 ELSE 0 END), 0),"
      " COALESCE(SUM(member_discount), 0)"
      " FROM t_pos_order WHERE shift_id = ? AND status NOT IN ('void', 'held', 'cancelled')",
      s.ID);
  if (!sales) return Fail(sales.error());
  const store::Row& sr = **sales;
  s.OrderCount = static_cast<int>(sr.Int(0));
  s.Total = sr.Int(1);
  s.DineInCount = static_cast<int>(sr.Int(2));
  s.TakeawayCnt = s.OrderCount - s.DineInCount;
  s.MemberDiscountTotal = sr.Int(3);

  // The window runs from the opening up to, not including, the closing second: the shift
  // opened in the second this one closes takes what happened in that second, so nothing is
  // counted by two shifts.
  std::string window_end = s.ClosedAt.empty() ? std::string(kOpenWindowEnd) : s.ClosedAt;

  // Journal rows written without a known shift are placed by their time.
  auto points = c.QueryRow(
      "SELECT COALESCE(SUM(CASE WHEN kind = 'points_earn' THEN amount ELSE 0 END), 0),"
      " COALESCE(SUM(CASE WHEN kind = 'points_use' THEN amount ELSE 0 END), 0)"
      " FROM t_pos_member_txn WHERE kind IN ('points_earn', 'points_use')"
      " AND (shift_id = ? OR (shift_id = 0 AND created_at >= ? AND created_at < ?))",
      s.ID, s.OpenedAt, window_end);
  if (!points) return Fail(points.error());
  s.PointsEarned = (*points)->Int(0);
  s.PointsUsed = (*points)->Int(1);

  auto cross = c.QueryRow(
      "SELECT COUNT(*), COALESCE(SUM(amount), 0) FROM t_pos_refund"
      " WHERE created_at >= ? AND created_at < ? AND shift_id <> ? AND shift_id <> 0",
      s.OpenedAt, window_end, s.ID);
  if (!cross) return Fail(cross.error());
  s.CrossRefundCount = static_cast<int>((*cross)->Int(0));
  s.CrossRefundTotal = (*cross)->Int(1);

  // Refunds and voids follow the order's shift, whatever the order's present status.
  auto refunds = c.QueryRow(
      "SELECT COALESCE(SUM(CASE WHEN r.kind = 'refund' THEN r.amount ELSE 0 END), 0),"
      " COALESCE(SUM(CASE WHEN r.kind = 'void' THEN r.amount ELSE 0 END), 0)"
      " FROM t_pos_refund r JOIN t_pos_order o ON o.id = r.order_id WHERE o.shift_id = ?",
      s.ID);
  if (!refunds) return Fail(refunds.error());
  s.RefundTotal = (*refunds)->Int(0);
  s.VoidTotal = (*refunds)->Int(1);

  // Payments of every order of the shift, voided ones included: the void row takes them out.
  auto pays = c.Query(
      "SELECT p.method, SUM(p.amount) FROM t_pos_payment p JOIN t_pos_order o ON o.id = p.order_id"
      " WHERE o.shift_id = ? GROUP BY p.method ORDER BY p.method",
      s.ID);
  if (!pays) return Fail(pays.error());
  s.Payments.clear();
  s.CashNet = 0;
  for (const store::Row& r : *pays) {
    Payment p{r.Text(0), r.Int(1)};
    if (p.Method == "cash") s.CashNet = p.Amount;
    s.Payments.push_back(std::move(p));
  }
  return {};
}

// The shift with its summary; no row is the unwrapped not-found error.
Result<Shift> load(store::Conn& c, int64_t id) {
  auto row = rowOf(c, id);
  if (!row) return Fail(row.error());
  if (!*row) return Fail(Kind::NotFound, std::string(kErrNotFound));
  Shift s = std::move(**row);
  if (auto st = summarize(c, s); !st) return Fail(st.error());
  return s;
}

}  // namespace

Result<Shift> Service::Open(int64_t opening_cash, std::string_view staff_name) {
  auto newest = db_.QueryRow("SELECT status FROM t_pos_shift ORDER BY id DESC LIMIT 1");
  if (!newest) return Fail(newest.error());
  if (*newest && (*newest)->Text(0) == kStatusOpen) {
    return Fail(Wrap(Kind::Conflict, kErrConflict, kMsgStillOpen));
  }

  TimePoint now = clock_();
  std::string date = BizDate(now);
  auto taken =
      db_.QueryInt("SELECT COUNT(*) FROM t_pos_shift WHERE shift_no LIKE ?", "S" + date + "-%");
  if (!taken) return Fail(taken.error());
  char seq[24];
  std::snprintf(seq, sizeof seq, "-%03lld", static_cast<long long>(*taken) + 1);
  std::string shift_no = "S" + date + seq;

  if (opening_cash < 0) return Fail(Invalid(kMsgNegativeFloat));

  // uk_shift_open keeps a second open shift out when two openings race past the check above.
  auto ins = db_.Exec(
      "INSERT INTO t_pos_shift (shop_id, shift_no, staff_name, status, opening_cash, opened_at)"
      " VALUES (?, ?, ?, ?, ?, ?)",
      kShop, shift_no, staff_name, kStatusOpen, opening_cash, LocalTimestamp(now));
  if (!ins) return Fail(ins.error());
  return byID(ins->last_insert_id);
}

Result<Shift> Service::Close(int64_t id, int64_t actual_cash, std::string_view note) {
  // The status check, the summary and the update share one transaction: a second close of the
  // same shift waits and then sees it closed, and no sale can join the shift between the figures
  // and the closing.
  auto done = db_.InTx([&](store::Tx& tx) -> Status {
    auto s = load(tx, id);
    if (!s) return Fail(s.error());
    if (s->Status != kStatusOpen)
      return Fail(Wrap(Kind::Conflict, kErrConflict, kMsgAlreadyClosed));

    int64_t expected = s->OpeningCash + s->CashNet - s->RefundTotal - s->VoidTotal;
    auto upd = tx.Exec(
        "UPDATE t_pos_shift SET status = ?, expected_cash = ?, actual_cash = ?, difference = ?,"
        " order_count = ?, note = ?, closed_at = ? WHERE id = ?",
        kStatusClosed, expected, actual_cash, actual_cash - expected, s->OrderCount, note,
        LocalTimestamp(clock_()), id);
    if (!upd) return Fail(upd.error());
    return {};
  });
  if (!done) return Fail(done.error());
  auto closed = byID(id);
  if (!closed) return Fail(closed.error());
  if (on_closed_) on_closed_(*closed);
  return closed;
}

Result<std::optional<Shift>> Service::Latest() {
  auto s = LatestRow();
  if (!s || !*s) return s;
  if (auto st = summarize(db_, **s); !st) return Fail(st.error());
  return s;
}

Result<std::optional<Shift>> Service::LatestRow() {
  auto row = db_.QueryRow(selectShift("ORDER BY id DESC LIMIT 1"));
  if (!row) return Fail(row.error());
  if (!*row) return std::optional<Shift>{};
  return std::optional<Shift>{shiftOf(**row)};
}

Result<Shift> Service::byID(int64_t id) { return load(db_, id); }

Result<std::optional<int64_t>> Service::OpenShiftIDTx(store::Tx& tx) {
  auto row =
      tx.QueryRow("SELECT id FROM t_pos_shift WHERE status = 'open' ORDER BY id DESC LIMIT 1");
  if (!row) return Fail(row.error());
  if (!*row) return std::optional<int64_t>{};
  return std::optional<int64_t>{(*row)->Int(0)};
}

}  // namespace tillhop::shift

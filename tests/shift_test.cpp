// Shifts: numbering per business date, one open shift, closing with the expected cash, the live
// hand-over summary over orders, payments, refunds and member points written straight into the
// tables, and the shift routes over HTTP.
#include "shift/shift.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "store/db.h"
#include "support/auth_support.h"
#include "support/test_server.h"
#include "util/clock.h"

namespace tillhop::shift {
namespace {

using testing::Json;
using testing::TempDir;

// Rows of other modules written directly, as sales, refunds and voids would leave them.
class Rows {
 public:
  // Keeps a reference, so the connection must outlive this object. Order numbers come from a
  // counter inside the object, so a test should use a single Rows per database to keep them
  // distinct.
  explicit Rows(store::Conn& c) : c_(c) {}

  // An order of the shift (0 = none) with one payment per (method, amount).
  int64_t Order(int64_t shift_id, std::string_view status, int64_t payable,
                std::vector<std::pair<std::string, int64_t>> payments = {},
                std::string_view table_name = "", int64_t member_discount = 0) {
    std::string no = "L20240105-" + std::to_string(++orders_);
    // The total is the payable amount plus the member discount: payable 13000 with a discount of
    // 500 is stored as 13500. Business date and creation time are fixed whatever the test clock
    // says, so an order belongs to a shift through shift_id alone. Shift 0 is stored as NULL.
    auto ins = c_.Exec(
        "INSERT INTO t_pos_order (shop_id, order_no, biz_date, status, total_amount,"
        " discount_amount, payable_amount, cash_amount, change_amount, created_at, shift_id,"
        " table_name, member_discount) VALUES (1, ?, '20240105', ?, ?, 0, ?, 0, 0,"
        " '2024-01-05 12:00:00', ?, ?, ?)",
        no, status, payable + member_discount, payable,
        shift_id ? store::Value(shift_id) : store::Value(nullptr), table_name, member_discount);
    EXPECT_TRUE(ins) << ins.error().text;
    int64_t id = ins->last_insert_id;
    for (const auto& [method, amount] : payments) {
      auto p = c_.Exec(
          "INSERT INTO t_pos_payment (order_id, method, amount, created_at)"
          " VALUES (?, ?, ?, '2024-01-05 12:00:00')",
          id, method, amount);
      EXPECT_TRUE(p) << p.error().text;
    }
    return id;
  }

  // A refund row of `kind` ("refund" or "void") booked to the order's shift.
  void Refund(int64_t order_id, std::string_view kind, int64_t amount, int64_t order_shift,
              std::string_view created_at) {
    // order_shift is the shift that sold the order, not the one that paid the money back. The
    // second is recognised only by created_at, and the cross-shift tests rest on that difference.
    auto ins = c_.Exec(
        "INSERT INTO t_pos_refund (order_id, order_no, amount, created_at, kind, shift_id)"
        " VALUES (?, (SELECT order_no FROM t_pos_order WHERE id = ?), ?, ?, ?, ?)",
        order_id, order_id, amount, created_at, kind, order_shift);
    EXPECT_TRUE(ins) << ins.error().text;
  }

  // Amounts are given as positive numbers for points used as well as earned; the kind tells the
  // direction. Unlike Order, a shift of 0 is stored as 0 and not as NULL.
  void MemberTxn(std::string_view kind, int64_t amount, int64_t shift_id,
                 std::string_view created_at) {
    auto ins = c_.Exec(
        "INSERT INTO t_pos_member_txn (member_id, kind, amount, balance_after, created_at,"
        " shift_id) VALUES (1, ?, ?, 0, ?, ?)",
        kind, amount, created_at, shift_id);
    EXPECT_TRUE(ins) << ins.error().text;
  }

 private:
  store::Conn& c_;
  int orders_ = 0;
};

// Runs the shift service on a real database with a clock that moves only when a test sets it. Each
// shift reported by the closing hook is collected in closed_, so tests can check both what was
// reported and how often.
class ShiftService : public ::testing::Test {
 protected:
  void SetUp() override {
    auto db = store::Db::Open(tmp_.str("pos.db"));
    ASSERT_TRUE(db) << db.error().text;
    db_ = std::move(*db);
    svc_ = std::make_unique<Service>(*db_, clock_.clock());
    // Registered before any test opens a shift, so no closing is missed.
    svc_->OnClosed([this](const Shift& s) { closed_.push_back(s); });
  }

  // Returns a blank Shift if opening fails. The check is non-fatal because ASSERT cannot be used
  // in a function that returns a value.
  Shift open(int64_t float_cash = 0) {
    auto s = svc_->Open(float_cash, "小王");
    EXPECT_TRUE(s) << s.error().text;
    return s.value_or(Shift{});
  }

  TempDir tmp_;
  FixedClock clock_{LocalTime(2024, 1, 5, 9, 0, 0)};
  std::unique_ptr<store::Db> db_;
  std::unique_ptr<Service> svc_;
  std::vector<Shift> closed_;
};

TEST_F(ShiftService, HandOverExample) {
  Shift s = open(20000);
  EXPECT_EQ(s.Status, "open");
  EXPECT_EQ(s.OpenedAt, "2024-01-05 09:00:00");

  // Writes through the same database object as the service, so the summary sees these rows without
  // the order or refund modules taking part.
  Rows rows(*db_);
  int64_t refunded = rows.Order(s.ID, "paid", 20000, {{"cash", 20000}});
  rows.Order(s.ID, "paid", 13000, {{"cash", 13000}}, "A3", 500);
  int64_t voided = rows.Order(s.ID, "void", 2000, {{"cash", 2000}});
  rows.Order(s.ID, "paid", 4000, {{"wechat", 3000}, {"alipay", 1000}});
  // Neither held nor cancelled orders are sales; nor are other shifts' or shift-less orders.
  rows.Order(s.ID, "held", 900);
  rows.Order(s.ID, "cancelled", 800);
  rows.Order(0, "paid", 700, {{"cash", 700}});
  rows.Refund(refunded, "refund", 1500, s.ID, "2024-01-05 10:00:00");
  rows.Refund(voided, "void", 2000, s.ID, "2024-01-05 10:05:00");

  // Moved before closing because the closing time is taken from this clock.
  clock_.Set(LocalTime(2024, 1, 5, 18, 30, 0));
  auto c = svc_->Close(s.ID, 51000, "少了五块");
  ASSERT_TRUE(c) << c.error().text;
  EXPECT_EQ(c->Status, "closed");
  // Float 20000 plus cash taken 35000, less the refund of 1500 and the voided 2000, gives 51500.
  // The WeChat and Alipay money is not in the drawer and does not count.
  EXPECT_EQ(c->Expected, 51500);
  EXPECT_EQ(c->Actual, 51000);
  // Counted less expected: 51000 - 51500 = -500, so a negative figure means that cash is short.
  EXPECT_EQ(c->Difference, -500);
  EXPECT_EQ(c->ClosedAt, "2024-01-05 18:30:00");
  EXPECT_EQ(c->Note, "少了五块");
  EXPECT_EQ(c->OrderCount, 3);
  // The payable amounts of the paid orders: 20000 + 13000 + 4000. The voided 2000 is left out, and
  // the refund of 1500 is not deducted here but reported separately.
  EXPECT_EQ(c->Total, 37000);
  // The cash payments before refunds and voids: 20000 + 13000 + 2000. The voided order's cash is
  // still included, since the void is taken off as a separate amount when the expected cash is
  // worked out.
  EXPECT_EQ(c->CashNet, 35000);
  EXPECT_EQ(c->RefundTotal, 1500);
  EXPECT_EQ(c->VoidTotal, 2000);
  // The order with a table name counts as eating in, and the two paid orders without one count as
  // takeaway.
  EXPECT_EQ(c->DineInCount, 1);
  EXPECT_EQ(c->TakeawayCnt, 2);
  EXPECT_EQ(c->MemberDiscountTotal, 500);
  // One entry per method, sorted by name rather than by amount or time of payment. The 700 paid on
  // the order without a shift is missing from the cash entry.
  ASSERT_EQ(c->Payments.size(), 3u);
  EXPECT_EQ(c->Payments[0].Method, "alipay");
  EXPECT_EQ(c->Payments[0].Amount, 1000);
  EXPECT_EQ(c->Payments[1].Method, "cash");
  EXPECT_EQ(c->Payments[1].Amount, 35000);
  EXPECT_EQ(c->Payments[2].Method, "wechat");
  EXPECT_EQ(c->Payments[2].Amount, 3000);

  // The closing figures are stored with the row; the hook saw the closed shift.
  auto row = db_->QueryRow(
      "SELECT status, expected_cash, actual_cash, difference, order_count, note, closed_at"
      " FROM t_pos_shift WHERE id = ?",
      s.ID);
  ASSERT_TRUE(row && *row);
  EXPECT_EQ((*row)->Text(0), "closed");
  EXPECT_EQ((*row)->Int(1), 51500);
  EXPECT_EQ((*row)->Int(2), 51000);
  EXPECT_EQ((*row)->Int(3), -500);
  EXPECT_EQ((*row)->Int(4), 3);
  EXPECT_EQ((*row)->Text(5), "少了五块");
  EXPECT_EQ((*row)->Text(6), "2024-01-05 18:30:00");
  // The hook ran once and was given the finished figures, not the shift as it stood before
  // closing.
  ASSERT_EQ(closed_.size(), 1u);
  EXPECT_EQ(closed_[0].ID, s.ID);
  EXPECT_EQ(closed_[0].Expected, 51500);
  EXPECT_EQ(closed_[0].Difference, -500);
}

TEST_F(ShiftService, SummaryStaysLiveAfterClosing) {
  Shift s = open(1000);
  Rows rows(*db_);
  int64_t o = rows.Order(s.ID, "paid", 3000, {{"cash", 3000}});
  auto c = svc_->Close(s.ID, 4000, "");
  ASSERT_TRUE(c);
  EXPECT_EQ(c->Expected, 4000);
  EXPECT_EQ(c->Difference, 0);
  EXPECT_TRUE(c->ClosedAt.size() > 0);

  // A later refund of the closed shift's order shows in its summary; the stored figures stay.
  rows.Refund(o, "refund", 500, s.ID, "2024-01-06 10:00:00");
  auto again = svc_->byID(s.ID);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->RefundTotal, 500);
  // The float of 1000 plus 3000 in cash, as stored at closing. Working it out again after the
  // refund would give 3500, so this tells the stored figure from the live summary.
  EXPECT_EQ(again->Expected, 4000);
}

// A business day runs from 04:00 to 04:00. A shift opened at 02:00 or 03:59:59 on the 6th is still
// numbered for the 5th, while 04:00:00 starts the 6th at 001 again. Midnight changes nothing: the
// shift opened at 00:00 on the 7th is the third of the 6th.
TEST_F(ShiftService, NumberingFollowsTheBusinessDate) {
  struct Case {
    TimePoint at;
    std::string no;
  };
  const std::vector<Case> cases = {
      {LocalTime(2024, 1, 6, 2, 0, 0), "S20240105-001"},
      {LocalTime(2024, 1, 6, 3, 59, 59), "S20240105-002"},
      {LocalTime(2024, 1, 6, 4, 0, 0), "S20240106-001"},
      {LocalTime(2024, 1, 6, 23, 59, 59), "S20240106-002"},
      {LocalTime(2024, 1, 7, 0, 0, 0), "S20240106-003"},
  };
  for (const Case& c : cases) {
    clock_.Set(c.at);
    auto s = svc_->Open(0, "小王");
    ASSERT_TRUE(s) << s.error().text;
    EXPECT_EQ(s->ShiftNo, c.no) << LocalTimestamp(c.at);
    EXPECT_EQ(s->OpenedAt, LocalTimestamp(c.at));
    // Closed at once because the next round could not open a shift while this one is open.
    ASSERT_TRUE(svc_->Close(s->ID, 0, ""));
  }
  // Beyond 999 the sequence keeps counting.
  {
    // The three shifts above and these 997 make 1000 for the business date. Their suffixes are not
    // plain numbers, so the 1001 expected below comes from how many shifts there are and not from
    // the highest number in use. One transaction spares SQLite a separate commit for each row.
    auto tx = db_->Begin();
    ASSERT_TRUE(tx);
    for (int i = 0; i < 997; ++i) {
      ASSERT_TRUE(
          (*tx)->Exec("INSERT INTO t_pos_shift (shop_id, shift_no, status, opening_cash,"
                      " opened_at) VALUES (1, ?, 'closed', 0, '2024-01-06 10:00:00')",
                      "S20240106-x" + std::to_string(i)));
    }
    ASSERT_TRUE((*tx)->Commit());
  }
  // The clock still stands at midnight of the 7th, which belongs to the business date of the 6th.
  auto s = svc_->Open(0, "");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->ShiftNo, "S20240106-1001");
}

TEST_F(ShiftService, OnlyOneOpenShift) {
  Shift first = open(100);
  auto second = svc_->Open(100, "小李");
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().kind, Kind::Conflict);
  EXPECT_EQ(second.error().text, "班次状态冲突: 已有未结班次，请先结班");
  // The open shift is refused before the float is looked at.
  EXPECT_EQ(svc_->Open(-1, "").error().kind, Kind::Conflict);

  ASSERT_TRUE(svc_->Close(first.ID, 100, ""));
  auto negative = svc_->Open(-1, "小李");
  ASSERT_FALSE(negative);
  EXPECT_EQ(negative.error().kind, Kind::Invalid);
  EXPECT_EQ(negative.error().text, "参数不合法: 期初现金不能为负");
  // Neither the conflicts nor the negative float left a row behind; the one row is the first
  // shift.
  EXPECT_EQ(*db_->QueryInt("SELECT COUNT(*) FROM t_pos_shift"), 1);

  auto third = svc_->Open(0, "小李");
  ASSERT_TRUE(third) << third.error().text;
  // The refused attempts used up no number, so the next shift follows the first directly.
  EXPECT_EQ(third->ShiftNo, "S20240105-002");
  EXPECT_EQ(third->StaffName, "小李");
}

TEST_F(ShiftService, CloseRefusals) {
  auto missing = svc_->Close(42, 0, "");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, Kind::NotFound);
  EXPECT_EQ(missing.error().text, "班次不存在");
  EXPECT_EQ(svc_->byID(42).error().text, "班次不存在");

  Shift s = open();
  // Unlike the opening float, the counted cash may be negative. With no float and no sales the
  // expected cash is 0, so the difference equals the count, -300.
  ASSERT_TRUE(svc_->Close(s.ID, -300, "抽屉被借走"));
  auto twice = svc_->Close(s.ID, 999, "again");
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error().kind, Kind::Conflict);
  EXPECT_EQ(twice.error().text, "班次状态冲突: 该班次已结班");
  // The refused close changed nothing and did not call the hook.
  auto now = svc_->byID(s.ID);
  ASSERT_TRUE(now);
  EXPECT_EQ(now->Actual, -300);
  EXPECT_EQ(now->Difference, -300);
  EXPECT_EQ(now->Note, "抽屉被借走");
  // One call, from the close that succeeded. The refused second close must not reach the hook, or
  // whatever listens to it would act on the same shift twice.
  EXPECT_EQ(closed_.size(), 1u);
}

// Two closes of one shift at once: one wins, the others see it closed, nothing is overwritten.
TEST_F(ShiftService, SimultaneousClosesCloseOnce) {
  Shift s = open(500);
  Rows rows(*db_);
  // Twenty cash orders of 100 plus the float of 500 make the expected cash of 2500 checked at the
  // end.
  for (int i = 0; i < 20; ++i) rows.Order(s.ID, "paid", 100, {{"cash", 100}});
  constexpr int kClosers = 8;
  std::atomic<int> ok{0}, conflict{0};
  std::atomic<int64_t> winner{-1};
  std::vector<std::thread> threads;
  for (int i = 0; i < kClosers; ++i) {
    // The loop variable is captured by value because the loop moves on while the thread runs. All
    // else is captured by reference, which holds since the threads are joined before those locals
    // go away.
    threads.emplace_back([&, i] {
      // Each thread reports a different amount, 1000 to 1007, so the amount in the stored row
      // tells whose close went through.
      auto c = svc_->Close(s.ID, 1000 + i, "");
      if (c) {
        ++ok;
        winner = 1000 + i;
      } else if (c.error().kind == Kind::Conflict) {
        // Other kinds of error are counted nowhere. A close that failed because the database was
        // busy, for instance, would leave the conflicts short of the seven expected.
        ++conflict;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(ok.load(), 1);
  EXPECT_EQ(conflict.load(), kClosers - 1);
  EXPECT_EQ(closed_.size(), 1u);
  auto now = svc_->byID(s.ID);
  ASSERT_TRUE(now);
  // If a losing thread had overwritten the row, its amount would stand here instead of the
  // winner's.
  EXPECT_EQ(now->Actual, winner.load());
  EXPECT_EQ(now->Expected, 2500);
}

TEST_F(ShiftService, CrossShiftRefunds) {
  // Yesterday's shift sold an order; today's shift refunds part of it.
  clock_.Set(LocalTime(2024, 1, 4, 9, 0, 0));
  Shift yesterday = open(0);
  Rows rows(*db_);
  int64_t old_order = rows.Order(yesterday.ID, "paid", 5000, {{"cash", 5000}});
  clock_.Set(LocalTime(2024, 1, 4, 21, 0, 0));
  ASSERT_TRUE(svc_->Close(yesterday.ID, 5000, ""));

  clock_.Set(LocalTime(2024, 1, 5, 9, 0, 0));
  Shift today = open(1000);
  // Booked to yesterday's shift but made after today's shift opened, which is what makes it a
  // cross refund for today.
  rows.Refund(old_order, "refund", 1200, yesterday.ID, "2024-01-05 11:00:00");
  // A void of yesterday's order made today counts as a cross refund too.
  int64_t other = rows.Order(yesterday.ID, "void", 300, {{"cash", 300}});
  rows.Refund(other, "void", 300, yesterday.ID, "2024-01-05 11:30:00");
  // Rows of no shift, of this shift, or made outside the window are not cross refunds.
  int64_t loose = rows.Order(0, "paid", 400, {{"cash", 400}});
  rows.Refund(loose, "refund", 400, 0, "2024-01-05 12:00:00");
  int64_t mine = rows.Order(today.ID, "paid", 600, {{"cash", 600}});
  rows.Refund(mine, "refund", 100, today.ID, "2024-01-05 12:30:00");
  // One second before today's shift opened and long after yesterday's closed, so it lies in
  // neither shift's window. It still counts in yesterday's own refund total, which goes by shift
  // and not by time.
  rows.Refund(old_order, "refund", 50, yesterday.ID, "2024-01-05 08:59:59");

  // The clock still shows 09:00 while the refunds are stamped 11:00 and later. They count all the
  // same, because the window of an open shift has a start but no end yet.
  auto t = svc_->byID(today.ID);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->CrossRefundCount, 2);
  // The refund of 1200 and the void of 300. The cross figure takes both kinds together, while a
  // shift's own refunds and voids are reported apart.
  EXPECT_EQ(t->CrossRefundTotal, 1500);
  EXPECT_EQ(t->RefundTotal, 100);
  EXPECT_EQ(t->VoidTotal, 0);

  auto y = svc_->byID(yesterday.ID);
  ASSERT_TRUE(y);
  // 1200 + 50, both made after the shift had closed. A shift's own refunds are found through its
  // id, however late they come.
  EXPECT_EQ(y->RefundTotal, 1250);
  EXPECT_EQ(y->VoidTotal, 300);
  EXPECT_EQ(y->CrossRefundCount, 0);
  // Yesterday's closing stays as counted.
  EXPECT_EQ(y->Expected, 5000);
}

// The second of a hand-over belongs to the shift opened in it, never to both.
TEST_F(ShiftService, HandOverSecondCountsInOneShift) {
  clock_.Set(LocalTime(2024, 1, 4, 9, 0, 0));
  Shift old_shift = open(0);
  Rows rows(*db_);
  int64_t old_order = rows.Order(old_shift.ID, "paid", 5000, {{"cash", 5000}});
  clock_.Set(LocalTime(2024, 1, 4, 21, 0, 0));
  // Closed the evening before, so none of the refunds below falls into the window of the shift
  // that sold the order.
  ASSERT_TRUE(svc_->Close(old_shift.ID, 5000, ""));

  clock_.Set(LocalTime(2024, 1, 5, 9, 0, 0));
  Shift morning = open(0);
  // The morning closes and the afternoon opens under the same clock value, so both shifts carry
  // 14:00:00, one as its end and the other as its start.
  clock_.Set(LocalTime(2024, 1, 5, 14, 0, 0));
  ASSERT_TRUE(svc_->Close(morning.ID, 0, ""));
  Shift afternoon = open(0);  // opened in the second the morning closed
  // Made in the hand-over second: a refund of an older shift's order, and points of no shift.
  rows.Refund(old_order, "refund", 1500, old_shift.ID, "2024-01-05 14:00:00");
  rows.Refund(old_order, "void", 1000, old_shift.ID, "2024-01-05 14:00:00");
  rows.MemberTxn("points_earn", 7, 0, "2024-01-05 14:00:00");
  // And the second before it, which is the morning's alone.
  rows.Refund(old_order, "refund", 100, old_shift.ID, "2024-01-05 13:59:59");

  auto m = svc_->byID(morning.ID);
  auto a = svc_->byID(afternoon.ID);
  ASSERT_TRUE(m && a);
  // With both ends included, the two refunds made at 14:00:00 would count in both shifts and the
  // sum would be 5. With both ends left out they would vanish and the sum would be 1.
  EXPECT_EQ(m->CrossRefundCount + a->CrossRefundCount, 3) << "each refund counted once";
  // The window takes in the opening second and leaves out the closing one. The morning covers
  // 09:00:00 up to 13:59:59 and gets the 100; the afternoon starts at 14:00:00 and gets 1500 +
  // 1000.
  EXPECT_EQ(m->CrossRefundCount, 1);
  EXPECT_EQ(m->CrossRefundTotal, 100);
  EXPECT_EQ(a->CrossRefundCount, 2);
  EXPECT_EQ(a->CrossRefundTotal, 2500);
  // Points without a shift are shared out by the same window, so the 7 earned at 14:00:00 go to
  // the afternoon.
  EXPECT_EQ(m->PointsEarned, 0);
  EXPECT_EQ(a->PointsEarned, 7);
}

TEST_F(ShiftService, MemberPointsOfTheShift) {
  Shift s = open();
  Rows rows(*db_);
  rows.MemberTxn("points_earn", 30, s.ID, "2024-01-05 10:00:00");
  rows.MemberTxn("points_earn", 7, 0, "2024-01-05 10:01:00");      // no shift, inside
  rows.MemberTxn("points_earn", 1000, 0, "2024-01-05 08:00:00");   // no shift, before
  rows.MemberTxn("points_earn", 2000, 99, "2024-01-05 10:02:00");  // another shift
  rows.MemberTxn("points_use", 200, s.ID, "2024-01-05 10:03:00");
  rows.MemberTxn("topup", 5000, s.ID, "2024-01-05 10:04:00");
  // Returned points have a kind of their own and do not lower the points used, which stay at 200
  // below.
  rows.MemberTxn("points_refund", 40, s.ID, "2024-01-05 10:05:00");

  clock_.Set(LocalTime(2024, 1, 5, 17, 0, 0));
  auto c = svc_->Close(s.ID, 0, "");
  ASSERT_TRUE(c);
  // 30 booked to the shift plus the 7 that carry no shift but fall within its time. Points booked
  // to another shift are left out even when the time fits, so the time matters only for rows
  // without a shift.
  EXPECT_EQ(c->PointsEarned, 37);
  EXPECT_EQ(c->PointsUsed, 200);
  // After closing the window ends at the closing time.
  rows.MemberTxn("points_use", 5, 0, "2024-01-05 17:00:01");
  // One second after closing, so these 5 points are not added, although the summary is worked out
  // afresh on each read.
  EXPECT_EQ(svc_->byID(s.ID)->PointsUsed, 200);
}

TEST_F(ShiftService, LatestAndTheOpenShiftLookup) {
  // Two layers: the outer result says whether the query worked, the inner optional whether there
  // is a shift. Having no shift yet is a success with nothing in it, not an error.
  auto none = svc_->Latest();
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->has_value());
  {
    // The lookup works on a transaction that the caller already holds. The braces end that
    // transaction before the service opens a shift and writes to the same database.
    auto tx = db_->Begin();
    ASSERT_TRUE(tx);
    auto id = Service::OpenShiftIDTx(**tx);
    ASSERT_TRUE(id);
    EXPECT_FALSE(id->has_value());
  }

  Shift s = open();
  Rows(*db_).Order(s.ID, "paid", 100, {{"cash", 100}});
  auto latest = svc_->Latest();
  ASSERT_TRUE(latest && latest->has_value());
  EXPECT_EQ((*latest)->ID, s.ID);
  EXPECT_EQ((*latest)->OrderCount, 1);
  {
    auto tx = db_->Begin();
    ASSERT_TRUE(tx);
    auto id = Service::OpenShiftIDTx(**tx);
    ASSERT_TRUE(id && id->has_value());
    EXPECT_EQ(**id, s.ID);
  }

  ASSERT_TRUE(svc_->Close(s.ID, 0, ""));
  auto closed = svc_->Latest();
  ASSERT_TRUE(closed && closed->has_value());
  // Latest still returns the shift once it is closed, while the lookup below then finds nothing.
  // Code that needs a shift to book on has to use the lookup.
  EXPECT_EQ((*closed)->Status, "closed");
  auto tx = db_->Begin();
  ASSERT_TRUE(tx);
  auto id = Service::OpenShiftIDTx(**tx);
  ASSERT_TRUE(id);
  EXPECT_FALSE(id->has_value());
}

// --- routes ----------------------------------------------------------------------------------

std::vector<std::string> keysOf(const Json& j) {
  // Keys come in the order in which the JSON object holds them. The expected lists are not
  // alphabetical, so comparing with them checks the order of the answer's fields as well as their
  // names.
  std::vector<std::string> keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  return keys;
}

// The summary's fields in the order in which the route sends them. A field that is added, renamed
// or moved has to change here too.
const std::vector<std::string> kSummaryKeys = {
    "orderCount",     "totalMinor",       "cashNetMinor",          "refundTotalMinor",
    "voidTotalMinor", "dineInCount",      "takeawayCount",         "pointsEarned",
    "pointsUsed",     "crossRefundCount", "crossRefundTotalMinor", "memberDiscountTotalMinor",
    "payments"};

// Shift routes are open to every signed-in staff member; a cashier runs the till.
class ShiftRoutes : public ::testing::Test {
 protected:
  // Signs in as a cashier and not as the admin, so each successful answer below also shows that
  // the route does not ask for a manager.
  void SetUp() override {
    token_ = testing::CreateCashier(srv_, testing::LoginAdmin(srv_), "xiaowang", "1357");
    ASSERT_FALSE(token_.empty());
  }
  testing::HttpResult get(const std::string& path) { return srv_.client().Get(path, token_); }
  testing::HttpResult post(const std::string& path, const Json& body) {
    return srv_.client().Post(path, body, token_);
  }
  // Sends the body as it stands, for cases that a Json value cannot express, such as an empty or
  // cut-off body.
  testing::HttpResult send(const std::string& path, const std::string& body) {
    return srv_.client().Send("POST", path, body, "application/json", token_);
  }

  testing::TestServer srv_;
  std::string token_;
};

TEST_F(ShiftRoutes, NeedASignedInStaffMember) {
  const std::vector<std::pair<std::string, std::string>> routes = {
      {"GET", "/pos/v1/shifts/latest"},
      {"POST", "/pos/v1/shifts/open"},
      {"POST", "/pos/v1/shifts/1/close"},
  };
  for (const auto& [method, path] : routes) {
    // No body on the GET: the HTTP library leaves a GET body unread on a kept-alive connection.
    std::string body = method == "GET" ? "" : R"({"openingCashMinor":0})";
    // No token is passed, so the refusal must come from the missing sign-in. The bodies of the
    // POST requests are valid JSON.
    auto r = srv_.client().Send(method, path, body, method == "GET" ? "" : "application/json");
    EXPECT_EQ(r.status, 401) << method << " " << path;
  }
  // Shows that the refused request to open a shift was stopped before it wrote anything.
  EXPECT_EQ(*srv_.app().db().QueryInt("SELECT COUNT(*) FROM t_pos_shift"), 0);
}

TEST_F(ShiftRoutes, OpenAndCloseAnswerTheShiftJSON) {
  auto none = get("/pos/v1/shifts/latest");
  EXPECT_EQ(none.status, 204);
  EXPECT_EQ(none.body, "");

  auto opened = post("/pos/v1/shifts/open", {{"openingCashMinor", 20000}, {"staffName", "小王"}});
  ASSERT_EQ(opened.status, 200) << opened.body;
  EXPECT_EQ(opened.Header("Content-Type"), "application/json; charset=utf-8");
  Json o = opened.json();
  // An open shift leaves out the expected, counted and difference amounts, the closing time and
  // the note altogether, instead of sending them as null or 0.
  EXPECT_EQ(keysOf(o),
            (std::vector<std::string>{"id", "shiftNo", "status", "staffName", "openingCashMinor",
                                      "orderCount", "openedAt", "summary"}));
  EXPECT_EQ(o["shiftNo"], "S20261220-001");
  EXPECT_EQ(o["status"], "open");
  EXPECT_EQ(o["staffName"], "小王");
  EXPECT_EQ(o["openingCashMinor"], 20000);
  EXPECT_EQ(o["openedAt"], "2026-12-20 10:00:00");
  EXPECT_EQ(keysOf(o["summary"]), kSummaryKeys);
  // Without payments the field is null and not an empty array, so a client has to allow for both
  // forms.
  EXPECT_TRUE(o["summary"]["payments"].is_null());

  int64_t id = o["id"];
  auto health = get("/pos/v1/health").json();
  EXPECT_EQ(health["shift"], (Json{{"shiftNo", "S20261220-001"}, {"status", "open"}}));

  // Writes into the running server's own database, so the closing below finds a sale and a refund
  // without going through the order routes.
  Rows rows(srv_.app().db());
  int64_t sold = rows.Order(id, "paid", 35000, {{"cash", 33000}, {"wechat", 2000}});
  rows.Refund(sold, "refund", 1500, id, "2026-12-20 11:00:00");

  srv_.clock().Set(LocalTime(2026, 12, 20, 18, 15, 0));
  auto closed = post("/pos/v1/shifts/" + std::to_string(id) + "/close",
                     {{"actualCashMinor", 51500}, {"note", "交班"}});
  ASSERT_EQ(closed.status, 200) << closed.body;
  Json c = closed.json();
  EXPECT_EQ(keysOf(c),
            (std::vector<std::string>{"id", "shiftNo", "status", "staffName", "openingCashMinor",
                                      "expectedCashMinor", "actualCashMinor", "differenceMinor",
                                      "orderCount", "openedAt", "closedAt", "note", "summary"}));
  EXPECT_EQ(c["status"], "closed");
  // Float 20000 plus 33000 in cash less the refund of 1500. The 2000 paid by WeChat stays out.
  EXPECT_EQ(c["expectedCashMinor"], 51500);
  EXPECT_EQ(c["actualCashMinor"], 51500);
  EXPECT_EQ(c["differenceMinor"], 0);
  EXPECT_EQ(c["orderCount"], 1);
  EXPECT_EQ(c["closedAt"], "2026-12-20 18:15:00");
  EXPECT_EQ(c["note"], "交班");
  EXPECT_EQ(c["summary"]["refundTotalMinor"], 1500);
  EXPECT_EQ(c["summary"]["payments"], Json::parse(R"([{"method":"cash","amountMinor":33000},)"
                                                  R"({"method":"wechat","amountMinor":2000}])"));

  // The newest shift is shown whether open or closed; health shows only an open one.
  auto latest = get("/pos/v1/shifts/latest");
  ASSERT_EQ(latest.status, 200);
  // Compares the whole object: the shift read back from the database must give the same JSON as
  // the answer to the close request.
  EXPECT_EQ(latest.json(), c);
  EXPECT_TRUE(get("/pos/v1/health").json()["shift"].is_null());
}

TEST_F(ShiftRoutes, ErrorAnswers) {
  // This shift stays open while the cases run. The first case needs it for its conflict, and the
  // ones using close_path need a real open shift so that the refusal is due to the body alone.
  auto first = post("/pos/v1/shifts/open", {{"openingCashMinor", 0}, {"staffName", "a"}});
  ASSERT_EQ(first.status, 200);
  std::string close_path =
      "/pos/v1/shifts/" + std::to_string(first.json()["id"].get<int64_t>()) + "/close";

  struct Case {
    std::string name;
    std::string path;
    std::string body;
    int status;
    std::string code;
    std::string message;
  };
  // A body or id that cannot be read gives 400, a well-formed id without a shift gives 404, and a
  // clash with the current state gives 409. Amounts must be whole JSON numbers: "100" in quotes
  // and 1.5 are both refused as a bad body.
  const std::vector<Case> cases = {
      {"open while open", "/pos/v1/shifts/open", R"({"openingCashMinor":100})", 409, "Conflict",
       "班次状态冲突: 已有未结班次，请先结班"},
      {"empty body", "/pos/v1/shifts/open", "", 400, "Bad Request", "请求体不是合法 JSON"},
      {"not JSON", "/pos/v1/shifts/open", "{", 400, "Bad Request", "请求体不是合法 JSON"},
      {"cash as text", "/pos/v1/shifts/open", R"({"openingCashMinor":"100"})", 400, "Bad Request",
       "请求体不是合法 JSON"},
      {"cash with a fraction", close_path, R"({"actualCashMinor":1.5})", 400, "Bad Request",
       "请求体不是合法 JSON"},
      {"note as number", close_path, R"({"actualCashMinor":1,"note":5})", 400, "Bad Request",
       "请求体不是合法 JSON"},
      {"id not a number", "/pos/v1/shifts/abc/close", R"({"actualCashMinor":0})", 400,
       "Bad Request", "班次编号不合法"},
      {"id with fraction", "/pos/v1/shifts/1.5/close", R"({"actualCashMinor":0})", 400,
       "Bad Request", "班次编号不合法"},
      {"unknown id", "/pos/v1/shifts/999/close", R"({"actualCashMinor":0})", 404, "Not Found",
       "班次不存在"},
  };
  for (const Case& c : cases) {
    auto r = send(c.path, c.body);
    EXPECT_EQ(r.status, c.status) << c.name << ": " << r.body;
    EXPECT_EQ(r.json(), (Json{{"code", c.code}, {"message", c.message}})) << c.name;
  }

  // The 200 also shows that none of the refused requests closed the shift. The note is left out
  // here, so it is optional.
  ASSERT_EQ(post(close_path, {{"actualCashMinor", 0}}).status, 200);
  auto twice = post(close_path, {{"actualCashMinor", 0}});
  EXPECT_EQ(twice.status, 409);
  EXPECT_EQ(twice.json(), (Json{{"code", "Conflict"}, {"message", "班次状态冲突: 该班次已结班"}}));

  // Sent after the close because an open shift would answer 409 before the amount is looked at.
  // The missing staffName does not matter: the answer is about the negative cash.
  auto negative = post("/pos/v1/shifts/open", {{"openingCashMinor", -1}});
  EXPECT_EQ(negative.status, 400);
  EXPECT_EQ(negative.json(),
            (Json{{"code", "Bad Request"}, {"message", "参数不合法: 期初现金不能为负"}}));
}

}  // namespace
}  // namespace tillhop::shift

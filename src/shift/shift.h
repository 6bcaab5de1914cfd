// Cash-drawer shifts: opening with a counted float, closing with a counted drawer, and the
// hand-over summary. At most one shift is open at a time (a partial unique index backs this).
// The summary is computed afresh on every read, for closed shifts too; only the closing figures
// (expected, actual, difference) are stored. Orders link themselves to the open shift through
// OpenShiftIDTx inside their own transaction.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/db.h"
#include "util/clock.h"
#include "util/error.h"

namespace tillhop::shift {

// Kind texts; details are wrapped as "<kind>: <detail>".
inline constexpr std::string_view kErrNotFound = "班次不存在";
inline constexpr std::string_view kErrConflict = "班次状态冲突";

inline constexpr std::string_view kMsgStillOpen = "已有未结班次，请先结班";
inline constexpr std::string_view kMsgNegativeFloat = "期初现金不能为负";
inline constexpr std::string_view kMsgAlreadyClosed = "该班次已结班";
inline constexpr std::string_view kMsgBadID = "班次编号不合法";

inline constexpr std::string_view kStatusOpen = "open";
inline constexpr std::string_view kStatusClosed = "closed";

// Payments of the shift's orders summed per method.
struct Payment {
  std::string Method;
  int64_t Amount = 0;
};

// One t_pos_shift row plus its live summary. Money in fen.
struct Shift {
  int64_t ID = 0;
  std::string ShiftNo;
  std::string Status;
  std::string StaffName;
  int64_t OpeningCash = 0;
  int64_t Expected = 0;    // 0 while open
  int64_t Actual = 0;      // 0 while open
  int64_t Difference = 0;  // Actual - Expected; 0 while open
  int OrderCount = 0;
  std::string OpenedAt;
  std::string ClosedAt;  // "" while open
  std::string Note;
  int64_t Total = 0;
  int64_t CashNet = 0;
  int64_t RefundTotal = 0;
  int64_t VoidTotal = 0;
  int DineInCount = 0;
  int TakeawayCnt = 0;
  int64_t MemberDiscountTotal = 0;
  int64_t PointsEarned = 0;
  int CrossRefundCount = 0;
  int64_t CrossRefundTotal = 0;
  int64_t PointsUsed = 0;
  std::vector<Payment> Payments;  // empty when the shift's orders have no payments
};

// Called with the closed shift after the close is committed (prints the hand-over slip).
using ClosedHook = std::function<void(const Shift&)>;

class Service {
 public:
  Service(store::Db& db, Clock clock) : db_(db), clock_(std::move(clock)) {}

  // The hook may be empty (printing not wired); it is then not called.
  void OnClosed(ClosedHook hook) { on_closed_ = std::move(hook); }

  // Opens a shift numbered "S<business date>-NNN"; refused while the newest shift is open.
  Result<Shift> Open(int64_t opening_cash, std::string_view staff_name);
  // Closes an open shift with the counted cash; expected = float + cash - refunds - voids.
  Result<Shift> Close(int64_t id, int64_t actual_cash, std::string_view note);
  // The newest shift (open or closed), or nullopt when there has never been one.
  Result<std::optional<Shift>> Latest();
  // The newest shift's row without its summary figures (for the health check).
  Result<std::optional<Shift>> LatestRow();
  // One shift with its summary.
  Result<Shift> byID(int64_t id);

  // Id of the open shift (the newest row with status "open"), or nullopt when none is open.
  // Runs inside the caller's transaction (an order's creation); never commits.
  static Result<std::optional<int64_t>> OpenShiftIDTx(store::Tx& tx);

 private:
  store::Db& db_;
  Clock clock_;
  ClosedHook on_closed_;
};

}  // namespace tillhop::shift

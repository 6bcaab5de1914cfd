// Reports: the manager's figures of one business day, one month and the product margins of one
// day, computed on every request from SQL aggregates over the stored rows; the month from per-day
// totals the store keeps beside the orders.
// Amounts are fen here; the routes turn them into yuan. A report either comes whole or fails:
// the first failing query fails it.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "store/db.h"
#include "util/clock.h"
#include "util/error.h"

namespace tillhop::report {

inline constexpr std::string_view kErrMonthFormat = "月份格式应为 YYYY-MM";

struct MethodStat {
  std::string Method;
  int64_t Amount = 0;
};

struct ProductStat {
  std::string Name;
  int64_t Qty = 0;
  int64_t Amount = 0;
};

struct CostItem {
  std::string Name;
  int64_t Qty = 0;
  int64_t Revenue = 0;
  int64_t Cost = 0;
  int64_t Profit = 0;
};

// One day's figures; a month fills the fields its report names and leaves the others 0.
struct Daily {
  std::string BizDate;  // the date (or month) as asked
  int64_t OrderCount = 0;
  int64_t GrossSales = 0;
  int64_t RefundTotal = 0;
  int64_t NetSales = 0;
  int64_t VoidCount = 0;
  int64_t VoidTotal = 0;
  int64_t AvgTicket = 0;
  int64_t CashNet = 0;
  std::vector<MethodStat> ByMethod;
  int64_t MemberAmount = 0;
  int64_t MemberDiscountTotal = 0;
  int64_t MemberOrders = 0;
  int64_t PointsEarned = 0;
  int64_t PointsUsed = 0;
  std::vector<ProductStat> TopProducts;
  int64_t GrossProfit = 0;
  int64_t CostTotal = 0;
  int64_t LossTotal = 0;
  int64_t RealProfit = 0;
  std::array<int64_t, 24> Hourly{};
};

// The business date of an instant: its local date, the day before when earlier than 04:00.
std::string todayBizDate(TimePoint t);
// "YYYY-MM" of an instant's local date (no 04:00 shift).
std::string CurrentMonth(TimePoint t);

class Service {
 public:
  explicit Service(store::Db& db) : db_(db) {}

  // The figures of business date d (YYYYMMDD).
  Result<report::Daily> Daily(std::string_view d);
  // The figures of month m (YYYY-MM); Invalid kErrMonthFormat unless m is 7 characters.
  // Read from the per-day totals the store keeps.
  Result<report::Daily> Monthly(std::string_view m);
  // The same figures summed from the orders' lines, payments and refunds: what the totals
  // must agree with.
  Result<report::Daily> MonthlyFromLines(std::string_view m);
  // Margins per product of business date d, most revenue first, at most 50.
  Result<std::vector<CostItem>> CostDetail(std::string_view d);

 private:
  store::Db& db_;
};

}  // namespace tillhop::report

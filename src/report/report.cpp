#include "report/report.h"

#include <cstdio>

#include "util/text.h"

namespace tillhop::report {

namespace {

// Orders that count as sales.
constexpr std::string_view kCounted = "o.status NOT IN ('void','held','cancelled')";

// A condition on the orders (alias o) with its parameters.
struct Selection {
  std::string where;
  store::Args args;
};

// Every value of `column` that begins with `prefix`, as a range the column's index serves
// (checked exactly by substr, so no text of the prefix acts as a pattern).
Selection beginsWith(std::string_view column, const std::string& prefix) {
  if (prefix.empty()) return Selection{"1", {}};
  std::string c(column);
  std::string where =
      c + ">=? AND substr(" + c + ",1," + std::to_string(CodePoints(prefix)) + ")=?";
  store::Args args{prefix, prefix};
  // Every text beginning with the prefix sorts below the prefix with its last byte raised.
  if (static_cast<unsigned char>(prefix.back()) < 0xFF) {
    std::string next = prefix;
    next.back() = static_cast<char>(next.back() + 1);
    where += " AND " + c + "<?";
    args.push_back(next);
  }
  return Selection{where, args};
}

// Business dates are stored YYYYMMDD; a date asked as YYYY-MM-DD is the same day.
std::string undashedDate(std::string_view d) {
  bool dashed = d.size() == 10 && d[4] == '-' && d[7] == '-';
  for (size_t i = 0; dashed && i < d.size(); ++i) {
    if (i != 4 && i != 7 && (d[i] < '0' || d[i] > '9')) dashed = false;
  }
  if (!dashed) return std::string(d);
  return std::string(d.substr(0, 4)) + std::string(d.substr(5, 2)) + std::string(d.substr(8, 2));
}

Selection ofDay(std::string_view d) { return Selection{"o.biz_date=?", {undashedDate(d)}}; }

// The month's orders: the business date's characters 1–4, "-", 5–6 equal m. Only an m with
// its "-" in the fifth place can equal that; the rest of m is then a prefix of the date.
Selection ofMonth(std::string_view m) {
  std::string five = TruncateCodePoints(m, 5);
  if (five.empty() || five.back() != '-' || CodePoints(five) != 5) return Selection{"0", {}};
  return beginsWith("o.biz_date",
                    five.substr(0, five.size() - 1) + std::string(m.substr(five.size())));
}

// Rows stamped only with a creation time belong to the calendar date of the report date: the
// dashed form of an 8-character date, any other date as it is.
std::string calendarDate(std::string_view d) {
  if (d.size() != 8) return std::string(d);
  std::string s(d);
  return s.substr(0, 4) + "-" + s.substr(4, 2) + "-" + s.substr(6, 2);
}

Selection onCalendarDate(const std::string& cal) {
  Selection s = beginsWith("created_at", cal);
  // The first ten characters equal the date, which is more than beginning with it.
  s.where += " AND substr(created_at,1,10)=?";
  s.args.push_back(cal);
  return s;
}

store::Args join(store::Args a, const store::Args& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Rows of (method, amount) into ByMethod.
void addMethods(const store::Rows& rows, report::Daily& r) {
  for (const store::Row& row : rows) r.ByMethod.push_back(MethodStat{row.Text(0), row.Int(1)});
}

// Rows of (name, kept, amount) into TopProducts, those with nothing kept left out.
void addTop(const store::Rows& rows, report::Daily& r) {
  for (const store::Row& row : rows) {
    if (row.Int(1) < 1) continue;
    r.TopProducts.push_back(ProductStat{row.Text(0), row.Int(1), row.Int(2)});
  }
}

// An hour's sales ("HH" as stored) into Hourly; any other text counts for no hour.
void addHour(std::string_view hh, int64_t amount, report::Daily& r) {
  std::optional<int64_t> hour = ParseInt(hh);
  if (hour && *hour >= 0 && *hour <= 23) r.Hourly[*hour] += amount;
}

class Queries {
 public:
  Queries(store::Db& db, Selection sel) : db_(db), sel_(std::move(sel)) {}

  // OrderCount, GrossSales, CashNet, MemberDiscountTotal.
  Status counted(report::Daily& r) {
    auto row = db_.QueryRow(
        "SELECT COUNT(*), SUM(o.payable_amount), SUM(o.cash_amount-o.change_amount), "
        "SUM(o.member_discount) FROM t_pos_order o WHERE " +
            where(true),
        sel_.args);
    if (!row) return Fail(row.error());
    r.OrderCount = (**row).Int(0);
    r.GrossSales = (**row).Int(1);
    r.CashNet = (**row).Int(2);
    r.MemberDiscountTotal = (**row).Int(3);
    return {};
  }

  Status voids(report::Daily& r) {
    auto row = db_.QueryRow(
        "SELECT COUNT(*), SUM(o.refund_amount) FROM t_pos_order o WHERE o.status='void' AND " +
            sel_.where,
        sel_.args);
    if (!row) return Fail(row.error());
    r.VoidCount = (**row).Int(0);
    r.VoidTotal = (**row).Int(1);
    return {};
  }

  // Refunds of the selected orders, whenever they were made.
  Status refunds(report::Daily& r) {
    auto sum = db_.QueryInt(
        "SELECT SUM(r.amount) FROM t_pos_order o JOIN t_pos_refund r ON r.order_id=o.id "
        "WHERE r.kind='refund' AND " +
            sel_.where,
        sel_.args);
    if (!sum) return Fail(sum.error());
    r.RefundTotal = *sum;
    r.NetSales = r.GrossSales - r.RefundTotal;
    return {};
  }

  // Cost of the pieces kept, at the cost recorded on each line.
  Status cost(report::Daily& r) {
    auto sum = db_.QueryInt(
        "SELECT SUM(i.cost_minor*(i.qty-i.refunded_qty)) FROM t_pos_order o "
        "JOIN t_pos_order_item i ON i.order_id=o.id WHERE " +
            where(true),
        sel_.args);
    if (!sum) return Fail(sum.error());
    r.CostTotal = *sum;
    return {};
  }

  // Payments of every selected order that is not void (held and cancelled ones included).
  Status methods(report::Daily& r) {
    auto rows = db_.Query(
        "SELECT p.method, SUM(p.amount) FROM t_pos_order o JOIN t_pos_payment p "
        "ON p.order_id=o.id WHERE o.status<>'void' AND " +
            sel_.where + " GROUP BY p.method ORDER BY p.method",
        sel_.args);
    if (!rows) return Fail(rows.error());
    addMethods(*rows, r);
    return {};
  }

  // Counted orders paid at least in part from a member's balance or points.
  Status members(report::Daily& r) {
    auto row = db_.QueryRow(
        "SELECT COUNT(*), SUM(o.payable_amount) FROM t_pos_order o WHERE " + where(true) +
            " AND EXISTS (SELECT 1 FROM t_pos_payment p WHERE p.order_id=o.id AND "
            "p.method IN ('member','points'))",
        sel_.args);
    if (!row) return Fail(row.error());
    r.MemberOrders = (**row).Int(0);
    r.MemberAmount = (**row).Int(1);
    return {};
  }

  // Lines of every selected order that is not void (an open table's dishes included), by what
  // was kept; the first `limit` groups, then those with nothing kept left out.
  Status top(report::Daily& r, int limit) {
    auto rows = db_.Query(
        "SELECT i.name, SUM(i.qty-i.refunded_qty) AS kept, "
        "SUM(i.amount-i.price*i.refunded_qty) AS amount FROM t_pos_order o "
        "JOIN t_pos_order_item i ON i.order_id=o.id WHERE o.status<>'void' AND " +
            sel_.where +
            " GROUP BY i.product_id, i.name ORDER BY amount DESC, i.product_id LIMIT " +
            std::to_string(limit),
        sel_.args);
    if (!rows) return Fail(rows.error());
    addTop(*rows, r);
    return {};
  }

  // GrossProfit at the products' present costs (refunds not taken off) and the sales of each
  // hour of the orders' creation times.
  Status profitAndHours(report::Daily& r) {
    auto rows = db_.Query(
        "SELECT substr(o.created_at,12,2) AS hour, SUM(i.amount), "
        "SUM(i.amount-COALESCE(p.cost,0)*i.qty) FROM t_pos_order o "
        "JOIN t_pos_order_item i ON i.order_id=o.id "
        "LEFT JOIN t_pos_product p ON p.id=i.product_id WHERE " +
            where(true) + " GROUP BY hour",
        sel_.args);
    if (!rows) return Fail(rows.error());
    for (const store::Row& row : *rows) {
      r.GrossProfit += row.Int(2);
      addHour(row.Text(0), row.Int(1), r);
    }
    return {};
  }

  Result<std::vector<CostItem>> costItems() {
    auto rows = db_.Query(
        "SELECT i.name, SUM(i.qty-i.refunded_qty), SUM(i.price*(i.qty-i.refunded_qty)) AS revenue, "
        "SUM(i.cost_minor*(i.qty-i.refunded_qty)) FROM t_pos_order o "
        "JOIN t_pos_order_item i ON i.order_id=o.id WHERE " +
            where(true) +
            " GROUP BY i.product_id, i.name ORDER BY revenue DESC, i.product_id "
            "LIMIT 50",
        sel_.args);
    if (!rows) return Fail(rows.error());
    std::vector<CostItem> out;
    out.reserve(rows->size());
    for (const store::Row& row : *rows) {
      CostItem c{row.Text(0), row.Int(1), row.Int(2), row.Int(3), 0};
      c.Profit = c.Revenue - c.Cost;
      out.push_back(std::move(c));
    }
    return out;
  }

 private:
  std::string where(bool counted) const {
    return counted ? sel_.where + " AND " + std::string(kCounted) : sel_.where;
  }

  store::Db& db_;
  Selection sel_;
};

// The same figures from the per-day totals the store keeps beside the orders (alias o is
// the totals table; the selections are those of the line-level queries).
class DaySums {
 public:
  DaySums(store::Db& db, Selection sel) : db_(db), sel_(std::move(sel)) {}

  // OrderCount, GrossSales, CashNet, MemberDiscountTotal, the voids and the refunds.
  Status orders(report::Daily& r) {
    auto row = db_.QueryRow(
        "SELECT SUM(orders), SUM(gross), SUM(cash_net), SUM(member_discount), SUM(voids), "
        "SUM(void_total), SUM(refund_total) FROM t_report_day o WHERE " +
            sel_.where,
        sel_.args);
    if (!row) return Fail(row.error());
    const store::Row& x = **row;
    r.OrderCount = x.Int(0);
    r.GrossSales = x.Int(1);
    r.CashNet = x.Int(2);
    r.MemberDiscountTotal = x.Int(3);
    r.VoidCount = x.Int(4);
    r.VoidTotal = x.Int(5);
    r.RefundTotal = x.Int(6);
    r.NetSales = r.GrossSales - r.RefundTotal;
    return {};
  }

  Status methods(report::Daily& r) {
    auto rows =
        db_.Query("SELECT method, SUM(amount) FROM t_report_day_method o WHERE " + sel_.where +
                      " GROUP BY method HAVING SUM(payments)>0 ORDER BY method",
                  sel_.args);
    if (!rows) return Fail(rows.error());
    addMethods(*rows, r);
    return {};
  }

  Status top(report::Daily& r, int limit) {
    auto rows = db_.Query(
        "SELECT name, SUM(kept_qty), SUM(kept_amount) AS amount FROM t_report_day_product o "
        "WHERE " +
            sel_.where +
            " GROUP BY product_id, name HAVING SUM(lines)>0 ORDER BY amount DESC, product_id "
            "LIMIT " +
            std::to_string(limit),
        sel_.args);
    if (!rows) return Fail(rows.error());
    addTop(*rows, r);
    return {};
  }

  // GrossProfit is the lines' amounts less the products' present costs of the pieces sold.
  Status profitAndHours(report::Daily& r) {
    auto rows = db_.Query(
        "SELECT hour, SUM(amount) FROM t_report_day_hour o WHERE " + sel_.where + " GROUP BY hour",
        sel_.args);
    if (!rows) return Fail(rows.error());
    for (const store::Row& row : *rows) {
      r.GrossProfit += row.Int(1);
      addHour(row.Text(0), row.Int(1), r);
    }
    auto cost = db_.QueryInt(
        "SELECT SUM(COALESCE(p.cost,0)*o.sold_qty) FROM t_report_day_product o "
        "LEFT JOIN t_pos_product p ON p.id=o.product_id WHERE " +
            sel_.where,
        sel_.args);
    if (!cost) return Fail(cost.error());
    r.GrossProfit -= *cost;
    return {};
  }

 private:
  store::Db& db_;
  Selection sel_;
};

Result<int64_t> sumOnDate(store::Db& db, std::string_view sql_head, const Selection& on,
                          const store::Args& head_args) {
  return db.QueryInt(std::string(sql_head) + " AND " + on.where, join(head_args, on.args));
}

int64_t average(int64_t net, int64_t count) { return count > 0 ? net / count : 0; }

constexpr int kMonthTop = 20;

// Profit and hours of a month take the dates beginning with the month without its dashes.
std::string withoutDashes(std::string_view m) {
  std::string out;
  for (char c : m) {
    if (c != '-') out += c;
  }
  return out;
}

}  // namespace

std::string todayBizDate(TimePoint t) { return BizDate(t); }

std::string CurrentMonth(TimePoint t) { return LocalDate(t).substr(0, 7); }

Result<report::Daily> Service::Daily(std::string_view d) {
  report::Daily r;
  r.BizDate = std::string(d);
  Queries q(db_, ofDay(d));
  if (auto st = q.counted(r); !st) return Fail(st.error());
  if (auto st = q.voids(r); !st) return Fail(st.error());
  if (auto st = q.refunds(r); !st) return Fail(st.error());
  if (auto st = q.cost(r); !st) return Fail(st.error());

  Selection on = onCalendarDate(calendarDate(d));
  auto loss = sumOnDate(db_, "SELECT SUM(cost_minor) FROM t_pos_loss WHERE 1", on, {});
  if (!loss) return Fail(loss.error());
  r.LossTotal = *loss;
  r.RealProfit = r.NetSales - r.CostTotal - r.LossTotal;
  r.AvgTicket = average(r.NetSales, r.OrderCount);

  if (auto st = q.methods(r); !st) return Fail(st.error());
  if (auto st = q.members(r); !st) return Fail(st.error());
  for (auto [kind, field] :
       {std::pair{"points_earn", &r.PointsEarned}, std::pair{"points_use", &r.PointsUsed}}) {
    auto sum = sumOnDate(db_, "SELECT SUM(amount) FROM t_pos_member_txn WHERE kind=?", on,
                         {std::string(kind)});
    if (!sum) return Fail(sum.error());
    *field = *sum;
  }
  if (auto st = q.top(r, 10); !st) return Fail(st.error());
  if (auto st = q.profitAndHours(r); !st) return Fail(st.error());
  return r;
}

Result<report::Daily> Service::MonthlyFromLines(std::string_view m) {
  if (CodePoints(m) != 7) return Fail(Kind::Invalid, std::string(kErrMonthFormat));
  report::Daily r;
  r.BizDate = std::string(m);
  Queries q(db_, ofMonth(m));
  if (auto st = q.counted(r); !st) return Fail(st.error());
  if (auto st = q.voids(r); !st) return Fail(st.error());
  if (auto st = q.refunds(r); !st) return Fail(st.error());
  r.AvgTicket = average(r.NetSales, r.OrderCount);
  if (auto st = q.methods(r); !st) return Fail(st.error());
  if (auto st = q.top(r, kMonthTop); !st) return Fail(st.error());
  Queries by_prefix(db_, beginsWith("o.biz_date", withoutDashes(m)));
  if (auto st = by_prefix.profitAndHours(r); !st) return Fail(st.error());
  return r;
}

Result<report::Daily> Service::Monthly(std::string_view m) {
  if (CodePoints(m) != 7) return Fail(Kind::Invalid, std::string(kErrMonthFormat));
  report::Daily r;
  r.BizDate = std::string(m);
  DaySums q(db_, ofMonth(m));
  if (auto st = q.orders(r); !st) return Fail(st.error());
  r.AvgTicket = average(r.NetSales, r.OrderCount);
  if (auto st = q.methods(r); !st) return Fail(st.error());
  if (auto st = q.top(r, kMonthTop); !st) return Fail(st.error());
  DaySums by_prefix(db_, beginsWith("o.biz_date", withoutDashes(m)));
  if (auto st = by_prefix.profitAndHours(r); !st) return Fail(st.error());
  return r;
}

Result<std::vector<CostItem>> Service::CostDetail(std::string_view d) {
  return Queries(db_, ofDay(d)).costItems();
}

}  // namespace tillhop::report

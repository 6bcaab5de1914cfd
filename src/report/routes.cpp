// The report routes: pick the date or month (the query's, else today's), compute, answer.
#include "report/routes.h"

#include <memory>

#include "http/json.h"
#include "util/money.h"

namespace tillhop::report {

using http::Json;
using http::Request;
using http::Response;

namespace {

constexpr std::string_view kFailed = "统计失败";

// Starts from an array, so a report without payments still sends a list.
Json methodsJSON(const std::vector<MethodStat>& v) {
  Json out = Json::array();
  for (const MethodStat& m : v)
    out.push_back(Json{{"method", m.Method}, {"amount", YuanOf(m.Amount)}});
  return out;
}

Json productsJSON(const std::vector<ProductStat>& v) {
  Json out = Json::array();
  for (const ProductStat& p : v) {
    out.push_back(Json{{"name", p.Name}, {"qty", p.Qty}, {"amount", YuanOf(p.Amount)}});
  }
  return out;
}

// The position is the hour: entry 0 covers 00:00 to 00:59 and entry 23 the last hour of the day,
// with hours without sales sent as zero.
Json hourlyJSON(const std::array<int64_t, 24>& h) {
  Json out = Json::array();
  for (int64_t v : h) out.push_back(YuanOf(v));
  return out;
}

// Only money goes through YuanOf; order counts and points are plain numbers and go out unchanged.
Json dailyJSON(const report::Daily& r) {
  Json j = Json::object();
  j["bizDate"] = r.BizDate;
  j["orderCount"] = r.OrderCount;
  j["grossSales"] = YuanOf(r.GrossSales);
  j["refundTotal"] = YuanOf(r.RefundTotal);
  j["netSales"] = YuanOf(r.NetSales);
  j["voidCount"] = r.VoidCount;
  j["voidTotal"] = YuanOf(r.VoidTotal);
  j["avgTicket"] = YuanOf(r.AvgTicket);
  j["cashNet"] = YuanOf(r.CashNet);
  j["byMethod"] = methodsJSON(r.ByMethod);
  j["memberAmount"] = YuanOf(r.MemberAmount);
  j["memberDiscountTotal"] = YuanOf(r.MemberDiscountTotal);
  j["memberOrders"] = r.MemberOrders;
  j["pointsEarned"] = r.PointsEarned;
  j["pointsUsed"] = r.PointsUsed;
  j["topProducts"] = productsJSON(r.TopProducts);
  j["grossProfit"] = YuanOf(r.GrossProfit);
  j["costTotal"] = YuanOf(r.CostTotal);
  j["lossTotal"] = YuanOf(r.LossTotal);
  j["realProfit"] = YuanOf(r.RealProfit);
  j["hourly"] = hourlyJSON(r.Hourly);
  return j;
}

// BizDate holds the month as asked here. The cost, loss, real profit, member spending and points
// fields stay 0 in a monthly report, so they are left out rather than sent as if they were
// results.
Json monthlyJSON(const report::Daily& r) {
  Json j = Json::object();
  j["month"] = r.BizDate;
  j["orderCount"] = r.OrderCount;
  j["grossSales"] = YuanOf(r.GrossSales);
  j["refundTotal"] = YuanOf(r.RefundTotal);
  j["voidTotal"] = YuanOf(r.VoidTotal);
  j["netSales"] = YuanOf(r.NetSales);
  j["avgTicket"] = YuanOf(r.AvgTicket);
  j["memberDiscountTotal"] = YuanOf(r.MemberDiscountTotal);
  j["byMethod"] = methodsJSON(r.ByMethod);
  j["topProducts"] = productsJSON(r.TopProducts);
  j["grossProfit"] = YuanOf(r.GrossProfit);
  j["hourly"] = hourlyJSON(r.Hourly);
  return j;
}

Json costJSON(const std::string& d, const std::vector<CostItem>& items) {
  Json list = Json::array();
  for (const CostItem& c : items) {
    list.push_back(Json{{"name", c.Name},
                        {"qty", c.Qty},
                        {"revenue", YuanOf(c.Revenue)},
                        {"cost", YuanOf(c.Cost)},
                        {"profit", YuanOf(c.Profit)}});
  }
  Json j = Json::object();
  j["date"] = d;
  j["items"] = std::move(list);
  return j;
}

// The query value, or the default when it is absent or empty.
std::string queryOr(const Request& req, const std::string& key, const std::string& def) {
  // An empty value counts as absent, so ?date= asks for the default as well.
  std::string v = req.Query(key);
  return v.empty() ? def : v;
}

void sendCSV(Response& res, std::string_view kind, const std::string& value, std::string body) {
  res.Send(200, "text/csv; charset=utf-8", std::move(body));
  // The value can be whatever the client sent, so FileNamePart reduces it before it enters the
  // header: 2024/05 as a month gives monthly-2024_05.csv.
  res.SetHeader("Content-Disposition",
                "attachment; filename=" + std::string(kind) + "-" + FileNamePart(value) + ".csv");
}

// Shared by the handlers of all the report routes. The service is held by reference and must
// outlive them.
struct Deps {
  Service& svc;
  http::Gate manager;
  Clock clock;
};

using Route = void (*)(const Deps&, Request&, Response&);

// The default is the business date, so a request at 02:00 on 2 May asks for 1 May. Service::Daily
// does not check the date's form; it fails only when a query does, hence a 500 with a fixed text.
void daily(const Deps& d, Request& req, Response& res) {
  std::string date = queryOr(req, "date", todayBizDate(d.clock()));
  auto r = d.svc.Daily(date);
  if (!r) return http::kMessage(res, 500, kFailed);
  http::writeJSON(res, 200, dailyJSON(*r));
}

void dailyCSV(const Deps& d, Request& req, Response& res) {
  std::string date = queryOr(req, "date", todayBizDate(d.clock()));
  auto r = d.svc.Daily(date);
  if (!r) return http::kMessage(res, 500, kFailed);
  sendCSV(res, "daily", date, DailyCSV(*r));
}

// The default month follows the calendar without the 04:00 shift: at 02:00 on 1 June it is June,
// while the daily route still takes 31 May. A month that is not seven characters long is refused
// by Service::Monthly, and its message reaches the client.
void monthly(const Deps& d, Request& req, Response& res) {
  auto r = d.svc.Monthly(queryOr(req, "month", CurrentMonth(d.clock())));
  if (!r) return http::kMessage(res, 400, r.error().text);
  http::writeJSON(res, 200, monthlyJSON(*r));
}

void monthlyCSV(const Deps& d, Request& req, Response& res) {
  std::string month = queryOr(req, "month", CurrentMonth(d.clock()));
  auto r = d.svc.Monthly(month);
  if (!r) return http::kMessage(res, 400, r.error().text);
  sendCSV(res, "monthly", month, MonthlyCSV(*r));
}

void cost(const Deps& d, Request& req, Response& res) {
  std::string date = queryOr(req, "date", todayBizDate(d.clock()));
  auto items = d.svc.CostDetail(date);
  if (!items) return http::kMessage(res, 500, kFailed);
  http::writeJSON(res, 200, costJSON(date, *items));
}

}  // namespace

void Register(http::Router& router, Service& svc, http::Gate manager, Clock clock) {
  auto d = std::make_shared<const Deps>(Deps{svc, std::move(manager), std::move(clock)});
  const std::pair<const char*, Route> routes[] = {
      {"GET /pos/v1/reports/daily", daily},     {"GET /pos/v1/reports/daily.csv", dailyCSV},
      {"GET /pos/v1/reports/monthly", monthly}, {"GET /pos/v1/reports/monthly.csv", monthlyCSV},
      {"GET /pos/v1/reports/cost", cost},
  };
  for (const auto& [pattern, route] : routes) {
    // Copying the shared pointer keeps the dependencies alive after Register returns.
    router.Handle(pattern, [d, route](Request& req, Response& res) {
      // The gate runs before any figure is computed. When it returns false nothing more is written
      // here, so the refusal has to be the gate's own.
      if (!d->manager(req, res)) return;
      route(*d, req, res);
    });
  }
}

}  // namespace tillhop::report

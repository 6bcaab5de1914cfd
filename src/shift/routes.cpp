/*
 * Turns shift requests into service calls and shifts into JSON. Opening and closing read the
 * body's fields, check them together and answer through writeShift, which picks between the error
 * and the shift. The latest-shift route handles its own result because it can also have no shift
 * to show. Every shift goes out through shiftJSON, with the live figures nested by summaryJSON.
 */
#include "shift/routes.h"

#include "http/json.h"
#include "http/router.h"
#include "shift/shift.h"
#include "util/text.h"

namespace tillhop::shift {

namespace {

using http::Json;

Json summaryJSON(const Shift& s) {
  Json j = Json::object();
  j["orderCount"] = s.OrderCount;
  j["totalMinor"] = s.Total;
  j["cashNetMinor"] = s.CashNet;
  j["refundTotalMinor"] = s.RefundTotal;
  j["voidTotalMinor"] = s.VoidTotal;
  j["dineInCount"] = s.DineInCount;
  j["takeawayCount"] = s.TakeawayCnt;
  j["pointsEarned"] = s.PointsEarned;
  j["pointsUsed"] = s.PointsUsed;
  j["crossRefundCount"] = s.CrossRefundCount;
  j["crossRefundTotalMinor"] = s.CrossRefundTotal;
  j["memberDiscountTotalMinor"] = s.MemberDiscountTotal;
  // A shift without payments sends null rather than an empty array, so clients must accept both
  // forms.
  if (s.Payments.empty()) {
    j["payments"] = nullptr;
  } else {
    Json pays = Json::array();
    for (const Payment& p : s.Payments)
      pays.push_back({{"method", p.Method}, {"amountMinor", p.Amount}});
    j["payments"] = std::move(pays);
  }
  return j;
}

Json shiftJSON(const Shift& s) {
  bool closed = s.Status == kStatusClosed;
  Json j = Json::object();
  j["id"] = s.ID;
  j["shiftNo"] = s.ShiftNo;
  j["status"] = s.Status;
  j["staffName"] = s.StaffName;
  j["openingCashMinor"] = s.OpeningCash;
  // These figures are set by Close and read as 0 before it, so they are left out while the shift
  // is open. With a float of 20000, net cash of 50000, refunds of 3000 and no voids, 67000 is
  // expected; a count of 66500 gives a difference of -500.
  if (closed) {
    j["expectedCashMinor"] = s.Expected;
    j["actualCashMinor"] = s.Actual;
    j["differenceMinor"] = s.Difference;
  }
  // The count computed by the summary, equal to the one nested below, not the order_count stored
  // at closing.
  j["orderCount"] = s.OrderCount;
  j["openedAt"] = s.OpenedAt;
  if (!s.ClosedAt.empty()) j["closedAt"] = s.ClosedAt;
  if (!s.Note.empty()) j["note"] = s.Note;
  j["summary"] = summaryJSON(s);
  return j;
}

void writeShift(http::Response& res, const Result<Shift>& s) {
  if (!s) return http::kCodeMessage(res, s.error());
  http::writeJSON(res, 200, shiftJSON(*s));
}

}  // namespace

void Register(http::Router& router, Service& svc) {
  router.Handle("GET /pos/v1/shifts/latest", [&svc](http::Request&, http::Response& res) {
    auto latest = svc.Latest();
    if (!latest) return http::kCodeMessage(res, latest.error());
    // The outer result carries a failed read and the inner optional a table without shifts, which
    // is a normal state and gets an empty 204.
    if (!*latest) {
      res.status = 204;
      return;
    }
    http::writeJSON(res, 200, shiftJSON(**latest));
  });

  router.Handle("POST /pos/v1/shifts/open", [&svc](http::Request& req, http::Response& res) {
    auto body = http::ReadJSON(req);
    if (!body) return http::kCodeMessage(res, body.error());
    http::Fields f(*body);
    int64_t opening_cash = f.Int("openingCashMinor");
    std::string staff_name = f.Str("staffName");
    // One check covers both reads above, and it must come before Open so that a malformed body
    // never creates a shift. A negative float passes here and is refused by Open.
    if (!f.ok()) return http::kCodeMessage(res, {Kind::Invalid, std::string(http::kBadJSON)});
    writeShift(res, svc.Open(opening_cash, staff_name));
  });

  router.Handle("POST /pos/v1/shifts/{id}/close", [&svc](http::Request& req, http::Response& res) {
    std::optional<int64_t> id = ParseInt(req.Param("id"));
    if (!id) return http::kCodeMessage(res, {Kind::Invalid, std::string(kMsgBadID)});
    auto body = http::ReadJSON(req);
    if (!body) return http::kCodeMessage(res, body.error());
    http::Fields f(*body);
    int64_t actual_cash = f.Int("actualCashMinor");
    std::string note = f.Str("note");
    if (!f.ok()) return http::kCodeMessage(res, {Kind::Invalid, std::string(http::kBadJSON)});
    // Closing a shift twice is not caught here: Close finds the status no longer open and returns
    // a conflict, which writeShift sends.
    writeShift(res, svc.Close(*id, actual_cash, note));
  });
}

}  // namespace tillhop::shift

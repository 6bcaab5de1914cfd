/*
 * Turns HTTP requests under /pos/v1/members into Service calls and the results into JSON. Register
 * binds the routes: short ones are answered in lambdas, while topup and quote have methods of
 * their own. A request that changes something has its path id and body fields read before the
 * service is called, so a malformed one changes nothing. Amounts come in as yuan, are turned into
 * fen for the service and go out as yuan again. Service errors mostly pass through writeErr, while
 * the look-up and list routes answer a failed read with a fixed 500 text.
 */
#include "member/routes.h"

#include <charconv>

#include "http/json.h"
#include "util/money.h"
#include "util/text.h"

namespace tillhop::member {

using http::Json;

namespace {

constexpr std::string_view kMsgBadID = "编号不合法";
constexpr std::string_view kMsgNeedPhone = "请提供手机号";
constexpr std::string_view kMsgNoCard = "该手机号还没有开卡";
constexpr std::string_view kMsgLookupFailed = "查询失败";
constexpr std::string_view kMsgListFailed = "读取会员失败";
constexpr std::string_view kMsgTxnsFailed = "读取流水失败";
constexpr std::string_view kMsgReadFailed = "读取失败";
constexpr std::string_view kMsgInactiveAnswer = "会员已停用，不能消费或充值";

// Picks the answer by kind and cause, never by text. Short points and a short balance get the same
// 409 message. What matches no test, such as the bad-phone error of Create or the refusal to
// delete a member with history, is answered from the error itself.
void writeErr(http::Response& res, const Error& e) {
  if (IsNotFound(e)) return http::kMessage(res, 404, kErrNotFound);
  if (IsPhoneTaken(e)) return http::kMessage(res, 409, kErrPhoneTaken);
  if (IsInactive(e)) return http::kMessage(res, 409, kMsgInactiveAnswer);
  if (IsInsufficient(e)) return http::kMessage(res, 409, kErrInsufficient);
  http::kMessage(res, e);
}

// The tier is worked out anew from total spent on each call, so a changed member_tiers setting
// shows at once; for a list this reads the setting once per member. Balance and total spent are
// converted, so 5000 fen leaves as 50, while points go out as they are.
Json memberJSON(Service& svc, const Member& m) {
  Tier t = svc.TierOf(m);
  Json j = Json::object();
  j["id"] = m.ID;
  j["phone"] = m.Phone;
  j["name"] = m.Name;
  j["balance"] = YuanOf(m.Balance);
  j["points"] = m.Points;
  j["totalSpent"] = YuanOf(m.TotalSpent);
  j["level"] = t.Name;
  j["discountPct"] = t.Discount;
  j["pointRate"] = t.PointRate;
  j["active"] = m.Active;
  return j;
}

// A "points_earn" row of 300 points therefore leaves with amount 3, whereas memberJSON sends the
// member's points undivided.
Json txnJSON(const Txn& t) {
  Json j = Json::object();
  // Points rows are divided by 100 too: the client reads every row the same way.
  j["amount"] = YuanOf(t.Amount);
  j["balanceAfter"] = YuanOf(t.BalanceAfter);
  j["createdAt"] = t.CreatedAt;
  j["kind"] = t.Kind;
  j["note"] = t.Note;
  return j;
}

// A decimal floating-point number (an optional leading "+" allowed); nullopt otherwise.
std::optional<double> readNumber(std::string_view s) {
  // from_chars refuses a leading "+", so it is removed first; a lone "+" then counts as empty.
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  double v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

// `status` applies to success only; a failure gets its status from writeErr.
void writeMember(Service& svc, http::Response& res, int status, const Result<Member>& m) {
  if (!m) return writeErr(res, m.error());
  http::writeJSON(res, status, memberJSON(svc, *m));
}

}  // namespace

// The bonus is worked out here from the configured rules and never taken from the request. It is
// returned beside the member so the client can show what was added.
void Handler::topup(http::Request& req, http::Response& res) {
  auto path_id = http::PathID(req, res, kMsgBadID);
  if (!path_id) return;
  int64_t id = *path_id;
  auto body = http::ReadJSON(req);
  if (!body) return writeErr(res, body.error());
  http::Fields f(*body);
  double amount = f.Num("amount");
  std::string note = f.Str("note");
  // Asked once after all fields are read, and before any of the values is used.
  if (!f.ok()) return http::kMessage(res, 400, http::kBadJSON);
  std::optional<int64_t> fen = FenOf(amount);
  // Too much is a different refusal from nothing at all.
  if (!fen && amount > 0) return http::kMessage(res, 400, kMsgTooLarge);
  // Catches zero, negative amounts and those that come to 0 fen.
  if (!fen || *fen <= 0) return http::kMessage(res, 400, kMsgTopupAmount);
  // The rules are fetched for each top-up, so a change applies to the next one; with no rule
  // source set the bonus is 0. They are compared in fen: with a rule of 500 yuan giving 50, 700
  // yuan is 70000 fen and earns 5000.
  int64_t bonus = bonus_rules_ ? BonusFor(bonus_rules_(), *fen) : 0;
  auto m = svc_.TopupWithBonus(id, *fen, bonus, note);
  if (!m) return writeErr(res, m.error());
  Json out = Json::object();
  out["bonus"] = YuanOf(bonus);
  out["member"] = memberJSON(svc_, *m);
  http::writeJSON(res, 200, out);
}

// Only reads: nothing is reserved, so balance and tier can differ by the time of the sale. A
// switched-off member is refused here already, with a text that speaks of the status alone.
void Handler::quote(http::Request& req, http::Response& res) {
  auto path_id = http::PathID(req, res, kMsgBadID);
  if (!path_id) return;
  int64_t id = *path_id;
  auto m = svc_.Get(id);
  if (!m) return writeErr(res, m.error());
  if (!m->Active) return http::kMessage(res, 409, kErrInactive);
  // A missing or unreadable amount counts as 0, so the call still answers with the tier, points
  // and balance.
  double amount = readNumber(req.Query("amount")).value_or(0);
  // A negative amount would quote a negative price.
  if (amount < 0) return http::kMessage(res, 400, kInvalidText);
  std::optional<int64_t> fen = FenOf(amount);
  if (!fen) return http::kMessage(res, 400, kMsgTooLarge);
  Tier t = svc_.TierOf(*m);
  // Payable is the amount minus this discount, so the two always add up to the amount: 100 yuan at
  // 5 percent off gives 10000 - 500 = 9500 fen, payable 95 and discount 5.
  int64_t discount = PercentOff(*fen, t.Discount);
  Json out = Json::object();
  out["level"] = t.Name;
  out["discountPct"] = t.Discount;
  out["pointRate"] = t.PointRate;
  out["payable"] = YuanOf(*fen - discount);
  out["discount"] = YuanOf(discount);
  out["points"] = m->Points;
  out["balance"] = YuanOf(m->Balance);
  http::writeJSON(res, 200, out);
}

// The lambdas hold the service by reference, and two of them hold this handler, so both must live
// as long as the router can call them.
void Handler::Register(http::Router& router) {
  Service& svc = svc_;
  router.Handle("GET /pos/v1/members", [&svc](http::Request& req, http::Response& res) {
    std::string phone = req.Query("phone");
    if (phone.empty()) return http::kMessage(res, 400, kMsgNeedPhone);
    auto m = svc.FindByPhone(phone);
    // A failed look-up and an unknown phone are kept apart: 500 for the first, 404 with its own
    // text for the second.
    if (!m) return http::kMessage(res, 500, kMsgLookupFailed);
    if (!*m) return http::kMessage(res, 404, kMsgNoCard);
    http::writeJSON(res, 200, memberJSON(svc, **m));
  });

  router.Handle("GET /pos/v1/members/list", [&svc](http::Request& req, http::Response& res) {
    // An absent keyword is searched as an empty one, which lists the newest 50 members.
    auto list = svc.Search(req.Query("keyword"), 50);
    if (!list) return http::kMessage(res, 500, kMsgListFailed);
    Json out = Json::array();
    for (const Member& m : *list) out.push_back(memberJSON(svc, m));
    http::writeJSON(res, 200, out);
  });

  router.Handle("POST /pos/v1/members", [&svc](http::Request& req, http::Response& res) {
    auto body = http::ReadJSON(req);
    if (!body) return writeErr(res, body.error());
    http::Fields f(*body);
    std::string phone = f.Str("phone");
    std::string name = f.Str("name");
    if (!f.ok()) return http::kMessage(res, 400, http::kBadJSON);
    writeMember(svc, res, 201, svc.Create(phone, name));
  });

  router.Handle("POST /pos/v1/members/{id}/topup",
                [this](http::Request& req, http::Response& res) { topup(req, res); });

  router.Handle("POST /pos/v1/members/{id}/active",
                [&svc](http::Request& req, http::Response& res) {
                  auto path_id = http::PathID(req, res, kMsgBadID);
                  if (!path_id) return;
                  int64_t id = *path_id;
                  auto body = http::ReadJSON(req);
                  if (!body) return writeErr(res, body.error());
                  http::Fields f(*body);
                  bool active = f.Bool("active");
                  if (!f.ok()) return http::kMessage(res, 400, http::kBadJSON);
                  writeMember(svc, res, 200, svc.SetActive(id, active));
                });

  // Success is 204 with no body. Delete tells an unknown id from a member with history, and
  // writeErr gives each its own answer.
  router.Handle("DELETE /pos/v1/members/{id}", [&svc](http::Request& req, http::Response& res) {
    auto path_id = http::PathID(req, res, kMsgBadID);
    if (!path_id) return;
    int64_t id = *path_id;
    if (auto st = svc.Delete(id); !st) return writeErr(res, st.error());
    res.status = 204;
  });

  router.Handle("GET /pos/v1/members/{id}/txns", [&svc](http::Request& req, http::Response& res) {
    auto path_id = http::PathID(req, res, kMsgBadID);
    if (!path_id) return;
    int64_t id = *path_id;
    // A missing or unreadable limit becomes 0, which is outside 1..100, so Txns uses its default
    // of 20. An unknown member gets an empty array, not a 404.
    auto rows = svc.Txns(id, ParseInt(req.Query("limit")).value_or(0));
    if (!rows) return http::kMessage(res, 500, kMsgTxnsFailed);
    Json out = Json::array();
    for (const Txn& t : *rows) out.push_back(txnJSON(t));
    http::writeJSON(res, 200, out);
  });

  router.Handle("GET /pos/v1/members/expiring", [&svc](http::Request& req, http::Response& res) {
    // Here too 0 stands for "not given": ExpiringSoon turns it into 7 days.
    auto list = svc.ExpiringSoon(ParseInt(req.Query("days")).value_or(0));
    if (!list) return http::kMessage(res, 500, kMsgReadFailed);
    Json out = Json::array();
    for (const Member& m : *list) {
      Json j = memberJSON(svc, m);
      // The reminder panel shows when the points lapse.
      j["pointsExpireAt"] = m.PointsExpireAt;
      out.push_back(std::move(j));
    }
    http::writeJSON(res, 200, out);
  });

  router.Handle("GET /pos/v1/members/{id}/quote",
                [this](http::Request& req, http::Response& res) { quote(req, res); });
}

}  // namespace tillhop::member

// Kitchen station routes. Error bodies carry "message" only, with the fixed texts the client
// knows.
#include "kitchen/routes.h"

#include "http/json.h"
#include "kitchen/kitchen.h"
#include "util/text.h"

namespace tillhop::kitchen {

namespace {

using http::Json;
using http::Request;
using http::Response;

constexpr std::string_view kMsgNotFound = "档口不存在";
constexpr std::string_view kMsgDuplicate = "档口名重复";
constexpr std::string_view kMsgBadPrinter =
    "打印机地址不合法（应形如 tcp://192.168.1.50:9100 或 Windows 队列名）";
constexpr std::string_view kMsgInvalid = "名称与打印机名不能为空";
constexpr std::string_view kMsgListFailed = "读取档口失败";
constexpr std::string_view kMsgBadID = "编号不合法";
constexpr std::string_view kMsgBadWidth = "纸宽只能是 58 或 80";

// Replies use capitalised keys while readBody takes lower-case ones, so a station that was read
// cannot be sent back unchanged.
Json stationJSON(const Station& s) {
  return Json{{"ID", s.ID},           {"Name", s.Name},
              {"Printer", s.Printer}, {"Categories", s.Categories},
              {"Active", s.Active},   {"PaperWidth", s.PaperWidth}};
}

// Chooses the reply by kind alone, so any Invalid error gets the text about name and printer. The
// more exact messages for a bad address or paper width come from readBody, which checks both
// before the service is called.
void writeErr(Response& res, const Error& e) {
  switch (e.kind) {
    case Kind::NotFound:
      return http::kMessage(res, 404, kMsgNotFound);
    case Kind::Conflict:
      return http::kMessage(res, 409, kMsgDuplicate);
    case Kind::Invalid:
      return http::kMessage(res, 400, kMsgInvalid);
    default:
      return http::kMessage(res, 500, e.text);
  }
}

// The fields are already cleaned. The service cleans them again, which changes nothing, since
// trimmed names and a tidied category list come out of normalize as they went in.
struct Body {
  Cleaned fields;
  bool active = false;
  int paper_width = 0;
};

// {"name", "printer", "categories"[, "active"]}, checked as the service will check it so that
// a refused printer address gets its own message.
std::optional<Body> readBody(const Request& req, Response& res) {
  auto json = http::ReadJSON(req);
  if (!json) {
    http::kMessage(res, 400, http::kBadJSON);
    return std::nullopt;
  }
  http::Fields f(*json);
  std::string name = f.Str("name");
  std::string printer = f.Str("printer");
  std::string categories = f.Str("categories");
  bool active = f.Bool("active");  // absent: false, so a PUT without it switches the station off
  int64_t width = f.Int("paperWidth");  // absent: 0, the shop's paper width
  if (!f.ok()) {
    http::kMessage(res, 400, http::kBadJSON);
    return std::nullopt;
  }
  auto cleaned = normalize(name, printer, categories);
  if (!cleaned) {
    http::kMessage(res, 400,
                   cleaned.error().cause == Cause::BadPrinter ? kMsgBadPrinter : kMsgInvalid);
    return std::nullopt;
  }
  // Checked at full 64-bit width, before the cast to int below. Narrowed first, 4294967354 (2^32 +
  // 58) would turn into 58 and be accepted.
  if (!ValidPaperWidth(width)) {
    http::kMessage(res, 400, kMsgBadWidth);
    return std::nullopt;
  }
  return Body{std::move(*cleaned), active, static_cast<int>(width)};
}

}  // namespace

// The handlers hold the service by reference, so it must outlive the router; each writing route
// keeps its own copy of the gate and runs it before reading the id or body.
void Register(http::Router& router, Service& svc, http::Gate manager) {
  router.Handle("GET /pos/v1/kitchen/stations", [&svc](Request&, Response& res) {
    auto list = svc.List();
    if (!list) return http::kMessage(res, 500, kMsgListFailed);
    Json out = Json::array();
    for (const Station& s : *list) out.push_back(stationJSON(s));
    http::writeJSON(res, 200, out);
  });

  router.Handle("POST /pos/v1/kitchen/stations", [&svc, manager](Request& req, Response& res) {
    if (!manager(req, res)) return;
    auto body = readBody(req, res);
    if (!body) return;
    const Cleaned& c = body->fields;
    // The body's active flag is not passed on, because Create stores a new station as active
    // whatever the client sent.
    auto st = svc.Create(c.name, c.printer, c.categories, body->paper_width);
    if (!st) return writeErr(res, st.error());
    http::writeJSON(res, 201, stationJSON(*st));
  });

  router.Handle("PUT /pos/v1/kitchen/stations/{id}", [&svc, manager](Request& req, Response& res) {
    if (!manager(req, res)) return;
    auto id = http::PathID(req, res, kMsgBadID);
    if (!id) return;
    auto body = readBody(req, res);
    if (!body) return;
    const Cleaned& c = body->fields;
    // An update replaces all the fields, so the client has to send the whole station: leaving out
    // paperWidth sets it back to 0, the shop's width, even if 58 was stored.
    auto st = svc.Update(*id, c.name, c.printer, c.categories, body->active, body->paper_width);
    if (!st) return writeErr(res, st.error());
    http::writeJSON(res, 200, stationJSON(*st));
  });

  router.Handle("DELETE /pos/v1/kitchen/stations/{id}",
                [&svc, manager](Request& req, Response& res) {
                  if (!manager(req, res)) return;
                  auto id = http::PathID(req, res, kMsgBadID);
                  if (!id) return;
                  // Deleting an id that has no row also ends in 204, so a client can repeat the
                  // request after a lost reply.
                  if (auto st = svc.Delete(*id); !st) return writeErr(res, st.error());
                  res.status = 204;
                });
}

}  // namespace tillhop::kitchen

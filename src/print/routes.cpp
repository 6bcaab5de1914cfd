#include "http/json.h"
#include "print/print.h"
#include "util/text.h"

namespace tillhop::print {

namespace {

using http::Json;

Json jobJSON(const Job& j) {
  return Json{{"id", j.ID},           {"orderNo", j.OrderNo},     {"target", j.Target},
              {"printer", j.Printer}, {"status", j.Status},       {"attempts", j.Attempts},
              {"error", j.Error},     {"createdAt", j.CreatedAt}, {"printedAt", j.PrintedAt}};
}

void writeOutcome(http::Response& res, bool ok, std::string_view message) {
  http::writeJSON(res, 200, Json{{"ok", ok}, {"message", message}});
}

void listJobs(Service& svc, http::Request& req, http::Response& res) {
  // Unreadable, zero or negative means the default; List itself caps the rest.
  int64_t limit = ParseInt(req.Query("limit")).value_or(10);
  if (limit <= 0) limit = 10;
  auto jobs = svc.List(limit);
  if (!jobs) return http::WriteMessage(res, 500, kErrListJobs);
  Json list = Json::array();
  for (const Job& j : *jobs) list.push_back(jobJSON(j));
  http::writeJSON(res, 200, Json{{"jobs", std::move(list)}});
}

// Reaches the target without going through the queue: a TCP printer is only connected to (no
// paper used), a queue gets the fixed test page.
void testPrinter(http::Request& req, http::Response& res) {
  auto body = http::ReadJSON(req);
  if (!body) return http::WriteMessage(res, 400, http::kBadJSON);
  http::Fields f(*body);
  std::string target = TrimSpace(f.Str("target"));
  if (!f.ok()) return http::WriteMessage(res, 400, http::kBadJSON);
  if (target.empty()) return http::WriteMessage(res, 400, kErrNoTarget);

  if (IsTCP(target)) {
    auto addr = ParseTCPAddr(target);
    if (!addr) return writeOutcome(res, false, addr.error().text);
    if (Status st = ProbeTCP(*addr, kDefaultTCPTimeout); !st) {
      return writeOutcome(res, false, "连不上 " + *addr + "：" + st.error().text);
    }
    return writeOutcome(res, true, "已连通 " + *addr);
  }
  auto printer = Resolve(target);
  if (!printer) return writeOutcome(res, false, printer.error().text);
  if (Status st = (*printer)->Write(TestPage()); !st) {
    return writeOutcome(res, false, st.error().text);
  }
  writeOutcome(res, true, "已发送测试页");
}

}  // namespace

void Register(http::Router& router, Service& svc, http::Gate manager) {
  router.Handle("GET /pos/v1/print/jobs", [&svc, manager](http::Request& req, http::Response& res) {
    if (!manager(req, res)) return;
    listJobs(svc, req, res);
  });
  router.Handle("POST /pos/v1/printers/test", [manager](http::Request& req, http::Response& res) {
    if (!manager(req, res)) return;
    testPrinter(req, res);
  });
}

}  // namespace tillhop::print

/*
 * Serves the print endpoints by turning JSON requests into calls on the print service and its
 * results into JSON replies. The Register functions bind handlers to a router; each handler
 * captures the service by reference, so the service must outlive the router. Handlers validate the
 * body first, answer 400 for bad input, and only then touch a printer. Job listing, the printer
 * test and the drawer run behind the manager gate, while printer states and labels call no gate
 * here.
 */
#include "print/routes.h"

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

// Status 200 even when ok is false: the test itself ran, and the printer's failure is its result.
void writeOutcome(http::Response& res, bool ok, std::string_view message) {
  http::writeJSON(res, 200, Json{{"ok", ok}, {"message", message}});
}

void listJobs(Service& svc, http::Request& req, http::Response& res) {
  // Unreadable, zero or negative means the default; List itself caps the rest.
  int64_t limit = ParseInt(req.Query("limit")).value_or(10);
  if (limit <= 0) limit = 10;
  auto jobs = svc.List(limit);
  if (!jobs) return http::kMessage(res, 500, kErrListJobs);
  Json list = Json::array();
  for (const Job& j : *jobs) list.push_back(jobJSON(j));
  http::writeJSON(res, 200, Json{{"jobs", std::move(list)}});
}

// Reaches the target without going through the queue: a TCP printer is only connected to and
// asked for its state (no paper used), a queue gets the fixed test page. "status" is added when
// the printer answered, and the answer (or a failed connection) is kept as its last state.
void testPrinter(Service& svc, http::Request& req, http::Response& res) {
  auto body = http::ReadJSON(req);
  if (!body) return http::kMessage(res, 400, http::kBadJSON);
  http::Fields f(*body);
  std::string target = TrimSpace(f.Str("target"));
  // Read errors gather in f, so this check must precede any use of target.
  if (!f.ok()) return http::kMessage(res, 400, http::kBadJSON);
  if (target.empty()) return http::kMessage(res, 400, kErrNoTarget);

  if (IsTCP(target)) {
    auto addr = ParseTCPAddr(target);
    if (!addr) return writeOutcome(res, false, addr.error().text);
    auto state = ProbeStatus(*addr, kDefaultTCPTimeout, kStatusTimeout);
    if (!state) {
      // Built from the canonical address, the key equals TCPPrinter::Name, and different spellings
      // of one address share an entry.
      svc.NoteStatus("tcp://" + *addr, PrinterState::Offline);
      return writeOutcome(res, false, "连不上 " + *addr + "：" + state.error().text);
    }
    svc.NoteStatus("tcp://" + *addr, *state);
    Json out{{"ok", true}, {"message", "已连通 " + *addr}};
    // A printer that connects but stays silent still counts as reached: ok is true and "status" is
    // left out.
    if (*state != PrinterState::Unknown) out["status"] = StateCode(*state);
    return http::writeJSON(res, 200, out);
  }
  auto printer = Resolve(target);
  if (!printer) return writeOutcome(res, false, printer.error().text);
  if (Status st = (*printer)->Write(TestPage()); !st) {
    return writeOutcome(res, false, st.error().text);
  }
  writeOutcome(res, true, "已发送测试页");
}

// {"printers": [{"printer", "status", "message", "checkedAt"}]}: every network printer asked so
// far, with the till's text for a fault ("" otherwise).
void printerStates(Service& svc, http::Response& res) {
  Json list = Json::array();
  for (const PrinterSeen& s : svc.PrinterStates()) {
    list.push_back(Json{{"printer", s.Printer},
                        {"status", StateCode(s.State)},
                        {"message", StateMessage(s.State)},
                        {"checkedAt", s.CheckedAt}});
  }
  http::writeJSON(res, 200, Json{{"printers", std::move(list)}});
}

constexpr std::string_view kErrDrawerOff = "未启用钱箱";

void openDrawer(Service& svc, const std::optional<escpos::DrawerPulse>& pulse, http::Request& req,
                http::Response& res) {
  // No pulse means the drawer is switched off, which is answered as a conflict before anything is
  // sent.
  if (!pulse) return http::kMessage(res, 409, kErrDrawerOff);
  // Without a staff member on the request, the name passed on is empty.
  if (Status st = svc.OpenDrawer(*pulse, req.staff ? req.staff->Name : ""); !st) {
    return http::kMessage(res, 502, "开钱箱失败：" + st.error().text);
  }
  http::writeJSON(res, 200, Json{{"ok", true}});
}

// {"productIds": [ids], "qty": copies}: every label is found before the first one prints.
void printLabels(Service& svc, const LabelSource& source, http::Request& req, http::Response& res) {
  auto body = http::ReadJSON(req);
  if (!body) return http::kMessage(res, 400, http::kBadJSON);
  http::Fields f(*body);
  const Json* ids_json = f.Array("productIds");
  int64_t qty = f.Int("qty");
  std::vector<int64_t> ids;
  if (ids_json) {
    for (const Json& v : *ids_json) {
      auto id = http::JsonInt(v);
      if (!id) f.Fail();
      // The 0 for an unreadable id is only a placeholder: f.Fail() makes the check below reject
      // the whole request before ids is used.
      ids.push_back(id.value_or(0));
    }
  }
  if (!f.ok()) return http::kMessage(res, 400, http::kBadJSON);
  if (ids.empty()) return http::kMessage(res, 400, kErrNoProducts);
  // Out-of-range counts become 1 rather than the nearest limit: 0 gives 1, and so does 51. This
  // also keeps the cast in the reserve below from seeing a negative number.
  if (qty < 1 || qty > 50) qty = 1;

  std::string shop = source.shop_name();
  std::vector<escpos::Label> labels;
  labels.reserve(ids.size() * static_cast<size_t>(qty));
  for (int64_t id : ids) {
    auto p = source.product(id);
    if (!p) {
      // An unknown product is the client's mistake (404), any other lookup error is ours (500).
      // Either return drops the labels gathered so far, so nothing has printed.
      if (p.error().kind == Kind::NotFound) {
        return http::kMessage(res, 404, "商品 " + std::to_string(id) + " 不存在");
      }
      return http::kMessage(res, 500, p.error().text);
    }
    // Copies of one product stay together: ids 7 and 9 with qty 2 give 7, 7, 9, 9. An id listed
    // twice is looked up and printed twice.
    for (int64_t i = 0; i < qty; ++i) {
      labels.push_back({shop, p->Name, money(p->Price), p->Barcode, ""});
    }
  }
  // paper may be empty, and calling an empty std::function throws, hence the test.
  LabelsPrinted out = svc.PrintLabels(labels, source.paper ? source.paper() : escpos::kPaper58);
  if (!out.status) {
    // The printed count goes out with the error too, so the till gets it on both paths.
    return http::writeJSON(
        res, 502,
        Json{{"message", "打印失败：" + out.status.error().text}, {"printed", out.printed}});
  }
  http::writeJSON(res, 200, Json{{"printed", out.printed}});
}

}  // namespace

void RegisterLabels(http::Router& router, Service& svc, LabelSource source) {
  // source moves into the handler, so its callbacks live as long as the route.
  router.Handle("POST /pos/v1/print/labels",
                [&svc, source = std::move(source)](http::Request& req, http::Response& res) {
                  printLabels(svc, source, req, res);
                });
}

void Register(http::Router& router, Service& svc, http::Gate manager) {
  router.Handle("GET /pos/v1/print/jobs", [&svc, manager](http::Request& req, http::Response& res) {
    // After a refusal the handler writes nothing, leaving the reply to the gate.
    if (!manager(req, res)) return;
    listJobs(svc, req, res);
  });
  router.Handle("POST /pos/v1/printers/test",
                [&svc, manager](http::Request& req, http::Response& res) {
                  if (!manager(req, res)) return;
                  testPrinter(svc, req, res);
                });
  router.Handle("GET /pos/v1/printers/status",
                [&svc](http::Request&, http::Response& res) { printerStates(svc, res); });
}

void RegisterDrawer(http::Router& router, Service& svc, http::Gate manager,
                    std::function<std::optional<escpos::DrawerPulse>()> drawer) {
  router.Handle("POST /pos/v1/drawer/open", [&svc, manager, drawer = std::move(drawer)](
                                                http::Request& req, http::Response& res) {
    if (!manager(req, res)) return;
    // drawer() is called on each request, after the gate, so a changed setting applies without
    // registering again.
    openDrawer(svc, drawer(), req, res);
  });
}

}  // namespace tillhop::print

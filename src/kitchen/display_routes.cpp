// Kitchen screen routes. Error bodies carry "message" only.
#include <algorithm>
#include <nlohmann/json.hpp>

#include "http/json.h"
#include "http/sse.h"
#include "kitchen/routes.h"
#include "util/text.h"

namespace tillhop::kitchen {

namespace {

using http::Json;
using http::Request;
using http::Response;

constexpr std::string_view kMsgBadStation = "档口编号不合法";
constexpr std::string_view kMsgStationNotFound = "档口不存在";
constexpr std::string_view kMsgBadID = "编号不合法";
constexpr std::string_view kMsgBadAfter = "事件编号不合法";
constexpr std::string_view kMsgBadOutput = "出单方式不合法";

// The station of the query: 0 (the settings printer's kitchen) or a station that exists.
std::optional<Station> stationOf(Service& stations, const Request& req, Response& res) {
  auto id = ParseInt(req.Query("station"));
  if (!id || *id < 0) {
    http::kMessage(res, 400, kMsgBadStation);
    return std::nullopt;
  }
  // Station 0 has no row to look up, so a nameless active one is built here and the board reports
  // its name as an empty string.
  if (*id == 0) return Station{0, "", "", "", true};
  auto s = stations.Get(*id);
  if (!s) {
    http::kMessage(res, 404, kMsgStationNotFound);
    return std::nullopt;
  }
  return *s;
}

// Gives a screen its starting point. The screen passes lastEventId as "after" when it opens the
// stream, so a ticket that changes between the two requests still reaches it as an event.
void board(Display& d, Service& stations, const std::function<DisplayMinutes()>& minutes,
           Request& req, Response& res) {
  auto station = stationOf(stations, req, res);
  if (!station) return;
  auto b = d.Open(station->ID);
  if (!b) return http::kMessage(res, b.error());
  DisplayMinutes m = minutes();
  Json tickets = Json::array();
  // TicketJSON returns text; parsing it back nests each ticket as an object instead of a quoted
  // string, in the same form as the stream's event data.
  for (const ScreenTicket& t : b->tickets) tickets.push_back(Json::parse(TicketJSON(t)));
  http::writeJSON(res, 200,
                  Json{{"station", {{"id", station->ID}, {"name", station->Name}}},
                       {"now", b->now},
                       {"lastEventId", b->last_event},
                       {"warnMinutes", m.warn},
                       {"lateMinutes", m.late},
                       {"tickets", std::move(tickets)}});
}

void events(Display& d, Service& stations, Request& req, Response& res) {
  auto station = stationOf(stations, req, res);
  if (!station) return;
  // A reconnecting client names the last event it saw in Last-Event-ID; the first connection
  // names the board's event number in the query.
  std::string from = req.Header("Last-Event-ID");
  // The header wins because a browser's EventSource reconnects to the same URL. Opened with
  // after=40 and cut off after event 57, it still asks for after=40 but sends 57 in the header;
  // taking the query first would repeat events 41 to 57.
  if (from.empty()) from = req.Query("after");
  if (from.empty()) from = "0";
  auto after = ParseInt(TrimSpace(from));
  if (!after || *after < 0) return http::kMessage(res, 400, kMsgBadAfter);
  int64_t id = station->ID;
  http::StartEventStream(res, [&d, id, after = *after](std::shared_ptr<http::StreamSink> sink) {
    // The reply is an event stream by now and no longer a JSON error, so a failed subscription
    // closes it; left open, the screen would wait for events that never come.
    if (!d.Subscribe(id, after, sink)) sink->Close();
  });
}

void act(Display& d, bool recall, Request& req, Response& res) {
  auto id = http::PathID(req, res, kMsgBadID);
  if (!id) return;
  std::optional<int64_t> line;
  // Recall reads no body. Bump needs one even for a whole ticket, where {} is enough.
  if (!recall) {
    auto body = http::ReadJSON(req);
    if (!body) return http::kMessage(res, 400, http::kBadJSON);
    http::Fields f(*body);
    line = f.OptInt("line");
    // An absent line means the whole ticket, so a malformed one has to stop here before it can
    // pass for absent and finish everything.
    if (!f.ok()) return http::kMessage(res, 400, http::kBadJSON);
  }
  auto t = recall ? d.Recall(*id) : d.Bump(*id, line);
  if (!t) return http::kMessage(res, t.error());
  http::writeJSON(res, 200, Json::parse(TicketJSON(*t)));
}

Json outputJSON(int64_t station, Output o) {
  return Json{{"stationId", station}, {"output", OutputName(o)}};
}

// Every station's choice (the settings printer's kitchen, station 0, when there are no stations).
void outputs(Display& d, Service& stations, Response& res) {
  auto list = stations.List();
  if (!list) return http::kMessage(res, list.error());
  auto chosen = d.Outputs();
  if (!chosen) return http::kMessage(res, chosen.error());
  // Fills in stations without a stored choice. With stations 3 and 5 and only 5 stored as Screen,
  // the reply gives 3 as Both and 5 as Screen.
  auto of = [&](int64_t id) {
    auto it = chosen->find(id);
    return it == chosen->end() ? Output::Both : it->second;
  };
  Json out = Json::array();
  if (list->empty()) out.push_back(outputJSON(0, of(0)));
  for (const Station& s : *list) out.push_back(outputJSON(s.ID, of(s.ID)));
  http::writeJSON(res, 200, out);
}

void setOutput(Display& d, Service& stations, Request& req, Response& res) {
  auto id = http::PathID(req, res, kMsgBadID);
  if (!id) return;
  // Station 0 skips the lookup because it has no row, yet it can have a choice of its own.
  if (*id != 0 && !stations.Get(*id)) return http::kMessage(res, 404, kMsgStationNotFound);
  auto body = http::ReadJSON(req);
  if (!body) return http::kMessage(res, 400, http::kBadJSON);
  http::Fields f(*body);
  std::string name = f.Str("output");
  if (!f.ok()) return http::kMessage(res, 400, http::kBadJSON);
  auto o = ParseOutput(name);
  if (!o) return http::kMessage(res, 400, kMsgBadOutput);
  if (auto st = d.SetOutput(*id, *o); !st) return http::kMessage(res, st.error());
  http::writeJSON(res, 200, outputJSON(*id, *o));
}

}  // namespace

DisplayMinutes ParseDisplayMinutes(std::string_view warn, std::string_view late) {
  auto minutes = [](std::string_view text, int64_t def) {
    auto v = ParseInt(text);
    return v && *v > 0 ? *v : def;
  };
  DisplayMinutes m;
  m.warn = minutes(warn, m.warn);
  // Warn must be settled first, as it is the floor for late. With warn 20 and a late that is not a
  // positive number, late takes its default 15 and is lifted to 20; with 10 and 5 it becomes 10.
  m.late = std::max(m.warn, minutes(late, m.late));
  return m;
}

// The handlers keep references to the display and the service, so both must outlive the router.
// The minutes function is called for each board rather than once here, so a board carries what it
// returns at that moment.
void RegisterDisplay(http::Router& router, Display& display, Service& stations, http::Gate manager,
                     std::function<DisplayMinutes()> minutes) {
  router.Handle("GET /pos/v1/kitchen/display",
                [&display, &stations, minutes](Request& req, Response& res) {
                  board(display, stations, minutes, req, res);
                });
  router.Handle(
      "GET /pos/v1/kitchen/display/events",
      [&display, &stations](Request& req, Response& res) { events(display, stations, req, res); });
  router.Handle("POST /pos/v1/kitchen/tickets/{id}/bump",
                [&display](Request& req, Response& res) { act(display, false, req, res); });
  router.Handle("POST /pos/v1/kitchen/tickets/{id}/recall",
                [&display](Request& req, Response& res) { act(display, true, req, res); });
  router.Handle("GET /pos/v1/kitchen/outputs", [&display, &stations](Request&, Response& res) {
    outputs(display, stations, res);
  });
  router.Handle("PUT /pos/v1/kitchen/outputs/{id}",
                [&display, &stations, manager](Request& req, Response& res) {
                  if (!manager(req, res)) return;
                  setOutput(display, stations, req, res);
                });
}

}  // namespace tillhop::kitchen

/*
 * Keeps the kitchen screens' tickets in the database and pushes each change to the connected
 * screens. Every change to a ticket is stored together with an event row in one transaction, and
 * after the commit the event goes to the station's subscribers under the event's id. A screen
 * loads its list with Open, then follows with Subscribe from the event number it was given. The
 * mutex mu_ covers both the change and its sending, so events leave in id order and a joining
 * screen cannot fall between the two.
 */
#include "kitchen/display.h"

#include <algorithm>
#include <nlohmann/json.hpp>

namespace tillhop::kitchen {

namespace {

using Json = nlohmann::ordered_json;

// This shape is both what is stored in the lines column and what screens receive; readLines has to
// understand the same keys.
Json linesJSON(const std::vector<ScreenLine>& lines) {
  Json out = Json::array();
  for (const ScreenLine& l : lines) {
    Json parts = Json::array();
    for (const ScreenPart& p : l.Parts) parts.push_back({{"name", p.Name}, {"qty", p.Qty}});
    out.push_back({{"name", l.Name}, {"qty", l.Qty}, {"parts", parts}, {"doneAt", l.DoneAt}});
  }
  return out;
}

std::vector<ScreenLine> readLines(const std::string& text) {
  std::vector<ScreenLine> out;
  // Parsing without exceptions yields a discarded value for broken text; that is not an array, so
  // the ticket reads as having no lines.
  Json j = Json::parse(text, nullptr, false);
  if (!j.is_array()) return out;
  for (const Json& l : j) {
    ScreenLine line{
        l.value("name", ""), l.value("qty", int64_t{0}), {}, l.value("doneAt", int64_t{0})};
    if (auto it = l.find("parts"); it != l.end() && it->is_array()) {
      for (const Json& p : *it)
        line.Parts.push_back({p.value("name", ""), p.value("qty", int64_t{0})});
    }
    out.push_back(std::move(line));
  }
  return out;
}

// readTicket picks these columns by position, so the two must change together. COALESCE turns the
// NULL of an open ticket into a BumpedAt of 0.
constexpr std::string_view kTicketColumns =
    "id, order_no, station_id, station, table_name, lines, queued_at, COALESCE(bumped_at, 0)";

ScreenTicket readTicket(const store::Row& r) {
  return ScreenTicket{r.Int(0),  r.Text(1), r.Int(2), r.Text(3),
                      r.Text(4), r.Int(6),  r.Int(7), readLines(r.Text(5))};
}

// What a station makes of the lines: plain lines of its categories, and set meals with the parts
// of its categories beneath them (the set meal's own category is not asked).
std::vector<ScreenLine> linesFor(const std::vector<order::Item>& items, const ScreenStation& s) {
  std::vector<ScreenLine> out;
  for (const order::Item& it : items) {
    if (it.Components.empty()) {
      if (s.match(it.Category)) out.push_back({it.Name, it.Qty, {}, 0});
      continue;
    }
    ScreenLine line{it.Name, it.Qty, {}, 0};
    for (const order::ItemComponent& c : it.Components) {
      // Part quantities are per set meal: two meals with three dumplings each show as six.
      if (s.match(c.Category)) line.Parts.push_back({c.Name, c.Qty * it.Qty});
    }
    // A set meal with no part for this station is left out altogether.
    if (!line.Parts.empty()) out.push_back(std::move(line));
  }
  return out;
}

}  // namespace

std::string_view OutputName(Output o) {
  switch (o) {
    case Output::Print:
      return "print";
    case Output::Screen:
      return "screen";
    case Output::Both:
      break;
  }
  return "both";
}

std::optional<Output> ParseOutput(std::string_view name) {
  // Searching through OutputName keeps one table of names for both directions; an unknown name
  // gives nullopt.
  for (Output o : {Output::Print, Output::Screen, Output::Both}) {
    if (OutputName(o) == name) return o;
  }
  return std::nullopt;
}

Result<std::map<int64_t, Output>> Display::Outputs() {
  auto rows = db_.Query("SELECT station_id, output FROM t_pos_kitchen_output");
  if (!rows) return Fail(rows.error());
  std::map<int64_t, Output> out;
  for (const store::Row& r : *rows) {
    // A row with an unknown output name is skipped, as if the station had no setting.
    if (auto o = ParseOutput(r.Text(1))) out[r.Int(0)] = *o;
  }
  return out;
}

Status Display::SetOutput(int64_t station, Output o) {
  auto up = db_.Exec(
      "INSERT INTO t_pos_kitchen_output(station_id, output) VALUES(?, ?) "
      "ON CONFLICT(station_id) DO UPDATE SET output = excluded.output",
      station, std::string(OutputName(o)));
  if (!up) return Fail(up.error());
  return {};
}

std::string TicketJSON(const ScreenTicket& t) {
  return Json{{"id", t.ID},
              {"orderNo", t.OrderNo},
              {"stationId", t.StationID},
              {"station", t.Station},
              {"table", t.Table},
              {"queuedAt", t.QueuedAt},
              {"bumpedAt", t.BumpedAt},
              {"lines", linesJSON(t.Lines)}}
      .dump();
}

// Runs inside the caller's transaction, so a ticket change and its event are saved or dropped
// together. The data holds the whole ticket, not a difference, and t.ID must be set already.
// Returns the event's id.
Result<int64_t> Display::recordTx(store::Tx& tx, const ScreenTicket& t) {
  auto ev = tx.Exec(
      "INSERT INTO t_pos_kitchen_event(station_id, ticket_id, data, created_at) VALUES(?, ?, ?, ?)",
      t.StationID, t.ID, TicketJSON(t), nowMs());
  if (!ev) return Fail(ev.error());
  return ev->last_insert_id;
}

// The caller must hold mu_. Besides sending, it drops subscribers whose Send fails, and those of
// other stations whose sink is closed.
void Display::sendLocked(int64_t station, const std::string& text) {
  std::erase_if(subs_, [&](Sub& s) {
    if (s.station != station) return !s.sink->Open();
    return !s.sink->Send(text);
  });
}

Status Display::Queue(const order::Order& o, const std::vector<order::Item>& items,
                      const std::vector<ScreenStation>& stations) {
  Status result;
  for (const ScreenStation& s : stations) {
    std::vector<ScreenLine> lines = linesFor(items, s);
    if (lines.empty()) continue;
    ScreenTicket t{0, o.OrderNo, s.ID, s.Name, o.TableName, nowMs(), 0, std::move(lines)};
    // The lock is taken per station and held until the event is sent, so another change cannot get
    // its event out in between.
    std::lock_guard lock(mu_);
    auto ev = db_.InTx([&](store::Tx& tx) -> Result<int64_t> {
      auto ins = tx.Exec(
          "INSERT OR IGNORE INTO t_pos_kitchen_ticket(order_no, station_id, station, table_name, "
          "lines, queued_at) VALUES(?, ?, ?, ?, ?, ?)",
          t.OrderNo, t.StationID, t.Station, t.Table, linesJSON(t.Lines).dump(), t.QueuedAt);
      if (!ins) return Fail(ins.error());
      // An ignored insert changes no row; returning 0 then skips both the event and the sending,
      // so queueing an order again does not disturb a ticket already there.
      if (ins->changes == 0) return 0;  // already on the screens
      t.ID = ins->last_insert_id;
      return recordTx(tx, t);
    });
    if (!ev) {
      // Only the last station's error survives to be returned.
      result = Fail(ev.error());  // the other stations still get theirs
      continue;
    }
    if (*ev > 0) sendLocked(t.StationID, http::EventText(*ev, "ticket", TicketJSON(t)));
  }
  return result;
}

Result<Board> Display::Open(int64_t station) {
  std::lock_guard lock(mu_);  // the list and its event number belong together
  Board b;
  b.now = nowMs();
  // Shows tickets queued within kStaleMs that are open or were bumped within kRecallMs, so a
  // screen can still offer to recall the latter.
  auto rows = db_.Query(std::string("SELECT ") + std::string(kTicketColumns) +
                            " FROM t_pos_kitchen_ticket WHERE station_id = ? AND queued_at > ? AND "
                            "(bumped_at IS NULL OR bumped_at > ?) ORDER BY id",
                        station, b.now - kStaleMs, b.now - kRecallMs);
  if (!rows) return Fail(rows.error());
  for (const store::Row& r : *rows) b.tickets.push_back(readTicket(r));
  // The newest event of all stations, not just this one. Ids only need to be compared as larger or
  // smaller, so Subscribe can start from it without repeating what the list already shows.
  auto last = db_.QueryInt("SELECT COALESCE(MAX(id), 0) FROM t_pos_kitchen_event");
  if (!last) return Fail(last.error());
  b.last_event = *last;
  return b;
}

// Shared path of Bump and Recall: reads the ticket, lets fn edit it in memory, then saves and
// announces it. When fn returns false nothing is written or sent and the ticket is returned as it
// stands; an error from fn abandons the transaction.
Result<ScreenTicket> Display::change(int64_t id,
                                     const std::function<Result<bool>(ScreenTicket&)>& fn) {
  ScreenTicket out;
  bool done = false;
  {
    std::lock_guard lock(mu_);
    int64_t event = 0;
    auto st = db_.InTx([&](store::Tx& tx) -> Status {
      auto row = tx.QueryRow(std::string("SELECT ") + std::string(kTicketColumns) +
                                 " FROM t_pos_kitchen_ticket WHERE id = ?",
                             id);
      if (!row) return Fail(row.error());
      if (!*row) return Fail(Kind::NotFound, std::string(kErrTicketNotFound));
      out = readTicket(**row);
      int64_t was_bumped = out.BumpedAt;
      auto changed = fn(out);
      if (!changed) return Fail(changed.error());
      if (!*changed) return {};
      auto up = tx.Exec("UPDATE t_pos_kitchen_ticket SET lines = ?, bumped_at = ? WHERE id = ?",
                        linesJSON(out.Lines).dump(),
                        out.BumpedAt ? store::Value(out.BumpedAt) : store::Value(nullptr), id);
      if (!up) return Fail(up.error());
      auto ev = recordTx(tx, out);
      if (!ev) return Fail(ev.error());
      event = *ev;
      // True only on the step from open to bumped, so neither a recall nor a repeated bump
      // triggers serving.
      done = out.BumpedAt && !was_bumped;
      return {};
    });
    if (!st) return Fail(st.error());
    if (event > 0) sendLocked(out.StationID, http::EventText(event, "ticket", TicketJSON(out)));
  }
  // Called after the lock is released, so a slow serve callback does not hold up the other
  // screens.
  if (done) serveWhenDone(out.OrderNo);
  return out;
}

Result<ScreenTicket> Display::Bump(int64_t ticket, std::optional<int64_t> line) {
  int64_t now = nowMs();
  return change(ticket, [&](ScreenTicket& t) -> Result<bool> {
    if (t.BumpedAt) return false;  // another screen was first
    if (line) {
      if (*line < 0 || *line >= static_cast<int64_t>(t.Lines.size())) {
        return Fail(Kind::Invalid, std::string(kErrNoSuchLine));
      }
      ScreenLine& l = t.Lines[static_cast<size_t>(*line)];
      // Naming a line toggles it, so a second tap takes back a mistaken one. Bumping the whole
      // ticket, below, keeps the times of lines already done.
      l.DoneAt = l.DoneAt ? 0 : now;
    } else {
      for (ScreenLine& l : t.Lines) {
        if (!l.DoneAt) l.DoneAt = now;
      }
    }
    // Finishing the last line bumps the ticket as well, with the same timestamp; Recall relies on
    // the two being equal.
    if (std::all_of(t.Lines.begin(), t.Lines.end(), [](const ScreenLine& l) { return l.DoneAt; })) {
      t.BumpedAt = now;
    }
    return true;
  });
}

Result<ScreenTicket> Display::Recall(int64_t ticket) {
  int64_t now = nowMs();
  return change(ticket, [&](ScreenTicket& t) -> Result<bool> {
    if (!t.BumpedAt) return Fail(Kind::Conflict, std::string(kErrNotBumped));
    if (now - t.BumpedAt > kRecallMs) return Fail(Kind::Conflict, std::string(kErrRecallLate));
    for (ScreenLine& l : t.Lines) {
      // Reopens just the lines finished by the final bump. With lines done at 1000 and 5000 and
      // the ticket bumped at 5000, the first stays done and the second opens again, so the ticket
      // is not left open with nothing to do.
      if (l.DoneAt >= t.BumpedAt) l.DoneAt = 0;
    }
    t.BumpedAt = 0;
    return true;
  });
}

void Display::serveWhenDone(const std::string& order_no) {
  if (!serve_) return;
  auto open = db_.QueryInt(
      "SELECT COUNT(*) FROM t_pos_kitchen_ticket WHERE order_no = ? AND bumped_at IS NULL",
      order_no);
  // An order spread over two stations is served only when the second ticket is bumped too. If the
  // count cannot be read, nothing is served.
  if (!open || *open > 0) return;
  (void)serve_(order_no);  // the serve path logs and answers its own failures
}

Status Display::Subscribe(int64_t station, int64_t after, std::shared_ptr<http::StreamSink> sink) {
  // Held through replay and registration: an event recorded meanwhile would otherwise be missed,
  // or arrive ahead of older ones.
  std::lock_guard lock(mu_);
  // The client reconnects by itself after this long.
  if (!sink->Send("retry: 2000\n\n")) return {};
  auto rows = db_.Query(
      "SELECT id, data FROM t_pos_kitchen_event WHERE station_id = ? AND id > ? ORDER BY id "
      "LIMIT ?",
      station, after, kMaxCatchUp + 1);
  if (!rows) return Fail(rows.error());
  if (static_cast<int64_t>(rows->size()) > kMaxCatchUp) {
    // Too far behind to catch up event by event: the screen reloads its list instead.
    auto last = db_.QueryInt("SELECT COALESCE(MAX(id), 0) FROM t_pos_kitchen_event");
    if (!last) return Fail(last.error());
    // The reset carries the newest event id, so the screen's position moves past the events it
    // skipped.
    sink->Send(http::EventText(*last, "reset", "{}"));
  } else {
    for (const store::Row& r : *rows) {
      if (!sink->Send(http::EventText(r.Int(0), "ticket", r.Text(1)))) return {};
    }
  }
  // Registered only after the replay went through; a sink that failed on the way is never added,
  // and that is not an error.
  subs_.push_back({station, std::move(sink)});
  return {};
}

size_t Display::Subscribers() {
  std::lock_guard lock(mu_);
  // Closed sinks are otherwise noticed only when something is sent, so they are cleared out before
  // counting.
  std::erase_if(subs_, [](Sub& s) { return !s.sink->Open(); });
  return subs_.size();
}

}  // namespace tillhop::kitchen

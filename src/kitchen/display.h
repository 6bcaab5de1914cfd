// Kitchen screens: each station's open tickets, kept in the database so that a screen that is
// switched on, reloaded or reconnected shows the same as the others. A ticket is queued beside
// the printed one when a sale completes; the kitchen marks lines or the whole ticket done
// ("bump"), may take a ticket back within a minute ("recall"), and when every ticket of an order
// is done the order is served through the order service's own serving.
//
// Every change is a numbered event. Screens follow them as a stream: on connecting they give the
// last number they saw and get every later event of their station exactly once, in order, then
// each new one as it happens. Events are numbered and sent under one lock, so no stream can see
// a later event before an earlier one or miss one between catching up and going live.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/sse.h"
#include "order/order.h"
#include "store/db.h"
#include "util/clock.h"
#include "util/error.h"

namespace tillhop::kitchen {

inline constexpr std::string_view kErrTicketNotFound = "后厨单不存在";
inline constexpr std::string_view kErrNotBumped = "这张后厨单还没有完成";
inline constexpr std::string_view kErrRecallLate = "只能召回一分钟内完成的后厨单";
inline constexpr std::string_view kErrNoSuchLine = "后厨单没有这一行";
// A done ticket can be taken back for this long.
inline constexpr int64_t kRecallMs = 60'000;
// A screen further behind than this many events starts again from a fresh list.
inline constexpr int64_t kMaxCatchUp = 500;
// Tickets left open this long are yesterday's paper: a screen switched on in the morning does not
// show the evenings a station printed without a screen.
inline constexpr int64_t kStaleMs = int64_t{12} * 3600 * 1000;

// Where a station's tickets go. Without a stored choice a station prints as it always did and
// its tickets are on its screens as well.
enum class Output { Print, Screen, Both };
std::string_view OutputName(Output o);
std::optional<Output> ParseOutput(std::string_view name);

struct ScreenPart {
  std::string Name;
  int64_t Qty = 0;
};

// One thing to make; a set meal with its parts (the chosen options among them) beneath.
struct ScreenLine {
  std::string Name;
  int64_t Qty = 0;
  std::vector<ScreenPart> Parts;
  int64_t DoneAt = 0;  // Unix ms; 0 while not done
};

struct ScreenTicket {
  int64_t ID = 0;
  std::string OrderNo;
  int64_t StationID = 0;  // 0: the settings printer's kitchen
  std::string Station;
  std::string Table;
  int64_t QueuedAt = 0;  // Unix ms
  int64_t BumpedAt = 0;  // Unix ms; 0 while open
  std::vector<ScreenLine> Lines;
};

// A station as the routing found it, with its matching rule.
struct ScreenStation {
  int64_t ID = 0;
  std::string Name;
  std::function<bool(std::string_view category)> match;
};

// What a screen starts from: the station's open tickets (not stale) and those done within the
// recall minute, oldest first, and the number of the last event they include.
struct Board {
  std::vector<ScreenTicket> tickets;
  int64_t last_event = 0;
  int64_t now = 0;  // server time, Unix ms, for the screen's clocks
};

class Display {
 public:
  Display(store::Db& db, Clock clock) : db_(db), clock_(std::move(clock)) {}

  // Called with the order number once every ticket of the order is done.
  void SetServe(std::function<Status(const std::string& order_no)> serve) {
    serve_ = std::move(serve);
  }

  // One ticket per station with something to make of the order's lines (whose categories are
  // already filled in). A ticket already queued for an order and station is not queued again.
  Status Queue(const order::Order& o, const std::vector<order::Item>& items,
               const std::vector<ScreenStation>& stations);
  Result<Board> Open(int64_t station);
  // Toggles one line (0-based), or marks the whole ticket done when line is absent. Bumping a
  // done ticket changes nothing.
  Result<ScreenTicket> Bump(int64_t ticket, std::optional<int64_t> line);
  // Reopens a ticket done within the last minute: the lines its last bump finished are open again.
  Result<ScreenTicket> Recall(int64_t ticket);

  // Sends the station's events after `after` to the sink, then every new one until it closes.
  Status Subscribe(int64_t station, int64_t after, std::shared_ptr<http::StreamSink> sink);
  // Streams open now (for tests and the bench).
  size_t Subscribers();

  // The stored choices by station id (0: the settings printer's kitchen); absent means Both.
  Result<std::map<int64_t, Output>> Outputs();
  Status SetOutput(int64_t station, Output o);

 private:
  struct Sub {
    int64_t station = 0;
    std::shared_ptr<http::StreamSink> sink;
  };
  // Applies fn to the ticket in a transaction and publishes it when fn changed it.
  Result<ScreenTicket> change(int64_t id, const std::function<Result<bool>(ScreenTicket&)>& fn);
  // Stores the event of a ticket's new state and sends it; called with mu_ held, inside tx.
  Result<int64_t> recordTx(store::Tx& tx, const ScreenTicket& t);
  void sendLocked(int64_t station, const std::string& text);
  void serveWhenDone(const std::string& order_no);
  int64_t nowMs() const { return UnixMillis(clock_()); }

  store::Db& db_;
  Clock clock_;
  std::function<Status(const std::string&)> serve_;
  std::mutex mu_;  // event numbering and sending, and subs_
  std::vector<Sub> subs_;
};

// The ticket in its JSON form (also the data of its events).
std::string TicketJSON(const ScreenTicket& t);

}  // namespace tillhop::kitchen

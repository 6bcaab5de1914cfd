// What gets printed after the till's work is committed: the customer receipt of a paid sale (with
// the cross-day note and a member's points reminder), kitchen tickets split over the stations,
// reprints, void slips and the shift hand-over slip. The hooks run on the request's thread after
// the commit, return nothing and only log their failures: printing never fails or undoes a sale.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "escpos/ticket.h"
#include "order/order.h"
#include "shift/shift.h"
#include "util/clock.h"
#include "util/error.h"

namespace tillhop {
class Logger;
namespace catalog {
class Service;
}
namespace kitchen {
class Display;
class Service;
}  // namespace kitchen
namespace print {
class Service;
}
namespace setting {
class Service;
}
}  // namespace tillhop

namespace tillhop::app {

// The member fields the points reminder looks at (dates as stored, "" for none).
struct MemberPoints {
  int64_t Points = 0;
  std::string PointsExpireAt;    // YYYY-MM-DD
  std::string PointsNotifiedAt;  // YYYY-MM-DD
};

struct PrintDeps {
  setting::Service& settings;
  print::Service& prints;
  kitchen::Service& stations;
  order::Service& orders;      // serving after the kitchen tickets
  catalog::Service& products;  // categories of lines read back without one
  Logger& log;
  std::string data_dir;  // where the receipt logo lives
  Clock clock = SystemClock();
  // The member's points; absent, or an error, means no reminder.
  std::function<Result<MemberPoints>(int64_t member_id)> member;
  // Records that the member was reminded today; absent means nothing is recorded.
  std::function<Status(int64_t member_id)> mark_notified;
  // The kitchen screens, which get the same tickets as the kitchen printers; none without.
  kitchen::Display* screens = nullptr;
};

class PrintHooks {
 public:
  explicit PrintHooks(PrintDeps deps) : d_(std::move(deps)) {}

  // The customer receipt of an order in the shop's language and with its settings.
  escpos::Ticket buildTicket(const order::Order& o) const;
  // "本单原营业日 <date>，今日结账" for a held order paid on a later business day, else "".
  static std::string crossDayNote(const order::Order& o);
  // The points-expiry reminder for the order's member, or "" (see the rules in the source).
  std::string pointsReminder(const order::Order& o) const;
  // The receipt of a made-up sale (receipt_sample.h) with the shop's settings and the unsaved
  // edits laid over them, for the settings screen's preview.
  escpos::Ticket SampleTicket(const std::map<std::string, std::string, std::less<>>& edits) const;
  // The receipt logo named by receipt_logo in the data directory; none on any failure.
  std::optional<escpos::Picture> loadLogo() const;

  // A sale committed as paid: the receipt (unless print_mode is "none"), the reminder mark, then
  // the kitchen tickets and, when the shop serves on printing, the serving.
  void OnCreated(const order::Order& o);
  void OnReprint(const order::Order& o);
  void OnVoid(const order::Order& o);
  void OnClosed(const shift::Shift& s);

  // The default printer's roll: paper_width "80" is 80 mm, anything else 58 mm (an unsaved edit
  // of paper_width counts for the settings preview).
  escpos::Paper Paper(const std::map<std::string, std::string, std::less<>>* edits = nullptr) const;
  // The drawer pulse when drawer_enabled is on ("true" or "1"): drawer_pin "5" or pin 2, and
  // drawer_on_ms / drawer_off_ms (100 and 500 when empty or not a number). None when off.
  std::optional<escpos::DrawerPulse> Drawer() const;

  // One kitchen ticket per station with something to make (or the single settings printer when
  // no station exists); true when at least one was queued.
  bool RouteKitchen(const order::Order& o);
  // Marks the order served when stock is taken at serving and serving follows printing.
  void AutoServe(const order::Order& o);

 private:
  using Edits = std::map<std::string, std::string, std::less<>>;
  escpos::Ticket compose(const order::Order& o, std::string* reminder,
                         const Edits* edits = nullptr) const;
  std::string setting(std::string_view key, std::string_view def,
                      const Edits* edits = nullptr) const;

  PrintDeps d_;
};

}  // namespace tillhop::app

// What gets printed after the till's work is committed: the customer receipt of a paid sale (with
// the cross-day note and a member's points reminder), the kitchen tickets (kitchen/dispatch.h,
// then serving on printing), reprints, void slips and the shift hand-over slip. The hooks run on
// the request's thread after the commit, return nothing and only log their failures: printing
// never fails or undoes a sale.
#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "escpos/ticket.h"
#include "kitchen/dispatch.h"
#include "order/order.h"
#include "setting/config.h"
#include "shift/shift.h"
#include "store/db.h"
#include "util/clock.h"
#include "util/error.h"

// Logger, catalog::Service and print::Service come declared with kitchen/dispatch.h.
namespace tillhop::setting {
class Service;
}

namespace tillhop::receipt {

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
  // The member's points, read on the given connection (the sale's transaction); absent, or an
  // error, means no reminder.
  std::function<Result<MemberPoints>(store::Conn& c, int64_t member_id)> member;
  // Records that the member was reminded today; absent means nothing is recorded.
  std::function<Status(store::Conn& c, int64_t member_id)> mark_notified;
  // The kitchen screens, which get the same tickets as the kitchen printers; none without.
  kitchen::Display* screens = nullptr;
};

class PrintHooks {
 public:
  explicit PrintHooks(PrintDeps deps);

  // The customer receipt of an order in the shop's language and with its settings.
  escpos::Ticket buildTicket(const order::Order& o) const;
  // "本单原营业日 <date>，今日结账" for a held order paid on a later business day, else "".
  static std::string crossDayNote(const order::Order& o);
  // The points-expiry reminder for the order's member, or "" (see the rules in the source).
  std::string pointsReminder(const order::Order& o) const;
  // The receipt of a made-up sale (sample.h) with the shop's settings and the unsaved
  // edits laid over them, for the settings screen's preview.
  escpos::Ticket SampleTicket(const std::map<std::string, std::string, std::less<>>& edits) const;
  // The receipt logo named by receipt_logo in the data directory; none on any failure.
  std::optional<escpos::Picture> loadLogo() const;

  // The receipt of a paid sale in two steps around the sale's transaction (the order service's
  // ReceiptHook): whether one is wanted (print_mode is not "none"), then, inside the transaction,
  // the receipt job and the reminder mark; true when the job was stored. Failures are logged.
  bool ReceiptWanted() const;
  bool StoreReceiptTx(store::Tx& tx, const order::Order& o);
  // After the sale's commit: wakes the print worker for its receipt, then the kitchen tickets
  // and, when the shop serves on printing, the serving.
  void AfterPaid(const order::Order& o);
  // All of it for a sale committed without its receipt: the receipt in a transaction of its own,
  // then AfterPaid.
  void OnCreated(const order::Order& o);
  void OnReprint(const order::Order& o);
  void OnVoid(const order::Order& o);
  void OnClosed(const shift::Shift& s);

  // The default printer's roll: paper_width "80" is 80 mm, anything else 58 mm.
  escpos::Paper Paper() const;
  // The drawer pulse when drawer_enabled is on ("true" or "1"): drawer_pin "5" or pin 2, and
  // drawer_on_ms / drawer_off_ms (100 and 500 when empty or not a number). None when off.
  std::optional<escpos::DrawerPulse> Drawer() const;

 private:
  escpos::Ticket compose(const order::Order& o, const setting::ShopConfig& c, store::Conn& conn,
                         std::string* reminder) const;
  std::string reminderOn(store::Conn& conn, const order::Order& o) const;
  std::optional<escpos::Picture> logoOf(const setting::ShopConfig& c) const;
  std::shared_ptr<const setting::ShopConfig> config() const;
  static escpos::Paper paperOf(const setting::ShopConfig& c);
  static std::optional<escpos::DrawerPulse> drawerOf(const setting::ShopConfig& c);

  PrintDeps d_;
  kitchen::Dispatcher kitchen_;
  // The last logo decoded, kept while its file is unchanged (name, size and time).
  struct Logo {
    std::filesystem::path path;
    uintmax_t size = 0;
    std::filesystem::file_time_type mtime;
    std::optional<escpos::Picture> picture;
  };
  mutable std::mutex logo_mu_;
  mutable std::optional<Logo> logo_;
};

}  // namespace tillhop::receipt

#include "app/print_hooks.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>

#include "app/receipt_sample.h"
#include "catalog/catalog.h"
#include "images/images.h"
#include "kitchen/display.h"
#include "kitchen/kitchen.h"
#include "order/print_state.h"
#include "print/print.h"
#include "print/receipt.h"
#include "setting/setting.h"
#include "util/file.h"
#include "util/log.h"
#include "util/text.h"

namespace tillhop::app {

namespace {

namespace fs = std::filesystem;
using std::chrono::hours;

// Midnight UTC of a "YYYY-MM-DD" date; nullopt when the text is not exactly such a date.
std::optional<std::chrono::sys_days> utcDate(std::string_view s) {
  if (s.size() != 10 || s[4] != '-' || s[7] != '-') return std::nullopt;
  auto y = ParseInt(s.substr(0, 4)), m = ParseInt(s.substr(5, 2)), d = ParseInt(s.substr(8, 2));
  for (std::string_view part : {s.substr(0, 4), s.substr(5, 2), s.substr(8, 2)}) {
    for (char c : part) {
      if (c < '0' || c > '9') return std::nullopt;
    }
  }
  if (!y || !m || !d) return std::nullopt;
  std::chrono::year_month_day ymd{std::chrono::year(static_cast<int>(*y)),
                                  std::chrono::month(static_cast<unsigned>(*m)),
                                  std::chrono::day(static_cast<unsigned>(*d))};
  if (!ymd.ok()) return std::nullopt;
  return std::chrono::sys_days(ymd);
}

// A logo setting names a file in the data directory and nothing else: no folders, no way out.
bool plainFileName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of("/\\") == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

// Decoded samples as the printer layouts take them: RGBA, not premultiplied.
escpos::Picture toRGBA(const images::Picture& p) {
  escpos::Picture out;
  out.width = p.width;
  out.height = p.height;
  size_t n = static_cast<size_t>(p.width) * static_cast<size_t>(p.height);
  out.rgba.resize(n * 4);
  for (size_t i = 0; i < n; ++i) {
    const uint8_t* s = p.pixels.data() + i * static_cast<size_t>(p.channels);
    uint8_t* o = out.rgba.data() + i * 4;
    switch (p.channels) {
      case 1:
        o[0] = o[1] = o[2] = s[0];
        o[3] = 255;
        break;
      case 2:
        o[0] = o[1] = o[2] = s[0];
        o[3] = s[1];
        break;
      case 3:
        o[0] = s[0], o[1] = s[1], o[2] = s[2], o[3] = 255;
        break;
      default:
        o[0] = s[0], o[1] = s[1], o[2] = s[2], o[3] = s[3];
        break;
    }
  }
  return out;
}

std::set<std::string> categorySet(std::string_view list) {
  std::set<std::string> out;
  for (const std::string& piece : Split(list, ',')) {
    std::string p = TrimSpace(piece);
    if (!p.empty()) out.insert(std::move(p));
  }
  return out;
}

struct Target {
  std::string station;
  std::string printer;
  std::vector<kitchen::KitchenLine> lines;
  escpos::Paper paper;
};

// A sale that took cash opens the drawer: a cash payment row, or cash tendered on an order
// recorded without payment rows.
bool tookCash(const order::Order& o) {
  for (const order::Payment& p : o.Payments) {
    if (p.Method == "cash" && p.Amount > 0) return true;
  }
  return o.Payments.empty() && o.Cash > 0;
}

// A station's own roll when it names one, else the shop's.
escpos::Paper stationPaper(int width, const escpos::Paper& shop) {
  if (width == 80) return escpos::kPaper80;
  if (width == 58) return escpos::kPaper58;
  return shop;
}

// The default printer's roll: paper_width "80" is 80 mm, anything else 58 mm.
escpos::Paper paperOf(const setting::ShopConfig& c) { return escpos::PaperFor(c.PaperWidth()); }

// The drawer pulse when drawer_enabled is on; pin and times fall back to pin 2 and the pulse's
// own times when not set or not a number.
std::optional<escpos::DrawerPulse> drawerOf(const setting::ShopConfig& c) {
  if (!c.DrawerEnabled()) return std::nullopt;
  escpos::DrawerPulse p;
  p.pin = TrimSpace(c.DrawerPin()) == "5" ? 5 : 2;
  auto ms = [](const std::string& text, int def) {
    auto v = ParseInt(TrimSpace(text));
    return v && *v > 0 && *v <= 10000 ? static_cast<int>(*v) : def;
  };
  p.on_ms = ms(c.DrawerOnMs(), p.on_ms);
  p.off_ms = ms(c.DrawerOffMs(), p.off_ms);
  return p;
}

}  // namespace

std::shared_ptr<const setting::ShopConfig> PrintHooks::config() const {
  // A failed read prints with the defaults rather than no receipt.
  return d_.settings.CurrentOr();
}

std::string PrintHooks::crossDayNote(const order::Order& o) {
  if (o.CrossDayFrom.empty()) return "";
  return "本单原营业日 " + o.CrossDayFrom + "，今日结账";
}

std::string PrintHooks::pointsReminder(const order::Order& o) const {
  return reminderOn(d_.settings.db(), o);
}

std::string PrintHooks::reminderOn(store::Conn& conn, const order::Order& o) const {
  if (o.MemberID <= 0 || !d_.member) return "";
  auto m = d_.member(conn, o.MemberID);
  if (!m || m->Points <= 0 || m->PointsExpireAt.empty()) return "";
  auto expires = utcDate(m->PointsExpireAt);
  if (!expires) return "";
  TimePoint now = d_.clock();
  // Points already lapsed still qualify: the member hears of it on the next receipt.
  if (*expires - now > hours(7 * 24)) return "";
  if (!m->PointsNotifiedAt.empty()) {
    auto notified = utcDate(m->PointsNotifiedAt);
    if (notified && now - *notified < hours(30 * 24)) return "";
  }
  return "您有 " + std::to_string(m->Points) + " 积分将于 " + m->PointsExpireAt +
         " 到期，请尽快使用";
}

std::optional<escpos::Picture> PrintHooks::loadLogo() const { return logoOf(*config()); }

std::optional<escpos::Picture> PrintHooks::logoOf(const setting::ShopConfig& c) const {
  const std::string& name = c.ReceiptLogo();
  if (!plainFileName(name)) return std::nullopt;
  fs::path path = FsPath(d_.data_dir) / FsPath(name);
  // Decoded once per file: a new upload changes its size or time, and is decoded again.
  std::error_code ec;
  uintmax_t size = fs::file_size(path, ec);
  if (ec) return std::nullopt;
  fs::file_time_type mtime = fs::last_write_time(path, ec);
  if (ec) return std::nullopt;
  std::lock_guard lock(logo_mu_);
  if (logo_ && logo_->path == path && logo_->size == size && logo_->mtime == mtime) {
    return logo_->picture;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::optional<escpos::Picture> picture;
  if (auto pic = images::Decode(bytes)) picture = toRGBA(*pic);
  logo_ = Logo{path, size, mtime, picture};
  return picture;
}

escpos::Paper PrintHooks::Paper() const { return paperOf(*config()); }

std::optional<escpos::DrawerPulse> PrintHooks::Drawer() const { return drawerOf(*config()); }

escpos::Ticket PrintHooks::compose(const order::Order& o, const setting::ShopConfig& c,
                                   store::Conn& conn, std::string* reminder) const {
  escpos::Ticket t;
  const setting::ShopInfo& shop = c.Shop();
  t.Shop = escpos::Shop{shop.name, shop.phone, shop.footer};
  const std::string& lang = c.Locale();
  t.OrderID = o.ID;
  t.OrderNo = o.OrderNo;
  t.CreatedAt = print::receiptTime(o.CreatedAt, lang);
  t.Table = o.TableName;
  // Full quantities: a receipt shows the sale as it was rung up, whatever came back later.
  for (const order::Item& it : o.Items) {
    t.Items.push_back(
        {it.Name, print::money(it.Price), static_cast<int>(it.Qty), print::money(it.Amount)});
  }
  t.Total = o.Total;
  t.Discount = o.Discount;
  t.Cash = o.Cash;
  t.Change = o.Change;
  t.RoundOff = o.RoundOff;
  t.MemberDiscount = o.MemberDiscount;
  t.PointsEarned = o.PointsEarned;
  std::string points = reminderOn(conn, o);
  t.Notice = crossDayNote(o) + points;
  if (reminder) *reminder = std::move(points);
  t.Footer = c.ReceiptFooter();
  t.QRText = c.ReceiptQRText();
  t.Logo = logoOf(c);
  for (const order::Payment& p : o.Payments) {
    t.Payments.push_back({print::payMethodName(p.Method, lang), print::money(p.Amount)});
  }
  t.Lang = lang;
  t.Currency = c.CurrencySymbol();
  t.Paper = paperOf(c);
  return t;
}

escpos::Ticket PrintHooks::buildTicket(const order::Order& o) const {
  return compose(o, *config(), d_.settings.db(), nullptr);
}

bool PrintHooks::ReceiptWanted() const { return config()->PrintsReceipts(); }

escpos::Ticket PrintHooks::SampleTicket(
    const std::map<std::string, std::string, std::less<>>& edits) const {
  // The stored settings with the manager's unsaved edits over them.
  setting::ShopConfig::Rows rows = config()->Stored();
  for (const auto& [key, value] : edits) rows[key] = value;
  setting::ShopConfig c(std::move(rows));
  return compose(SampleOrder(c.Locale(), LocalTimestamp(d_.clock())), c, d_.settings.db(), nullptr);
}

bool PrintHooks::StoreReceiptTx(store::Tx& tx, const order::Order& o) {
  std::string reminder;
  auto c = config();
  escpos::Ticket t = compose(o, *c, tx, &reminder);
  // Only the sale's own receipt opens the drawer; a reprint is not a sale.
  if (tookCash(o)) t.Drawer = drawerOf(*c);
  if (auto id = d_.prints.EnqueueTx(tx, t); !id) {
    d_.log.Warn("入打印队列失败", {{"orderNo", o.OrderNo}, {"err", id.error().text}});
    return false;
  }
  if (!reminder.empty() && o.MemberID > 0 && d_.mark_notified) {
    if (auto st = d_.mark_notified(tx, o.MemberID); !st) {
      d_.log.Warn("标记积分提醒失败",
                  {{"memberId", std::to_string(o.MemberID)}, {"err", st.error().text}});
    }
  }
  return true;
}

void PrintHooks::AfterPaid(const order::Order& o) {
  if (!ReceiptWanted()) {
    d_.log.Info("打印模式为不打印，跳过出票", {{"orderNo", o.OrderNo}});
  } else {
    d_.prints.Wake();
  }
  // Kitchen tickets do not depend on the receipt setting.
  if (RouteKitchen(o)) AutoServe(o);
}

void PrintHooks::OnCreated(const order::Order& o) {
  if (ReceiptWanted()) {
    auto stored = d_.settings.db().InTx([&](store::Tx& tx) -> Status {
      if (!StoreReceiptTx(tx, o)) return {};
      return order::SetPrintState(tx, o.ID, order::PrintState::Queued);
    });
    if (!stored) {
      d_.log.Warn("入打印队列失败", {{"orderNo", o.OrderNo}, {"err", stored.error().text}});
    }
  }
  AfterPaid(o);
}

void PrintHooks::OnReprint(const order::Order& o) {
  if (auto id = d_.prints.Reprint(buildTicket(o)); !id) {
    d_.log.Warn("重打入队失败", {{"orderNo", o.OrderNo}, {"err", id.error().text}});
  }
}

void PrintHooks::OnVoid(const order::Order& o) {
  auto id = d_.prints.EnqueueVoid(o.OrderNo, o.VoidedAt, print::money(o.Payable), o.VoidReason,
                                  o.VoidOperator, Paper());
  if (!id) d_.log.Warn("作废小票入队失败", {{"orderNo", o.OrderNo}, {"err", id.error().text}});
}

void PrintHooks::OnClosed(const shift::Shift& s) {
  escpos::ShiftSlip slip;
  slip.ShiftNo = s.ShiftNo;
  slip.StaffName = s.StaffName;
  slip.OpenedAt = s.OpenedAt;
  slip.ClosedAt = s.ClosedAt;
  slip.OpeningCash = print::money(s.OpeningCash);
  // The payment names of the receipt, in its language; codes it does not name stay for the
  // slip's own names.
  std::string lang = config()->Locale();
  for (const shift::Payment& p : s.Payments) {
    slip.Payments.push_back({print::payMethodName(p.Method, lang), print::money(p.Amount)});
  }
  slip.OrderCount = s.OrderCount;
  slip.Total = print::money(s.Total);
  slip.RefundTotal = print::money(s.RefundTotal);
  slip.VoidTotal = print::money(s.VoidTotal);
  slip.DineInCount = s.DineInCount;
  slip.TakeawayCnt = s.TakeawayCnt;
  slip.MemberDiscountTotal = print::money(s.MemberDiscountTotal);
  slip.PointsEarned = s.PointsEarned;
  slip.PointsUsed = s.PointsUsed;
  slip.CrossRefundCount = s.CrossRefundCount;
  slip.CrossRefundTotal = print::money(s.CrossRefundTotal);
  slip.Expected = print::money(s.Expected);
  slip.Actual = print::money(s.Actual);
  slip.Difference = print::money(s.Difference);
  slip.Note = s.Note;
  // The hand-over is counted from the drawer: it opens with the slip.
  slip.Drawer = Drawer();
  if (auto id = d_.prints.EnqueueReport(slip, Paper()); !id) {
    d_.log.Warn("交接单入队失败", {{"shiftNo", s.ShiftNo}, {"err", id.error().text}});
  }
}

bool PrintHooks::RouteKitchen(const order::Order& o) {
  auto kept = d_.stations.Stations();
  if (!kept) return false;
  const std::vector<kitchen::Station>* stations = kept->get();
  auto c = config();
  // Nowhere to send a ticket: nothing to look up either.
  if (stations->empty() && c->KitchenPrinter().empty()) return false;

  // Lines read back from the database (later payment, table checkout) carry no category: they
  // go by the product's category as it stands now, so table orders reach their stations.
  std::vector<order::Item> items = o.Items;
  for (order::Item& it : items) {
    if (!it.Components.empty() || !it.Category.empty()) continue;
    auto id = ParseInt(it.ProductID);
    if (!id) continue;
    if (auto p = d_.products.Get(*id)) it.Category = p->Category;
  }

  // Where each station's tickets go; without the screens everything prints.
  std::map<int64_t, kitchen::Output> outputs;
  if (d_.screens) {
    if (auto o = d_.screens->Outputs()) outputs = std::move(*o);
  }
  auto prints = [&](int64_t id) {
    auto it = outputs.find(id);
    return it == outputs.end() || it->second != kitchen::Output::Screen;
  };
  auto shows = [&](int64_t id) {
    auto it = outputs.find(id);
    return d_.screens && (it == outputs.end() || it->second != kitchen::Output::Print);
  };

  std::vector<Target> targets;
  const escpos::Paper shop_paper = paperOf(*c);
  std::vector<kitchen::ScreenStation> screens;
  if (!stations->empty()) {
    // Defined stations decide alone, even when all are switched off.
    for (const kitchen::Station& s : *stations) {
      if (!s.Active) continue;
      auto match = [s](std::string_view c) { return s.Match(c); };
      if (prints(s.ID)) {
        auto lines = kitchen::Lines(items, match);
        if (!lines.empty()) {
          targets.push_back(
              {s.Name, s.Printer, std::move(lines), stationPaper(s.PaperWidth, shop_paper)});
        }
      }
      if (shows(s.ID)) screens.push_back({s.ID, s.Name, match});
    }
  } else {
    const std::string& printer = c->KitchenPrinter();
    std::set<std::string> only = categorySet(c->KitchenCategories());
    auto match = [only](std::string_view c) {
      return only.empty() || only.count(std::string(c)) > 0;
    };
    if (prints(0)) {
      auto lines = kitchen::Lines(items, match);
      if (!lines.empty()) targets.push_back({"", printer, std::move(lines), shop_paper});
    }
    if (shows(0)) screens.push_back({0, "", match});
  }
  if (!screens.empty()) {
    if (auto st = d_.screens->Queue(o, items, screens); !st) {
      d_.log.Warn("后厨屏入单失败", {{"orderNo", o.OrderNo}, {"err", st.error().text}});
    }
  }

  bool queued = false;
  for (const Target& t : targets) {
    std::vector<escpos::KitchenItem> items_out;
    items_out.reserve(t.lines.size());
    for (const kitchen::KitchenLine& l : t.lines) items_out.push_back({l.Name, l.Qty});
    std::string bytes =
        escpos::RenderKitchen(o.OrderNo, o.TableName, t.station, o.CreatedAt, items_out, t.paper);
    std::string key = o.OrderNo + ":kitchen:" + t.printer + ":" + t.station;
    if (auto id = d_.prints.EnqueueKitchen(o.OrderNo, t.printer, std::move(bytes), key); !id) {
      d_.log.Warn("后厨单入队失败",
                  {{"orderNo", o.OrderNo}, {"station", t.station}, {"err", id.error().text}});
      continue;
    }
    queued = true;
  }
  return queued;
}

void PrintHooks::AutoServe(const order::Order& o) {
  auto c = config();
  if (!c->DeductOnServe() || !c->ServeOnPrint()) return;
  if (auto served = d_.orders.Serve(o.OrderNo); !served) {
    d_.log.Warn("自动出餐失败", {{"order", o.OrderNo}, {"err", served.error().text}});
  }
}

}  // namespace tillhop::app

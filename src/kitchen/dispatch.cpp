/*
 * Splits one order into kitchen tickets and hands them to the print queue and the kitchen screens.
 * Dispatch fills in missing categories, reads where each station's output goes, collects print
 * targets and screen stations in one pass, then queues the screens and after them the prints. The
 * two sides fail independently: an error on one is logged and the other still gets its tickets.
 */
#include "kitchen/dispatch.h"

#include <map>
#include <set>
#include <string_view>
#include <vector>

#include "catalog/catalog.h"
#include "escpos/layouts.h"
#include "kitchen/display.h"
#include "kitchen/kitchen.h"
#include "print/print.h"
#include "util/log.h"
#include "util/text.h"

namespace tillhop::kitchen {

namespace {

// Pieces are trimmed, and empty or repeated ones drop out: "Soup, Tea,,Soup" gives Soup and Tea.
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
  std::vector<KitchenLine> lines;
  escpos::Paper paper;
};

// A station's own roll when it names one, else the shop's.
escpos::Paper stationPaper(int width, const escpos::Paper& shop) {
  // A width other than 80 or 58, such as 0, falls through to the shop's roll.
  if (width == 80) return escpos::kPaper80;
  if (width == 58) return escpos::kPaper58;
  return shop;
}

}  // namespace

bool Dispatcher::Dispatch(const order::Order& o, const Defaults& shop) {
  // The stations pointer below points into what kept holds, so kept has to stay in scope for the
  // whole method.
  auto kept = d_.stations.Stations();
  if (!kept) return false;
  const std::vector<Station>* stations = kept->get();
  // Nowhere to send a ticket: nothing to look up either.
  if (stations->empty() && shop.printer.empty()) return false;

  // Lines read back from the database (later payment, table checkout) carry no category: they
  // go by the product's category as it stands now, so table orders reach their stations.
  std::vector<order::Item> items = o.Items;
  for (order::Item& it : items) {
    // Set meals are skipped here, and so are lines that already know their category. A product id
    // that is not a number, or a failed lookup, leaves the category empty.
    if (!it.Components.empty() || !it.Category.empty()) continue;
    auto id = ParseInt(it.ProductID);
    if (!id) continue;
    if (auto p = d_.products.Get(*id)) it.Category = p->Category;
  }

  // Where each station's tickets go; without the screens everything prints.
  std::map<int64_t, Output> outputs;
  if (d_.screens) {
    if (auto o = d_.screens->Outputs()) outputs = std::move(*o);
  }
  // A station without an entry in outputs counts as both printing and showing, so a failed read of
  // the outputs loses no ticket.
  auto prints = [&](int64_t id) {
    auto it = outputs.find(id);
    return it == outputs.end() || it->second != Output::Screen;
  };
  auto shows = [&](int64_t id) {
    auto it = outputs.find(id);
    // The test for screens comes first, so the screens list stays empty without a display and the
    // Queue call below never meets a null pointer.
    return d_.screens && (it == outputs.end() || it->second != Output::Print);
  };

  std::vector<Target> targets;
  std::vector<ScreenStation> screens;
  if (!stations->empty()) {
    // Defined stations decide alone, even when all are switched off.
    for (const Station& s : *stations) {
      if (!s.Active) continue;
      // The station is captured by value, so the matcher stored in screens does not depend on the
      // loop variable.
      auto match = [s](std::string_view c) { return s.Match(c); };
      if (prints(s.ID)) {
        auto lines = Lines(items, match);
        if (!lines.empty()) {
          targets.push_back(
              {s.Name, s.Printer, std::move(lines), stationPaper(s.PaperWidth, shop.paper)});
        }
      }
      if (shows(s.ID)) screens.push_back({s.ID, s.Name, match});
    }
  } else {
    // An empty list means every category, not none.
    std::set<std::string> only = categorySet(shop.categories);
    auto match = [only](std::string_view c) {
      return only.empty() || only.count(std::string(c)) > 0;
    };
    // Id 0 stands for the shop's own kitchen while no station is defined, in the outputs as well
    // as on the screens.
    if (prints(0)) {
      auto lines = Lines(items, match);
      if (!lines.empty()) targets.push_back({"", shop.printer, std::move(lines), shop.paper});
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
    for (const KitchenLine& l : t.lines) items_out.push_back({l.Name, l.Qty});
    std::string bytes =
        escpos::RenderKitchen(o.OrderNo, o.TableName, t.station, o.CreatedAt, items_out, t.paper);
    // The same order, printer and station give the same key on every call: order A17 for station
    // Bar on printer P1 yields "A17:kitchen:P1:Bar".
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

}  // namespace tillhop::kitchen

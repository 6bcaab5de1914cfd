/*
 * Keeps the kitchen stations in their table and works out what an order asks of one station.
 * Create and Update clean and check their input, run one statement, drop the cached list and then
 * read the row back through Get, so the caller receives what was stored. Stations fills the cache
 * on demand and List copies from it, while Get goes to the database directly. Lines takes the
 * matching rule as a function and does not depend on the stored stations.
 */
#include "kitchen/kitchen.h"

#include "print/printers.h"
#include "util/text.h"

namespace tillhop::kitchen {

namespace {

// stationOf reads these columns by position, so a change to their order or number has to be made
// in both.
constexpr const char* kSelect =
    "SELECT id, name, printer, categories, active, paper_width FROM t_pos_kitchen_station";

Station stationOf(const store::Row& r) {
  return Station{r.Int(0),  r.Text(1),     r.Text(2),
                 r.Text(3), r.Int(4) == 1, static_cast<int>(r.Int(5))};
}

std::unexpected<Error> refused() { return Fail(Invalid("名称与打印机名不能为空")); }

std::unexpected<Error> badWidth() { return Fail(Wrap(Kind::Invalid, kErrBadWidth, "")); }

// A unique key taken means the name is; other errors pass through.
Error nameTaken(Error e) {
  // Nobody looks the name up beforehand; the table's unique key decides, so two requests with the
  // same name cannot both succeed.
  if (e.cause == Cause::UniqueTaken) {
    return Wrap(Kind::Conflict, kErrDuplicate, "名称已被使用");
  }
  return e;
}

}  // namespace

bool ValidPaperWidth(int64_t width) { return width == 0 || width == 58 || width == 80; }

bool Station::Match(std::string_view category) const {
  // The empty test comes before the split because an empty list means everything. "Hot, Bar"
  // matches "Bar" but not "bar"; the category passed in is not trimmed.
  std::string list = TrimSpace(Categories);
  if (list.empty()) return true;
  for (const std::string& piece : Split(list, ',')) {
    if (TrimSpace(piece) == category) return true;
  }
  return false;
}

Result<Cleaned> normalize(std::string_view name, std::string_view printer,
                          std::string_view categories) {
  Cleaned c{TrimSpace(name), TrimSpace(printer), ""};
  // Names are counted in characters and printers in bytes, so a name of 20 Chinese characters
  // passes although it takes 60 bytes in UTF-8.
  if (c.name.empty() || CodePoints(c.name) > kMaxNameChars) return refused();
  if (c.printer.empty() || c.printer.size() > kMaxPrinterBytes) return refused();
  if (print::IsTCP(c.printer) && !print::ParseTCPAddr(c.printer)) {
    return Fail(Wrap(Kind::Invalid, kErrBadPrinter, "", Cause::BadPrinter));
  }
  // A list of nothing but commas and spaces is cleaned to an empty one, which Match then takes as
  // every category.
  for (const std::string& piece : Split(categories, ',')) {
    std::string p = TrimSpace(piece);
    if (p.empty()) continue;
    if (!c.categories.empty()) c.categories += ',';
    c.categories += p;
  }
  return c;
}

std::vector<KitchenLine> Lines(const std::vector<order::Item>& items,
                               const std::function<bool(std::string_view)>& match) {
  std::vector<KitchenLine> out;
  for (const order::Item& it : items) {
    if (!it.Components.empty()) {
      // The bundle's own category does not count: each component goes where it is made.
      for (const order::ItemComponent& c : it.Components) {
        if (!match(c.Category)) continue;
        // Two of a component in a bundle sold three times make 6. Equal names are not merged, so
        // the same dish on two order lines gives two entries.
        out.push_back({c.Name + std::string(kBundleMark), static_cast<int>(c.Qty * it.Qty)});
      }
      continue;
    }
    if (match(it.Category)) out.push_back({it.Name, static_cast<int>(it.Qty)});
  }
  return out;
}

Result<std::vector<Station>> Service::List() {
  auto kept = Stations();
  if (!kept) return Fail(kept.error());
  return **kept;
}

Result<Service::StationList> Service::Stations() {
  return stations_.Get([this]() -> Result<std::vector<Station>> {
    auto rows = db_.Query(std::string(kSelect) + " ORDER BY id");
    if (!rows) return Fail(rows.error());
    std::vector<Station> out;
    out.reserve(rows->size());
    for (const store::Row& r : *rows) out.push_back(stationOf(r));
    return out;
  });
}

Result<Station> Service::Get(int64_t id) {
  auto row = db_.QueryRow(std::string(kSelect) + " WHERE id = ?", id);
  if (!row || !*row) return Fail(Wrap(Kind::NotFound, kErrNotFound, std::to_string(id)));
  return stationOf(**row);
}

Result<Station> Service::Create(std::string_view name, std::string_view printer,
                                std::string_view categories, int paper_width) {
  auto c = normalize(name, printer, categories);
  if (!c) return Fail(c.error());
  if (!ValidPaperWidth(paper_width)) return badWidth();
  auto res = db_.Exec(
      "INSERT INTO t_pos_kitchen_station(name, printer, categories, active, paper_width, "
      "created_at) VALUES(?, ?, ?, 1, ?, datetime('now','localtime'))",
      c->name, c->printer, c->categories, paper_width);
  // Done before the result is checked, so a failed insert drops the list too. That costs one more
  // read, while a list kept after a write would go on routing tickets by the old stations.
  stations_.Invalidate();
  if (!res) return Fail(nameTaken(res.error()));
  return Get(res->last_insert_id);
}

Result<Station> Service::Update(int64_t id, std::string_view name, std::string_view printer,
                                std::string_view categories, bool active, int paper_width) {
  auto c = normalize(name, printer, categories);
  if (!c) return Fail(c.error());
  if (!ValidPaperWidth(paper_width)) return badWidth();
  auto res = db_.Exec(
      "UPDATE t_pos_kitchen_station SET name = ?, printer = ?, categories = ?, active = ?, "
      "paper_width = ? WHERE id = ?",
      c->name, c->printer, c->categories, active ? 1 : 0, paper_width, id);
  stations_.Invalidate();
  if (!res) return Fail(nameTaken(res.error()));
  // An id without a row updates nothing and raises no error; this read is what turns it into not
  // found.
  return Get(id);
}

Status Service::Delete(int64_t id) {
  auto res = db_.Exec("DELETE FROM t_pos_kitchen_station WHERE id = ?", id);
  stations_.Invalidate();
  if (!res) return Fail(res.error());
  return {};
}

}  // namespace tillhop::kitchen

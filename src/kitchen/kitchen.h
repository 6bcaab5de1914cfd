// Kitchen stations: preparation points (hot kitchen, bar, bakery counter), each with its own
// printer and the product categories it makes. The module keeps the stations and knows how to
// split an order's lines over them; dispatch.h sends a sale's tickets. A station
// whose category list is empty makes everything; matching is exact and case-sensitive.
#pragma once
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "order/order.h"
#include "store/cached.h"
#include "store/db.h"
#include "util/error.h"

namespace tillhop::kitchen {

inline constexpr std::string_view kErrNotFound = "档口不存在";
inline constexpr std::string_view kErrDuplicate = "档口重名";
inline constexpr std::string_view kErrBadPrinter = "打印机地址不合法";
inline constexpr std::string_view kErrBadWidth = "纸宽只能是 58 或 80";

inline constexpr size_t kMaxNameChars = 20;
inline constexpr size_t kMaxPrinterBytes = 60;
// Appended to the name of a bundle component on a kitchen ticket.
inline constexpr std::string_view kBundleMark = "（套餐）";

struct Station {
  int64_t ID = 0;
  std::string Name;
  std::string Printer;     // a queue name or a "tcp://" address, as entered (trimmed)
  std::string Categories;  // comma-separated names; empty = every category
  bool Active = false;
  int PaperWidth = 0;  // 58 or 80 (mm); 0 prints on the shop's paper width

  // True when the station makes things of this category.
  bool Match(std::string_view category) const;
};

// One thing to make.
struct KitchenLine {
  std::string Name;
  int Qty = 0;
};

// Station fields after cleaning.
struct Cleaned {
  std::string name;
  std::string printer;
  std::string categories;
};

// A station's paper width is 0 (the shop's), 58 or 80.
bool ValidPaperWidth(int64_t width);

// Trims name and printer, checks their lengths and a TCP address, and tidies the category list
// (pieces trimmed, empty ones dropped, order and duplicates kept). Refusals are Invalid; an
// address that does not parse has the cause BadPrinter.
Result<Cleaned> normalize(std::string_view name, std::string_view printer,
                          std::string_view categories);

// The things an order's lines ask of one station: plain lines whose category matches, and the
// matching components of bundle lines (named with kBundleMark, pieces × line quantity).
std::vector<KitchenLine> Lines(const std::vector<order::Item>& items,
                               const std::function<bool(std::string_view)>& match);

// The module is the stations' one writer and keeps the list it last read until it writes them,
// so routing a sale's kitchen tickets reads the table only after a change.
class Service {
 public:
  using StationList = std::shared_ptr<const std::vector<Station>>;

  explicit Service(store::Db& db) : db_(db), stations_(db) {}

  // Every station, by id.
  Result<std::vector<Station>> List();
  // The same, shared and not copied (what the kitchen routing of every sale reads).
  Result<StationList> Stations();
  // Any read failure is not found.
  Result<Station> Get(int64_t id);
  // A new active station.
  Result<Station> Create(std::string_view name, std::string_view printer,
                         std::string_view categories, int paper_width = 0);
  Result<Station> Update(int64_t id, std::string_view name, std::string_view printer,
                         std::string_view categories, bool active, int paper_width = 0);
  // An id without a row is no error.
  Status Delete(int64_t id);

 private:
  store::Db& db_;
  store::Cached<std::vector<Station>> stations_;
};

}  // namespace tillhop::kitchen

// Ready-made industry catalogues carried in the executable (tea bar, restaurant, bakery,
// barbecue), each in Chinese with English names beside, so a new shop need not start empty.
// Also the start-up renaming of the demo products for shops that run in English.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "catalog/csv.h"
#include "setting/setting.h"
#include "store/db.h"
#include "util/error.h"
#include "util/log.h"

namespace tillhop::templates {

inline constexpr std::string_view kErrListFailed = "读取模板失败";
inline constexpr std::string_view kErrImportFailed = "导入失败";

struct Item {
  std::string Name;
  std::string NameEN;
  std::string Category;
  std::string CategoryEN;
  int64_t Price = 0;  // fen
  int64_t Cost = 0;   // fen
  bool Hot = false;
  std::string Barcode;
};

struct Template {
  std::string ID;
  std::string Name;
  std::string Summary;
  std::string SummaryEN;
  std::string NameEN;
  std::vector<std::string> Categories;
  std::vector<std::string> CategoriesEN;
  std::vector<Item> Products;

  // A copy in the locale's language: English for locales beginning "en" (any case), where the
  // English text is present; any other locale leaves it as it is.
  Template Localize(std::string_view locale) const;
};

// Sorted identifiers of the carried template files (file names without ".json").
Result<std::vector<std::string>> IDs();
// "未知业态：<id>" when there is no such file; "模板 <id> 解析失败：<cause>" when it does not
// parse.
Result<Template> Load(std::string_view id);
// Every template in identifier order; the first failing Load ends it.
Result<std::vector<Template>> All();

// Renames the demo products (and their categories) to the templates' English names and sets the
// English shop name and footer while they are still the defaults, when the stored locale is
// English. Runs once per start; every failure is ignored.
void localizeSeedDemo(store::Db& db, setting::Service& settings);

}  // namespace tillhop::templates

/*
 * Turns the embedded JSON files into Template values and picks their language. IDs lists the
 * files, Load parses one, and All joins the two in sorted order. The parsing helpers report bad
 * data by throwing, and Load is where those exceptions become an error Result, so parseTemplate
 * must not be called without such a catch. localizeSeedDemo uses the same templates as a
 * Chinese-to-English dictionary for the demo data.
 */
#include "templates/templates.h"

#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>

#include "catalog/catalog.h"
#include "util/embedded.h"
#include "util/text.h"

namespace tillhop::templates {

namespace {

using Json = nlohmann::json;

constexpr std::string_view kSuffix = ".json";

// Tests only the first two letters after lowering: "en", "EN" and "en-US" all count as English.
bool isEnglish(std::string_view locale) { return StartsWith(ToLower(locale), "en"); }

// Field readers: an absent or null key leaves the zero value; a wrong type throws the JSON
// library's type error, which Load turns into the parse message.
void read(const Json& obj, const char* key, std::string& out) {
  auto it = obj.find(key);
  if (it != obj.end() && !it->is_null()) out = it->get<std::string>();
}
void read(const Json& obj, const char* key, int64_t& out) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return;
  // get<int64_t> would silently cut 12.5 down to 12, so a price that is not a whole number is
  // refused here.
  if (!it->is_number_integer()) {
    throw Json::type_error::create(302, std::string(key) + " must be an integer", &*it);
  }
  out = it->get<int64_t>();
}
void read(const Json& obj, const char* key, bool& out) {
  auto it = obj.find(key);
  if (it != obj.end() && !it->is_null()) out = it->get<bool>();
}
void read(const Json& obj, const char* key, std::vector<std::string>& out) {
  auto it = obj.find(key);
  if (it != obj.end() && !it->is_null()) out = it->get<std::vector<std::string>>();
}

Template parseTemplate(std::string_view text) {
  Json doc = Json::parse(text);
  // find on a JSON value that is not an object finds nothing, so without this check an array would
  // pass as an empty template.
  if (!doc.is_object()) throw Json::type_error::create(302, "template must be an object", &doc);
  Template t;
  // The list route sends this id and the apply route looks up a file by it, so it has to equal the
  // file name without ".json".
  read(doc, "id", t.ID);
  read(doc, "name", t.Name);
  read(doc, "summary", t.Summary);
  read(doc, "summary_en", t.SummaryEN);
  read(doc, "name_en", t.NameEN);
  read(doc, "categories", t.Categories);
  read(doc, "categories_en", t.CategoriesEN);
  if (auto it = doc.find("products"); it != doc.end() && !it->is_null()) {
    if (!it->is_array()) throw Json::type_error::create(302, "products must be an array", &*it);
    for (const Json& p : *it) {
      if (!p.is_object()) throw Json::type_error::create(302, "product must be an object", &p);
      Item item;
      read(p, "name", item.Name);
      read(p, "name_en", item.NameEN);
      read(p, "category", item.Category);
      read(p, "category_en", item.CategoryEN);
      read(p, "price", item.Price);
      read(p, "cost", item.Cost);
      read(p, "hot", item.Hot);
      read(p, "barcode", item.Barcode);
      t.Products.push_back(std::move(item));
    }
  }
  return t;
}

}  // namespace

Template Template::Localize(std::string_view locale) const {
  Template t = *this;
  if (!isEnglish(locale)) return t;
  if (!NameEN.empty()) t.Name = NameEN;
  if (!SummaryEN.empty()) t.Summary = SummaryEN;
  // The two lists are paired by position, so the English one is taken only as a whole: 4 English
  // names beside 5 categories leave the Chinese list in place.
  if (CategoriesEN.size() == Categories.size()) t.Categories = CategoriesEN;
  for (Item& p : t.Products) {
    if (!p.NameEN.empty()) p.Name = p.NameEN;
    if (!p.CategoryEN.empty()) p.Category = p.CategoryEN;
  }
  return t;
}

Result<std::vector<std::string>> IDs() {
  std::vector<std::string> ids;
  for (const embedded::File& f : embedded::TemplateFiles()) {
    // Names inside a subdirectory are skipped as well as other file types; "tea.json" gives the id
    // "tea".
    if (f.name.find('/') != std::string_view::npos || !f.name.ends_with(kSuffix)) continue;
    ids.emplace_back(f.name.substr(0, f.name.size() - kSuffix.size()));
  }
  std::sort(ids.begin(), ids.end());
  return ids;
}

Result<Template> Load(std::string_view id) {
  std::string name = std::string(id) + std::string(kSuffix);
  // An id with a slash is not looked up at all, which keeps Load to the same files that IDs can
  // list.
  auto data = id.find('/') == std::string_view::npos
                  ? embedded::Find(embedded::TemplateFiles(), name)
                  : std::nullopt;
  if (!data) return Fail(Kind::NotFound, "未知业态：" + std::string(id));
  try {
    return parseTemplate(*data);
  } catch (const Json::exception& e) {
    return Fail(Kind::Invalid, "模板 " + std::string(id) + " 解析失败：" + e.what());
  }
}

Result<std::vector<Template>> All() {
  auto ids = IDs();
  if (!ids) return Fail(ids.error());
  std::vector<Template> out;
  for (const std::string& id : *ids) {
    auto t = Load(id);
    if (!t) return Fail(t.error());
    out.push_back(std::move(*t));
  }
  return out;
}

void localizeSeedDemo(store::Db& db, setting::Service& settings) {
  if (!isEnglish(settings.CurrentOr()->Locale())) return;
  auto all = All();
  if (!all) return;
  // Later templates overwrite earlier ones for the same Chinese text.
  std::map<std::string, std::string> names, categories;
  // The maps are keyed by the Chinese text, not by template, so a name used in several templates
  // has one translation. Pairs whose English text equals the Chinese are left out, as there is
  // nothing to rename.
  for (const Template& t : *all) {
    for (const Item& p : t.Products) {
      if (!p.NameEN.empty() && p.NameEN != p.Name) names[p.Name] = p.NameEN;
      if (!p.Category.empty() && !p.CategoryEN.empty() && p.CategoryEN != p.Category) {
        categories[p.Category] = p.CategoryEN;
      }
    }
  }
  catalog::RenameSeeds(db, names, categories);
  // A missing key reads as its default; a failed read changes nothing.
  auto replaceDefault = [&](std::string_view key, std::string_view def, std::string_view en) {
    auto v = settings.Get(key, def);
    // An untranslated default is cosmetic; the shop can rename it on the settings screen.
    if (v && *v == def) (void)settings.Set(key, en);
  };
  replaceDefault("shop_name", setting::kDefaultShopName, "The Tea House");
  replaceDefault("shop_footer", setting::kDefaultShopFooter, "Thank you, please come again");
}

}  // namespace tillhop::templates

// Industry templates: the four carried documents, localisation, the apply and list routes, and
// the English renaming of the demo menu at start-up.
#include "templates/templates.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "support/auth_support.h"
#include "support/test_server.h"

namespace tillhop {
namespace {

using testing::Json;
using testing::TestServer;

// The twelve demo products a new database starts with, and their categories.
const std::map<std::string, std::string> kSeeds = {
    {"珍珠奶茶", "奶茶"}, {"椰果奶茶", "奶茶"},   {"芋泥波波", "奶茶"}, {"厚乳拿铁", "奶茶"},
    {"杨枝甘露", "果茶"}, {"葡萄冻冻", "果茶"},   {"柠檬绿茶", "果茶"}, {"生椰拿铁", "咖啡"},
    {"美式咖啡", "咖啡"}, {"焦糖玛奇朵", "咖啡"}, {"海盐芝士", "甜品"}, {"蛋挞", "甜品"},
};

// One row per carried template, compared field by field with what templates::All() returns; rows
// are matched by position, so they must stand in the same order as the ids.
struct Expected {
  std::string id, name, name_en;
  // A category may have a count of 0, as 酒水 in dining does: it is listed although no product
  // belongs to it.
  std::vector<std::pair<std::string, int>> categories;  // in display order, with product count
  int hot;
  // The digit after the leading 6900 in the template's barcodes. It differs per template, so two
  // templates applied to one shop do not collide.
  int digit;
  int64_t min_price, max_price;  // fen, the template's allowed range
};

TEST(Templates, CarriedDocumentsHoldTheirMenus) {
  const std::vector<Expected> want = {
      {"bakery",
       "烘焙 / 面包",
       "Bakery",
       {{"面包", 4}, {"蛋糕", 3}, {"饼干", 2}, {"饮品", 2}},
       3,
       3,
       200,
       12800},
      {"bbq",
       "烧烤 / 串串",
       "BBQ & Skewers",
       {{"烤串", 7}, {"套餐", 2}, {"饮品", 2}, {"主食", 1}},
       4,
       4,
       200,
       12800},
      {"dining",
       "餐厅 / 快餐",
       "Restaurant",
       {{"凉菜", 2}, {"热菜", 5}, {"主食", 3}, {"饮品", 2}, {"酒水", 0}},
       3,
       2,
       200,
       12800},
      {"tea",
       "茶饮店",
       "Tea Shop",
       {{"奶茶", 4}, {"果茶", 3}, {"咖啡", 3}, {"甜品", 2}, {"小料", 2}},
       5,
       1,
       200,
       1900},
  };
  auto ids = templates::IDs();
  ASSERT_TRUE(ids);
  EXPECT_EQ(*ids, (std::vector<std::string>{"bakery", "bbq", "dining", "tea"}));
  auto all = templates::All();
  ASSERT_TRUE(all) << all.error().text;
  // The loop below indexes both lists with the same i, so the sizes must agree before it starts.
  ASSERT_EQ(all->size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    const templates::Template& t = (*all)[i];
    const Expected& w = want[i];
    SCOPED_TRACE(w.id);
    EXPECT_EQ(t.ID, w.id);
    EXPECT_EQ(t.Name, w.name);
    EXPECT_EQ(t.NameEN, w.name_en);
    EXPECT_FALSE(t.Summary.empty());
    EXPECT_FALSE(t.SummaryEN.empty());
    ASSERT_EQ(t.Categories.size(), w.categories.size());
    // Localize swaps the category list by position, and the loop further down reads
    // CategoriesEN[c], so the two lists need equal length.
    ASSERT_EQ(t.CategoriesEN.size(), t.Categories.size());
    std::map<std::string, int> counts;
    std::map<std::string, std::string> category_en;
    std::set<std::string> names;
    int hot = 0;
    for (size_t n = 0; n < t.Products.size(); ++n) {
      const templates::Item& p = t.Products[n];
      SCOPED_TRACE(p.Name);
      counts[p.Category]++;
      hot += p.Hot;
      // insert().second is false when the set already holds the name, which is how a duplicate
      // within one template shows up.
      EXPECT_TRUE(names.insert(p.Name).second) << "name twice";
      EXPECT_FALSE(p.NameEN.empty());
      EXPECT_NE(p.NameEN, p.Name);
      category_en[p.Category] = p.CategoryEN;
      char barcode[32];
      // The running number is the product's position from 1, padded to three digits. For the first
      // tea product, digit 1 and n = 0 give 6900 1 0000 001, that is 690010000001; the first bbq
      // product gets 690040000001. Reordering products in a template document therefore means
      // renumbering their barcodes.
      std::snprintf(barcode, sizeof barcode, "6900%d0000%03zu", w.digit, n + 1);
      EXPECT_EQ(p.Barcode, barcode);
      EXPECT_GE(p.Price, w.min_price);
      EXPECT_LE(p.Price, w.max_price);
      EXPECT_GE(p.Cost, 50);
      EXPECT_LE(p.Cost, 6000);
      // Strictly below the price: the two ranges overlap, so the bounds above alone would let a
      // product cost as much as it sells for.
      EXPECT_LT(p.Cost, p.Price);
    }
    EXPECT_EQ(hot, w.hot);
    size_t total = 0;
    for (size_t c = 0; c < w.categories.size(); ++c) {
      EXPECT_EQ(t.Categories[c], w.categories[c].first);
      // operator[] yields 0 for a category no product named, which is what the empty dining
      // category expects. Such a category has no entry in category_en either, so its translation
      // is not compared.
      EXPECT_EQ(counts[w.categories[c].first], w.categories[c].second) << w.categories[c].first;
      total += w.categories[c].second;
      // The product's English category matches the list's, position for position.
      if (category_en.count(t.Categories[c])) {
        EXPECT_EQ(category_en[t.Categories[c]], t.CategoriesEN[c]);
      }
    }
    // The per-category counts cannot reveal a product filed under an unlisted category, but the
    // sum can. For tea the listed counts give 4+3+3+2+2 = 14, so a fifteenth product elsewhere
    // would fail here.
    EXPECT_EQ(t.Products.size(), total) << "products outside the listed categories";
  }
  // The tea template carries every demo product under its name and category.
  const templates::Template& tea = all->back();
  // back() is tea because the ids come in alphabetical order; a new template sorting after it
  // would need this lookup changed.
  for (const auto& [name, category] : kSeeds) {
    auto it = std::find_if(tea.Products.begin(), tea.Products.end(),
                           [&](const templates::Item& p) { return p.Name == name; });
    ASSERT_NE(it, tea.Products.end()) << name;
    EXPECT_EQ(it->Category, category) << name;
  }
}

TEST(Templates, LoadAndLocalize) {
  auto unknown = templates::Load("cafe");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().text, "未知业态：cafe");
  // An id shaped like a path finds nothing, even though its last part is a real template.
  EXPECT_FALSE(templates::Load("../tea"));

  auto tea = templates::Load("tea");
  ASSERT_TRUE(tea);
  // Case does not matter and the region is optional: each of these selects English.
  for (const char* locale : {"en-US", "EN", "en"}) {
    templates::Template en = tea->Localize(locale);
    EXPECT_EQ(en.Name, "Tea Shop") << locale;
    EXPECT_EQ(en.Summary, tea->SummaryEN);
    EXPECT_EQ(en.Categories, tea->CategoriesEN);
    EXPECT_EQ(en.Products[0].Name, "Pearl Milk Tea");
    EXPECT_EQ(en.Products[0].Category, "Milk Tea");
  }
  // An empty locale or a language without texts of its own falls back to Chinese, not to English.
  for (const char* locale : {"zh-CN", "", "fr-FR"}) {
    templates::Template same = tea->Localize(locale);
    EXPECT_EQ(same.Name, "茶饮店") << locale;
    EXPECT_EQ(same.Products[0].Name, "珍珠奶茶");
  }
  // Missing English text keeps the Chinese; a category list of another length is kept whole.
  templates::Template partial = *tea;
  // Each field falls back separately. Product 0 loses its English name but keeps its English
  // category, since that comes from the item's own CategoryEN and not from the template's list.
  partial.NameEN = "";
  partial.Products[0].NameEN = "";
  // Leaves four English categories against five Chinese ones. Pairing them by position would be
  // unreliable, so the whole Chinese list is expected back.
  partial.CategoriesEN.pop_back();
  templates::Template en = partial.Localize("en-US");
  EXPECT_EQ(en.Name, "茶饮店");
  EXPECT_EQ(en.Products[0].Name, "珍珠奶茶");
  EXPECT_EQ(en.Products[0].Category, "Milk Tea");
  EXPECT_EQ(en.Categories, tea->Categories);
}

struct ProductRow {
  std::string name, category, source, barcode;
  int64_t sort;
};

// Reads the table directly, in id order, so rows[0] is the oldest product left. A NULL barcode
// becomes an empty string, and the column numbers below follow the SELECT list.
std::vector<ProductRow> products(TestServer& srv) {
  auto rows = srv.app().db().Query(
      "SELECT name, category, source, COALESCE(barcode,''), sort FROM t_pos_product ORDER BY id");
  EXPECT_TRUE(rows);
  std::vector<ProductRow> out;
  for (const auto& r : *rows) out.push_back({r.Text(0), r.Text(1), r.Text(2), r.Text(3), r.Int(4)});
  return out;
}

// Restarts with the listener surely serving before each stop: a stop asked for before the
// listener thread runs is not seen by it (the shutdown times out and the thread outlives the app).
void restart(TestServer& srv) {
  ASSERT_EQ(srv.client().Get("/pos/v1/health").status, 200);
  srv.Restart();
  // Makes sure the restarted app is serving before the test reads its results. A failed ASSERT
  // here leaves only this helper, not the calling test.
  ASSERT_EQ(srv.client().Get("/pos/v1/health").status, 200);
}

std::string setting(TestServer& srv, const std::string& key) {
  auto row = srv.app().db().QueryRow("SELECT v FROM t_pos_setting WHERE k=?", key);
  return row && *row ? (*row)->Text(0) : "<none>";
}

TEST(TemplateRoutes, ApplyTeaToAFreshDatabase) {
  TestServer srv;
  std::string admin = testing::LoginAdmin(srv);
  ASSERT_EQ(products(srv).size(), 12u);
  auto r = srv.client().Post("/pos/v1/catalog/templates/tea/apply", Json::object(), admin);
  ASSERT_EQ(r.status, 200) << r.body;
  // The 12 demo products are removed and all 14 template products go in, so the table ends at 14
  // rows and not 26.
  EXPECT_EQ(r.json(), Json::parse(R"({"id":"tea","imported":14,"replacedSeeds":true})"));
  auto rows = products(srv);
  ASSERT_EQ(rows.size(), 14u);
  for (size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].source, "template");
    // sort is numbered from 1 in template order, so the row at index 0 has sort 1.
    EXPECT_EQ(rows[i].sort, static_cast<int64_t>(i + 1));
  }
  EXPECT_EQ(rows[0].name, "珍珠奶茶");
  EXPECT_EQ(rows[0].category, "奶茶");
  EXPECT_EQ(rows[0].barcode, "690010000001");
  EXPECT_EQ(setting(srv, "industry"), "tea");
  EXPECT_EQ(setting(srv, "setup_done"), "true");

  // Again: every barcode is taken; no demo products are left, still "replaced".
  r = srv.client().Post("/pos/v1/catalog/templates/tea/apply", Json::object(), admin);
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.json(), Json::parse(R"({"id":"tea","imported":0,"replacedSeeds":true})"));
  EXPECT_EQ(products(srv).size(), 14u);
}

TEST(TemplateRoutes, LanguageOfTheStoredNames) {
  struct Case {
    std::string query, locale;
    std::string first_name, first_category;
  };
  const std::vector<Case> cases = {
      {"?lang=en-US", "zh-CN", "Pearl Milk Tea", "Milk Tea"},
      {"", "zh-CN", "珍珠奶茶", "奶茶"},
      {"", "en-US", "Pearl Milk Tea", "Milk Tea"},
      {"?lang=zh-CN", "en-US", "珍珠奶茶", "奶茶"},
      {"?lang=", "en-US", "Pearl Milk Tea", "Milk Tea"},  // empty lang falls back to the setting
  };
  // Every case needs a database of its own: a second apply would find the barcodes taken, import
  // nothing and leave the first case's names in place.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query + " / " + c.locale);
    TestServer srv;
    std::string admin = testing::LoginAdmin(srv);
    // The setting is read when the template is applied, so no restart is needed; a non-empty lang
    // in the query wins over it.
    ASSERT_TRUE(srv.app().settings().Set("locale", c.locale));
    auto r =
        srv.client().Post("/pos/v1/catalog/templates/tea/apply" + c.query, Json::object(), admin);
    ASSERT_EQ(r.status, 200) << r.body;
    auto rows = products(srv);
    ASSERT_EQ(rows.size(), 14u);
    EXPECT_EQ(rows[0].name, c.first_name);
    EXPECT_EQ(rows[0].category, c.first_category);
  }
}

TEST(TemplateRoutes, DemoProductsStayOnceTheShopHasItsOwn) {
  TestServer srv;
  std::string admin = testing::LoginAdmin(srv);
  // The insert leaves source out, and the row then counts as "manual". That one product is enough
  // to make the apply keep the demo menu.
  ASSERT_TRUE(srv.app().db().Exec(
      "INSERT INTO t_pos_product (shop_id, name, price, created_at, updated_at) "
      "VALUES (1, '自制柠檬水', 800, '', '')"));
  auto r = srv.client().Post("/pos/v1/catalog/templates/bakery/apply", Json::object(), admin);
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.json(), Json::parse(R"({"id":"bakery","imported":11,"replacedSeeds":false})"));
  std::map<std::string, int> by_source;
  for (const ProductRow& p : products(srv)) by_source[p.source]++;
  // Nothing is replaced, so the three groups add up: 1 + 12 + 11 = 24 products.
  EXPECT_EQ(by_source, (std::map<std::string, int>{{"manual", 1}, {"seed", 12}, {"template", 11}}));

  // A template barcode the shop already uses leaves that product out, unreported.
  ASSERT_TRUE(
      srv.app().db().Exec("UPDATE t_pos_product SET barcode='690040000001' WHERE source='manual'"));
  r = srv.client().Post("/pos/v1/catalog/templates/bbq/apply", Json::object(), admin);
  ASSERT_EQ(r.status, 200) << r.body;
  // bbq holds 7+2+2+1 = 12 products, and the manual row now occupies the barcode of the first,
  // which leaves 11.
  EXPECT_EQ(r.json()["imported"], 11);
  // The industry follows the latest apply, even when part of the template was left out.
  EXPECT_EQ(setting(srv, "industry"), "bbq");
}

TEST(TemplateRoutes, UnknownTemplate) {
  TestServer srv;
  std::string admin = testing::LoginAdmin(srv);
  auto r = srv.client().Post("/pos/v1/catalog/templates/cafe/apply", Json::object(), admin);
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.json(), Json::parse(R"({"message":"未知业态：cafe"})"));
  // A refused id must leave no trace: the demo products stay and setup is not marked as done.
  EXPECT_EQ(products(srv).size(), 12u);
  EXPECT_EQ(setting(srv, "setup_done"), "<none>");
}

TEST(TemplateRoutes, Listing) {
  TestServer srv;
  std::string admin = testing::LoginAdmin(srv);
  auto r = srv.client().Get("/pos/v1/catalog/templates?lang=en-US", admin);
  ASSERT_EQ(r.status, 200) << r.body;
  Json list = r.json();
  ASSERT_EQ(list.size(), 4u);
  std::vector<std::string> names;
  for (const Json& t : list) names.push_back(t["name"]);
  EXPECT_EQ(names, (std::vector<std::string>{"Bakery", "BBQ & Skewers", "Restaurant", "Tea Shop"}));
  const Json& tea = list[3];
  std::vector<std::string> keys;
  for (const auto& [k, v] : tea.items()) keys.push_back(k);
  // Compared as a vector, so this pins the order of the fields as well as their names, and an
  // extra field fails too.
  EXPECT_EQ(keys,
            (std::vector<std::string>{"id", "name", "summary", "categories", "productCount"}));
  EXPECT_EQ(tea["id"], "tea");
  EXPECT_EQ(tea["productCount"], 14);
  EXPECT_EQ(tea["categories"],
            Json::parse(R"(["Milk Tea","Fruit Tea","Coffee","Desserts","Toppings"])"));

  r = srv.client().Get("/pos/v1/catalog/templates", admin);
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.json()[3]["name"], "茶饮店");
  // The empty category 酒水 is listed too, so the list comes from the template and not from its
  // products.
  EXPECT_EQ(r.json()[2]["categories"], Json::parse(R"(["凉菜","热菜","主食","饮品","酒水"])"));
}

TEST(TemplateRoutes, Access) {
  TestServer srv;
  std::string admin = testing::LoginAdmin(srv);
  std::string cashier = testing::CreateCashier(srv, admin, "xiaoli", "135790");
  // Listing is open to any signed-in role shown here, while applying needs the manager: a cashier
  // gets 403, and a request without a token gets 401 on both routes.
  EXPECT_EQ(srv.client().Get("/pos/v1/catalog/templates", cashier).status, 200);
  auto r = srv.client().Post("/pos/v1/catalog/templates/tea/apply", Json::object(), cashier);
  EXPECT_EQ(r.status, 403);
  EXPECT_EQ(r.json(), Json::parse(R"({"message":"需要店长权限"})"));
  EXPECT_EQ(srv.client().Get("/pos/v1/catalog/templates").status, 401);
  EXPECT_EQ(srv.client().Post("/pos/v1/catalog/templates/tea/apply", Json::object()).status, 401);
  EXPECT_EQ(products(srv).size(), 12u);
}

TEST(DemoLocalisation, EnglishShopRenamesTheDemoMenuAtStart) {
  TestServer srv;
  // This reference is used only before the restart. Afterwards the helpers fetch srv.app().db()
  // anew.
  auto& db = srv.app().db();
  ASSERT_TRUE(db.Exec(
      "INSERT OR REPLACE INTO t_pos_setting (k, v, updated_at) VALUES ('locale','en-US','')"));
  // A product of the shop's own under a demo name is left alone.
  ASSERT_TRUE(
      db.Exec("INSERT INTO t_pos_product (shop_id, name, category, price, created_at, updated_at) "
              "VALUES (1, '珍珠奶茶', '奶茶', 1500, '', '')"));
  restart(srv);
  std::map<std::string, std::string> seeds;
  for (const ProductRow& p : products(srv)) {
    if (p.source == "seed") {
      seeds[p.name] = p.category;
    } else {
      EXPECT_EQ(p.name, "珍珠奶茶");
      EXPECT_EQ(p.category, "奶茶");
    }
  }
  // Whole-map equality means all twelve must be renamed: a demo product still under its Chinese
  // name would appear as an unexpected key.
  EXPECT_EQ(seeds, (std::map<std::string, std::string>{
                       {"Pearl Milk Tea", "Milk Tea"},
                       {"Coconut Jelly Milk Tea", "Milk Tea"},
                       {"Taro Boba Milk", "Milk Tea"},
                       {"Rich Milk Latte", "Milk Tea"},
                       {"Mango Pomelo Sago", "Fruit Tea"},
                       {"Grape Jelly Tea", "Fruit Tea"},
                       {"Lemon Green Tea", "Fruit Tea"},
                       {"Coconut Latte", "Coffee"},
                       {"Americano", "Coffee"},
                       {"Caramel Macchiato", "Coffee"},
                       {"Sea Salt Cheesecake", "Desserts"},
                       {"Egg Tart", "Desserts"},
                   }));
  EXPECT_EQ(setting(srv, "shop_name"), "The Tea House");
  EXPECT_EQ(setting(srv, "shop_footer"), "Thank you, please come again");
}

TEST(DemoLocalisation, ChangedShopTextsAndChineseShopsAreLeftAlone) {
  TestServer srv;
  restart(srv);  // Chinese: nothing changes
  EXPECT_EQ(products(srv)[0].name, "珍珠奶茶");
  EXPECT_EQ(setting(srv, "shop_name"), "<none>");

  // Three things at once: a locale in unusual case that still counts as English, a shop name of
  // the shop's own, and a footer still equal to the Chinese default.
  ASSERT_TRUE(srv.app().db().Exec(
      "INSERT OR REPLACE INTO t_pos_setting (k, v, updated_at) VALUES ('locale','EN-gb',''), "
      "('shop_name','Corner Cafe',''), ('shop_footer','谢谢光临，欢迎再来','')"));
  restart(srv);
  // The database has already been through a start in Chinese, so the renaming is not tied to the
  // first start.
  EXPECT_EQ(products(srv)[0].name, "Pearl Milk Tea");
  EXPECT_EQ(setting(srv, "shop_name"), "Corner Cafe");
  // Name and footer are judged separately: the custom name does not stop the default footer from
  // being translated.
  EXPECT_EQ(setting(srv, "shop_footer"), "Thank you, please come again");
}

}  // namespace
}  // namespace tillhop

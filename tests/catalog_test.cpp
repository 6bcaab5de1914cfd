// The catalogue on a real database (service) and through the real server (routes).
#include "catalog/catalog.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "store/db.h"
#include "support/auth_support.h"
#include "support/test_server.h"

namespace tillhop::catalog {
namespace {

using testing::Json;

// --- pure rules ------------------------------------------------------------------------------

TEST(YuanToCents, RoundsTheBinaryProductHalfAwayFromZero) {
  // 12.345 times 100 is a tie at 1234.5 and goes up to 1235, while -0.005 gives -0.5 and goes down
  // to -1, so ties move away from zero on both sides. 1.005 lands just under 100.5 in binary and
  // must stay at 100; rounding the decimal text instead would give 101 and fail here.
  const struct {
    double yuan;
    int64_t want;
  } cases[] = {
      {12.345, 1235},                  // 1234.5 exactly as a double
      {0.005, 1},       {1.005, 100},  // 100.49999999999999
      {12.5, 1250},     {13, 1300},      {0.004, 0},          {-0.005, -1},
      {-12.345, -1235}, {0.1 + 0.2, 30}, {99999.99, 9999999},
  };
  for (const auto& c : cases) EXPECT_EQ(yuanToCents(c.yuan), c.want) << c.yuan;
}

// Several rows break more than one rule on purpose, so the expected text also fixes the order of
// the checks: kind, bundle items, name, price, cost. The "combo" row, for example, also has an
// empty name, a zero price and a negative cost, yet must be refused for its kind.
TEST(Normalize, ChecksInOrderAndTrims) {
  // The positional values are component id, name, quantity and group. Nothing in this test creates
  // product 5, so normalize has to accept the item without looking the component up.
  const std::vector<BundleItem> one = {{5, "", 1, 0}};
  const struct {
    std::string label;
    // Filled by position: kind, items, name, barcode, category, price, cost, hot, sort. Name,
    // barcode and category are all strings, so two of them swapped in a row would still compile.
    ProductInput in;
    std::string err;  // "" = accepted
  } cases[] = {
      {"empty kind is single", {"", {}, "奶茶", "", "", 10, 0, false, 0}, ""},
      {"kind is trimmed", {" bundle ", one, "套餐", "", "", 10, 0, false, 0}, ""},
      {"kind is case-sensitive",
       {"Bundle", one, "套餐", "", "", 10, 0, false, 0},
       "参数不合法: 商品类型只能是 single 或 bundle"},
      {"kind before everything",
       {"combo", {}, "", "", "", 0, -1, false, 0},
       "参数不合法: 商品类型只能是 single 或 bundle"},
      {"bundle needs items",
       {"bundle", {}, "", "", "", 0, 0, false, 0},
       "参数不合法: 套餐至少要有一个组件"},
      // Items are counted as sent: an item the save will skip still counts here.
      {"invalid item counts", {"bundle", {{0, "", 0, 0}}, "套餐", "", "", 10, 0, false, 0}, ""},
      {"blank name", {"", {}, " \t ", "", "", 0, -1, false, 0}, "参数不合法: 商品名不能为空"},
      {"zero price", {"", {}, "奶茶", "", "", 0, -1, false, 0}, "参数不合法: 售价必须大于 0"},
      {"negative price", {"", {}, "奶茶", "", "", -3, 0, false, 0}, "参数不合法: 售价必须大于 0"},
      {"negative cost", {"", {}, "奶茶", "", "", 10, -0.01, false, 0}, "参数不合法: 进价不能为负"},
      {"tiny price passes before rounding", {"", {}, "奶茶", "", "", 0.004, 0, false, 0}, ""},
      {"price beyond int64 fen",
       {"", {}, "奶茶", "", "", 1e17, 0, false, 0},
       "参数不合法: 金额超出范围"},
  };
  // The last row tests the range check: 1e17 yuan is 1e19 fen, while int64 ends near 9.22e18.
  for (const auto& c : cases) {
    auto p = normalize(c.in);
    if (c.err.empty()) {
      EXPECT_TRUE(p) << c.label << ": " << (p ? "" : p.error().text);
    } else {
      // A fatal assertion, because the next two lines read p.error(), which exists only when the
      // input was refused. One wrongly accepted row therefore ends the test and the later rows do
      // not run.
      ASSERT_FALSE(p) << c.label;
      EXPECT_EQ(p.error().kind, Kind::Invalid) << c.label;
      EXPECT_EQ(p.error().text, c.err) << c.label;
    }
  }

  // Name, barcode and category carry outer spaces so that the trimming of each is seen, and an
  // empty kind must come out as "single".
  auto p = normalize({"", {}, "  珍珠奶茶 ", " 690123 ", " 奶茶 ", 12.345, 1.005, true, 7});
  ASSERT_TRUE(p);
  EXPECT_EQ(p->Kind, "single");
  EXPECT_EQ(p->Name, "珍珠奶茶");
  EXPECT_EQ(p->Barcode, "690123");
  EXPECT_EQ(p->Category, "奶茶");
  EXPECT_EQ(p->Price, 1235);
  EXPECT_EQ(p->Cost, 100);  // 100.49999999999999
  EXPECT_TRUE(p->Hot);
  EXPECT_EQ(p->Sort, 7);
  // The input has no id among its values, so the normalised product still carries 0 until it is
  // stored.
  EXPECT_EQ(p->ID, 0);
  EXPECT_TRUE(p->Bundle.empty());
  // The check for a price above zero sees 0.004 yuan and passes it; the conversion then turns 0.4
  // fen into 0. An accepted product can thus have a price of 0 fen.
  EXPECT_EQ(normalize({"", {}, "x", "", "", 0.004, 0, false, 0})->Price, 0);
}

// --- service on a real database ----------------------------------------------------------

class CatalogService : public ::testing::Test {
 protected:
  // Each test gets a new database in its own temporary folder. A failed ASSERT here is fatal in
  // SetUp, so GoogleTest skips the test body and no test runs with db_ or svc_ unset.
  void SetUp() override {
    auto db = store::Db::Open(tmp_.str("pos.db"));
    ASSERT_TRUE(db) << db.error().text;
    db_ = std::move(*db);
    // Start from an empty catalogue rather than the seeded menu.
    ASSERT_TRUE(db_->Exec("DELETE FROM t_pos_product"));
    // Must come after db_ is set, as the service works on the database that db_ owns. Tests rely
    // on this sharing: they write rows through db_ and read the effect through svc_.
    svc_ = std::make_unique<Service>(*db_);
  }

  // Returns the new id, or 0 after a recorded failure. It uses EXPECT because the ASSERT macros
  // need a function that returns void, so a caller carries on with id 0 when the create was
  // refused.
  int64_t single(const std::string& name, double price = 10, double cost = 0,
                 const std::string& barcode = "") {
    auto p = svc_->Create({"", {}, name, barcode, "", price, cost, false, 0});
    EXPECT_TRUE(p) << (p ? "" : p.error().text);
    return p ? p->ID : 0;
  }
  // Creates a bundle at a fixed 30 yuan, which later shows up as 3000 fen. Like single, it returns
  // 0 if the create failed.
  int64_t bundle(const std::string& name, std::vector<BundleItem> items) {
    auto p = svc_->Create({"bundle", std::move(items), name, "", "", 30, 0, false, 0});
    EXPECT_TRUE(p) << (p ? "" : p.error().text);
    return p ? p->ID : 0;
  }
  // Reduces the components to (component id, group) pairs in the order they came, so one
  // comparison checks both membership and order. Quantities and names are dropped and need their
  // own checks.
  static std::vector<std::pair<int64_t, int64_t>> comps(const Product& p) {
    std::vector<std::pair<int64_t, int64_t>> out;
    for (const BundleItem& b : p.Bundle) out.emplace_back(b.ComponentID, b.GroupID);
    return out;
  }
  // Writes a sale line straight into the table with no order behind it, since the refusal to
  // delete depends on a line that names the product. The ASSERT leaves just this helper on
  // failure; the calling test goes on.
  void saleLine(int64_t product_id) {
    ASSERT_TRUE(
        db_->Exec("INSERT INTO t_pos_order_item (order_id, product_id, name, price, qty, amount) "
                  "VALUES (1, ?, 'x', 100, 1, 100)",
                  std::to_string(product_id)));
  }

  // Members are destroyed in reverse order: the service first, then the database it works on, then
  // the temporary folder that holds the database. Keep the declarations in this order.
  testing::TempDir tmp_;
  std::unique_ptr<store::Db> db_;
  std::unique_ptr<Service> svc_;
};

// Follows one input through normalisation and storage: 12.345 yuan becomes 1235 fen and 3 yuan
// becomes 300. Active and Source are not part of the input, so their values here are the defaults
// for a product created by hand.
TEST_F(CatalogService, CreateStoresNormalisedRow) {
  auto p = svc_->Create({"", {}, " 奶茶 ", "", " 饮品 ", 12.345, 3, true, 5});
  ASSERT_TRUE(p) << p.error().text;
  EXPECT_EQ(p->Name, "奶茶");
  EXPECT_EQ(p->Price, 1235);
  EXPECT_EQ(p->Cost, 300);
  EXPECT_TRUE(p->Active);
  EXPECT_EQ(p->Kind, "single");
  EXPECT_EQ(p->Source, "manual");
  EXPECT_EQ(p->Category, "饮品");
  // An empty barcode is stored as NULL so that it never collides.
  EXPECT_EQ(
      db_->QueryInt("SELECT COUNT(*) FROM t_pos_product WHERE id=? AND barcode IS NULL", p->ID)
          .value(),
      1);
  // The helper gives 0 when a create is refused, so a non-zero id shows that a second product
  // without a barcode was accepted.
  EXPECT_NE(single("第二个无条码"), 0);

  auto missing = svc_->Get(999);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, Kind::NotFound);
  EXPECT_EQ(missing.error().text, "商品不存在");
}

TEST_F(CatalogService, BarcodeRule) {
  // The barcode's owner is taken off sale before anything else is tried, so the conflict below
  // cannot come from an active product.
  int64_t old = single("旧品", 10, 0, "690001");
  ASSERT_TRUE(svc_->SetActive(old, false));

  // An inactive product keeps its barcode.
  auto dup = svc_->Create({"", {}, "新品", " 690001 ", "", 10, 0, false, 0});
  // The barcode was sent with spaces around it and still conflicts, so it is trimmed before it is
  // compared with the stored ones.
  ASSERT_FALSE(dup);
  EXPECT_EQ(dup.error().kind, Kind::Conflict);
  EXPECT_EQ(dup.error().text, "商品状态冲突: 条码已存在");

  // Saving a product with its own barcode is fine; taking another's is not.
  auto same = svc_->Update(old, {"", {}, "旧品改名", "690001", "", 11, 0, false, 0});
  ASSERT_TRUE(same) << same.error().text;
  EXPECT_EQ(same->Name, "旧品改名");
  EXPECT_FALSE(same->Active);  // update leaves active alone
  int64_t other = single("另一个");
  auto steal = svc_->Update(other, {"", {}, "另一个", "690001", "", 10, 0, false, 0});
  ASSERT_FALSE(steal);
  EXPECT_EQ(steal.error().text, "商品状态冲突: 条码已存在");
}

// Sends five items of which three are usable, in an order that differs from the expected one, then
// deletes a component to see what the bundle still shows.
TEST_F(CatalogService, BundleComponentsAndGroups) {
  int64_t tea = single("奶茶");
  int64_t coffee = single("咖啡");
  int64_t cake = single("蛋糕");
  // The fourth item has id 0 and the fifth has quantity 0, so both are dropped without an error.
  // The fifth also names a product that does not exist.
  int64_t set = bundle("下午茶套餐", {{cake, "", 1, 0},
                                      {coffee, "", 1, 1},
                                      {tea, "", 2, 1},
                                      {0, "", 1, 0},
                                      {tea + 100, "", 0, 0}});
  auto p = svc_->Get(set);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->Kind, "bundle");
  // Ordered by group, then component id; items with id or qty not above 0 are skipped.
  using V = std::vector<std::pair<int64_t, int64_t>>;
  // Cake has the highest id but comes first because its group is 0. Within group 1, tea goes
  // before coffee by id although coffee was sent first.
  EXPECT_EQ(comps(*p), (V{{cake, 0}, {tea, 1}, {coffee, 1}}));
  // The items were sent with empty names, so this name was looked up from the component product
  // when the bundle was read.
  EXPECT_EQ(p->Bundle[1].Name, "奶茶");
  EXPECT_EQ(p->Bundle[1].Qty, 2);

  // A deleted component stays listed, with an empty name.
  ASSERT_TRUE(svc_->Delete(cake));
  p = svc_->Get(set);
  ASSERT_TRUE(p);
  ASSERT_EQ(p->Bundle.size(), 3u);
  EXPECT_EQ(p->Bundle[0].ComponentID, cake);
  EXPECT_EQ(p->Bundle[0].Name, "");

  // List carries components for bundles only.
  auto list = svc_->List("", false);
  ASSERT_TRUE(list);
  // One equality covers both directions: a bundle must have components and any other kind must
  // have none. The bundle still passes after losing cake, because the row for the deleted
  // component remains.
  for (const Product& q : *list) EXPECT_EQ(q.Bundle.empty(), q.Kind != "bundle") << q.Name;
}

TEST_F(CatalogService, UpdateKeepsBundleComponents) {
  int64_t a = single("A");
  int64_t b = single("B");
  int64_t c = single("C");
  using V = std::vector<std::pair<int64_t, int64_t>>;
  // An empty item list on update means "not sent" rather than "remove them", so the stored
  // components are expected back. A non-empty list replaces the old one entirely.
  const struct {
    std::string label;
    std::string kind;
    std::vector<BundleItem> items;
    std::string want_kind;
    V want;
  } cases[] = {
      {"no components keeps them", "", {}, "bundle", {{a, 0}, {b, 0}}},
      {"kind bundle, no components keeps them", "bundle", {}, "bundle", {{a, 0}, {b, 0}}},
      {"new list replaces", "", {{c, "", 1, 2}}, "bundle", {{c, 2}}},
      // Changing to single without components writes the old rows again under the single.
      {"single keeps rows", "single", {}, "single", {{a, 0}, {b, 0}}},
  };
  // Every case starts from a bundle of its own with components a and b, so what one update changes
  // cannot reach the next case.
  for (const auto& tc : cases) {
    int64_t set = bundle("套餐-" + tc.label, {{a, "", 1, 0}, {b, "", 1, 0}});
    auto p = svc_->Update(set, {tc.kind, tc.items, "套餐", "", "", 20, 0, false, 0});
    ASSERT_TRUE(p) << tc.label << ": " << p.error().text;
    EXPECT_EQ(p->Kind, tc.want_kind) << tc.label;
    EXPECT_EQ(comps(*p), tc.want) << tc.label;
  }

  // A single made into a bundle without components is refused.
  auto refused = svc_->Update(a, {"bundle", {}, "A", "", "", 10, 0, false, 0});
  // The rule that an empty list keeps the stored components does not help here: a has none to
  // keep, so the bundle would be empty.
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text, "参数不合法: 套餐至少要有一个组件");
  // An update that sends no kind keeps the stored one.
  auto kept = svc_->Update(a, {"", {}, "A2", "", "", 10, 0, false, 0});
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->Kind, "single");
}

TEST_F(CatalogService, RefusedComponentsLeaveTheProductAsItWas) {
  int64_t a = single("A");
  int64_t set = bundle("套餐", {{a, "", 1, 0}});

  // The request also changes the name and the price. Reading the product back afterwards then
  // shows whether any part of a refused update was stored.
  auto self = svc_->Update(set, {"", {{set, "", 1, 0}}, "改名了", "", "", 99, 0, false, 0});
  ASSERT_FALSE(self);
  EXPECT_EQ(self.error().kind, Kind::Invalid);
  EXPECT_EQ(self.error().text, "参数不合法: 套餐不能包含自己");
  auto p = svc_->Get(set);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->Name, "套餐");
  EXPECT_EQ(p->Price, 3000);
  ASSERT_EQ(p->Bundle.size(), 1u);

  // A component named twice fails on the primary key; the create leaves no row behind.
  auto before = db_->QueryInt("SELECT COUNT(*) FROM t_pos_product").value();
  // The count is taken before the attempt because the product row and its components go into
  // different tables. An equal count afterwards shows that the failure on the second component
  // also undid the product row.
  auto twice =
      svc_->Create({"bundle", {{a, "", 1, 0}, {a, "", 2, 1}}, "重复", "", "", 10, 0, false, 0});
  ASSERT_FALSE(twice);
  // A repeated component is not caught by the input checks, so it surfaces as a database error of
  // kind Other and not as Invalid.
  EXPECT_EQ(twice.error().kind, Kind::Other);
  EXPECT_EQ(db_->QueryInt("SELECT COUNT(*) FROM t_pos_product").value(), before);
}

TEST_F(CatalogService, ListFiltersAndOrders) {
  // The sort values 30, 10, 20 and 0 differ from the order of creation, so a list ordered by id
  // would fail. The inactive product has the lowest sort and must lead as soon as inactive ones
  // are included.
  int64_t late = svc_->Create({"", {}, "乌龙690茶", "", "", 10, 0, false, 30})->ID;
  int64_t early = svc_->Create({"", {}, "Milk Tea", "690", "", 10, 0, false, 10})->ID;
  int64_t prefix = svc_->Create({"", {}, "可乐", "6901234", "", 10, 0, false, 20})->ID;
  int64_t off = svc_->Create({"", {}, "下架690", "", "", 10, 0, false, 0})->ID;
  ASSERT_TRUE(svc_->SetActive(off, false));

  auto ids = [&](std::string_view kw, bool inactive) {
    std::vector<int64_t> out;
    auto list = svc_->List(kw, inactive);
    EXPECT_TRUE(list);
    if (list) {
      for (const Product& p : *list) out.push_back(p.ID);
    }
    return out;
  };
  using V = std::vector<int64_t>;
  EXPECT_EQ(ids("", false), (V{early, prefix, late}));
  EXPECT_EQ(ids("", true), (V{off, early, prefix, late}));
  // Name contains the keyword, or the barcode equals it; a barcode prefix is no match.
  EXPECT_EQ(ids(" 690 ", false), (V{early, late}));
  // The product with barcode 6901234 stays out here too: including inactive products adds the one
  // whose name contains 690 and does not loosen the barcode match.
  EXPECT_EQ(ids("690", true), (V{off, early, late}));
  EXPECT_EQ(ids("milk", false), (V{early}));  // ASCII letters without case
  // The keyword acts as an SQL LIKE pattern: "_" stands for one character, here the 6 that follows
  // 乌龙 in the stored name.
  EXPECT_EQ(ids("乌龙_", false), (V{late}));  // "_" is a wildcard
  EXPECT_EQ(ids("无此商品", false), V{});
}

// Scanner and code keywords go through the indexes; what they find must follow every way a
// product's name changes after the index was built.
TEST_F(CatalogService, IndexedSearchFollowsEveryChange) {
  // Asks for inactive products as well, so taking one off sale later in the test must not remove
  // it from the results.
  auto names = [&](std::string_view kw) {
    std::vector<std::string> out;
    auto list = svc_->List(kw, true);
    EXPECT_TRUE(list) << kw;
    if (list) {
      for (const Product& p : *list) out.push_back(p.Name);
    }
    return out;
  };
  using V = std::vector<std::string>;
  int64_t cola = svc_->Create({"", {}, "可乐 COLA-330", "6901939", "", 3, 0, false, 10})->ID;
  int64_t water = svc_->Create({"", {}, "矿泉水 6901939 装", "", "", 2, 0, false, 20})->ID;
  // Bytes that are not UTF-8 next to the code (a file saved in another code page).
  ASSERT_TRUE(
      db_->Exec("INSERT INTO t_pos_product (shop_id, name, price, sort, created_at, updated_at) "
                "VALUES (1, ?, 100, 30, '', '')",
                std::string("\xC4\xFA"
                            "cola-330"
                            "\xB0")));
  // One hit comes from the barcode and the other from the name. This search has to run before the
  // changes below, since the index must already exist for them to test how it is kept up to date.
  EXPECT_EQ(names("6901939"), (V{"可乐 COLA-330", "矿泉水 6901939 装"}));
  // The first indexed search built the index on this connection.
  EXPECT_EQ(db_->QueryInt("SELECT COUNT(*) FROM temp.sqlite_master WHERE "
                          "name='tillhop_product_names'")
                .value_or(0),
            1)
      << "the search did not go through the name index";
  // The second hit is the row with stray bytes, so bytes that are not UTF-8 must not hide the code
  // between them. Its literal is written in pieces because a hex escape would otherwise take the c
  // of cola as one more digit.
  EXPECT_EQ(names("cola-330").size(), 2u);

  int64_t later = svc_->Create({"", {}, "百事 Cola-330", "", "", 3, 0, false, 40})->ID;
  ASSERT_TRUE(svc_->Update(water, {"", {}, "纯净水 cola-330x", "", "", 2, 0, false, 20}));
  ASSERT_TRUE(svc_->SetActive(cola, false));
  ASSERT_TRUE(db_->Exec(
      "INSERT OR IGNORE INTO t_pos_product (shop_id, name, barcode, price, sort, created_at, "
      "updated_at) VALUES (1, 'COLA-330 导入', '6901939', 1, 50, '', '')"));  // barcode taken
  // The water product was renamed and no longer contains the number, and the ignored insert added
  // no row. An index that kept the old name or took in the ignored one would return more than this
  // single name.
  EXPECT_EQ(names("6901939"), (V{"可乐 COLA-330"}));
  // The four are the original cola, the row with stray bytes, the renamed water and the new
  // product. The row dropped by INSERT OR IGNORE would make five.
  EXPECT_EQ(names("COLA-330").size(), 4u);
  ASSERT_TRUE(svc_->Delete(later));
  EXPECT_EQ(names("cola-330").size(), 3u);
  EXPECT_EQ(names("纯净水"), (V{"纯净水 cola-330x"}));  // not indexable: the plain pass
  // Upper and lower case must return the same names in the same order, also when the keyword
  // starts in the middle of a word.
  EXPECT_EQ(names("la-33"), names("LA-33"));
}

TEST_F(CatalogService, DeleteRefusedWithSaleLines) {
  // Three situations: a product with a sale line, one without, and a bundle that uses the latter.
  // Being a component does not block a delete; having been sold does.
  int64_t sold = single("卖过的");
  int64_t fresh = single("没卖过");
  int64_t set = bundle("套餐", {{fresh, "", 1, 0}});
  saleLine(sold);

  auto st = svc_->Delete(sold);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().kind, Kind::Conflict);
  EXPECT_EQ(st.error().text, "商品状态冲突: 该商品有历史订单，只能下架，不能删除");
  EXPECT_TRUE(svc_->Get(sold));

  ASSERT_TRUE(svc_->Delete(fresh));
  EXPECT_EQ(svc_->Get(fresh).error().kind, Kind::NotFound);
  // Rows that refer to it stay.
  EXPECT_EQ(
      db_->QueryInt("SELECT COUNT(*) FROM t_pos_product_bundle WHERE product_id=?", set).value(),
      1);

  // A second delete of the same id reports that the product is missing; it does not succeed
  // quietly.
  auto gone = svc_->Delete(fresh);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().text, "商品不存在");
}

TEST_F(CatalogService, SetImageLeavesUpdatedAt) {
  int64_t id = single("图");
  // The timestamp is set years back because a fresh one has a resolution of one second: an
  // unwanted update within the same second would otherwise go unnoticed.
  ASSERT_TRUE(
      db_->Exec("UPDATE t_pos_product SET updated_at='2020-01-01 00:00:00' WHERE id=?", id));
  ASSERT_TRUE(svc_->SetImage(id, "images/p" + std::to_string(id) + ".png"));
  auto p = svc_->Get(id);
  EXPECT_EQ(p->Image, "images/p" + std::to_string(id) + ".png");
  EXPECT_EQ(db_->QueryRow("SELECT updated_at FROM t_pos_product WHERE id=?", id).value()->Text(0),
            "2020-01-01 00:00:00");
  EXPECT_EQ(svc_->SetImage(id + 1000, "x").error().kind, Kind::NotFound);
}

// --- recipes -------------------------------------------------------------------------------

TEST_F(CatalogService, RollupCost) {
  // Quantities are thousandths of a unit and loss is in ten-thousandths. The first row is 2 fen ×
  // 200 × 1.05 = 420. A quantity of 1 at 1 fen gives 0.001 fen, rounded up to 1; 1001 gives 1.001,
  // rounded up to 2.
  const struct {
    std::string label;
    double unit_cost;  // yuan per unit of the material
    int64_t qty_milli;
    int64_t loss_bp;
    int64_t want;
  } cases[] = {
      {"200 g milk at 2 fen, 5 % loss", 0.02, 200000, 500, 420},
      {"200 g milk at 2 fen, no loss", 0.02, 200000, 0, 400},
      {"0.0001 rounds up", 0.01, 1, 0, 1},
      {"just above a whole fen", 0.01, 1001, 0, 2},
      {"half loss", 1, 1000, 5000, 150},
  };
  for (const auto& c : cases) {
    int64_t material = single("料-" + c.label, 1, c.unit_cost);
    // The drink's own cost of 999 fen matches none of the expected results, so a roll-up that
    // returned the stored cost instead of the recipe's would fail.
    int64_t drink = single("饮-" + c.label, 15, 9.99);
    ASSERT_TRUE(svc_->SetBOM(drink, {{material, c.qty_milli, c.loss_bp, 0}})) << c.label;
    auto cost = svc_->RollupCost(drink);
    ASSERT_TRUE(cost) << c.label << ": " << cost.error().text;
    EXPECT_EQ(*cost, c.want) << c.label;
  }

  // Each line is rounded up on its own; a nested recipe rolls up its own lines.
  int64_t sugar = single("糖", 1, 0.01);
  int64_t water = single("水", 1, 0.01);
  // Syrup's stored cost of 50 yuan must be ignored once it has a recipe; it is large so that using
  // it by mistake is obvious.
  int64_t syrup = single("糖浆", 1, 50);
  ASSERT_TRUE(svc_->SetBOM(syrup, {{sugar, 1, 0, 0}, {water, 1, 0, 0}}));
  EXPECT_EQ(svc_->RollupCost(syrup).value(), 2);  // 1 + 1, not ceil(0.0002)
  int64_t tea = single("糖浆茶", 20, 88);
  ASSERT_TRUE(svc_->SetBOM(tea, {{syrup, 3000, 0, 0}}));
  // Syrup rolls up to 2 fen and 3000 thousandths of it make 6. Its stored cost would give 15000
  // instead.
  EXPECT_EQ(svc_->RollupCost(tea).value(), 6);

  // No recipe: the stored cost. A component gone makes the roll-up fail.
  EXPECT_EQ(svc_->RollupCost(sugar).value(), 1);
  // Water sits two levels below tea. Deleting it is allowed although syrup's recipe still names
  // it, and the failure must travel up through syrup to tea, not count the line as free.
  ASSERT_TRUE(svc_->Delete(water));
  auto broken = svc_->RollupCost(tea);
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().kind, Kind::NotFound);
  EXPECT_EQ(svc_->RollupCost(99999).error().text, "商品不存在");
}

TEST_F(CatalogService, RollupStopsAtDepth) {
  // Rows written past the checks (an older database, a hand edit): a loop must not recurse forever.
  int64_t a = single("A", 1, 1);
  int64_t b = single("B", 1, 1);
  ASSERT_TRUE(
      db_->Exec("INSERT INTO t_pos_bom_item (parent_product_id, component_product_id, qty_milli) "
                "VALUES (?, ?, "
                "1000), (?, ?, 1000)",
                a, b, b, a));
  // A needs B and B needs A, so no level ever reaches a product without a recipe. The depth limit
  // ends the descent, and the error speaks of depth, not of a cycle.
  auto cost = svc_->RollupCost(a);
  ASSERT_FALSE(cost);
  EXPECT_EQ(cost.error().kind, Kind::Invalid);
  EXPECT_EQ(cost.error().text, "参数不合法: 配方层级过深");
}

TEST_F(CatalogService, SetBOMChecks) {
  int64_t p = single("成品", 20, 5);
  int64_t m = single("原料", 1, 1);
  // The lines are filled as component, quantity, loss and sort. In the last row the line also
  // refers to its own product and has too high a loss, yet the quantity is reported, so that check
  // comes before both others.
  const struct {
    std::string label;
    std::vector<BOMItem> lines;
    std::string err;
  } cases[] = {
      {"zero qty", {{m, 0, 0, 0}}, "参数不合法: 用量必须大于 0"},
      {"negative qty", {{m, -5, 0, 0}}, "参数不合法: 用量必须大于 0"},
      {"loss above 5000", {{m, 1000, 5001, 0}}, "参数不合法: 损耗系数应在 0~50% 之间"},
      {"negative loss", {{m, 1000, -1, 0}}, "参数不合法: 损耗系数应在 0~50% 之间"},
      {"itself", {{p, 1000, 0, 0}}, "参数不合法: 配方不能引用自己"},
      {"unknown component", {{99999, 1000, 0, 0}}, "参数不合法: 组件商品不存在"},
      // The first failing line decides, and within a line qty is checked before loss.
      {"first line wins",
       {{m, 1000, 9999, 0}, {m, 0, 0, 0}},
       "参数不合法: 损耗系数应在 0~50% 之间"},
      {"qty before loss", {{p, 0, 9999, 0}}, "参数不合法: 用量必须大于 0"},
  };
  // This recipe is saved before the refusals run, so the check after the loop can tell an
  // untouched recipe from one that a refused save had emptied or replaced.
  ASSERT_TRUE(svc_->SetBOM(p, {{m, 500, 5000, 0}}));  // 5000 is allowed
  for (const auto& c : cases) {
    auto st = svc_->SetBOM(p, c.lines);
    ASSERT_FALSE(st) << c.label;
    EXPECT_EQ(st.error().kind, Kind::Invalid) << c.label;
    EXPECT_EQ(st.error().text, c.err) << c.label;
  }
  // Refusals left the saved recipe alone.
  auto bom = svc_->BOM(p);
  ASSERT_TRUE(bom);
  ASSERT_EQ(bom->size(), 1u);
  EXPECT_EQ((*bom)[0].QtyMilli, 500);
  EXPECT_EQ((*bom)[0].LossBp, 5000);

  // A component twice fails on the unique key inside the transaction: still the old recipe.
  auto twice = svc_->SetBOM(p, {{m, 1, 0, 0}, {m, 2, 0, 0}});
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error().kind, Kind::Other);
  // The saved recipe has to be removed and written anew within one transaction, or the failing
  // second line would leave the product with no recipe or half of one.
  EXPECT_EQ(svc_->BOM(p)->size(), 1u);

  // An empty list has no line to object to, so the refusal shows that the product itself is looked
  // up even when there is nothing to save.
  auto unknown = svc_->SetBOM(99999, {});
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().kind, Kind::NotFound);

  // Lines keep the order given as their sort; an empty list removes the recipe.
  int64_t m2 = single("原料2", 1, 1);
  // The sort values sent, 7 and 3, would reverse the two lines if they were used. What is stored
  // is the position in the list, 0 and 1.
  ASSERT_TRUE(svc_->SetBOM(p, {{m2, 1, 0, 7}, {m, 2, 0, 3}}));
  bom = svc_->BOM(p);
  ASSERT_EQ(bom->size(), 2u);
  EXPECT_EQ((*bom)[0].ComponentID, m2);
  EXPECT_EQ((*bom)[0].Sort, 0);
  EXPECT_EQ((*bom)[1].ComponentID, m);
  EXPECT_EQ((*bom)[1].Sort, 1);
  ASSERT_TRUE(svc_->SetBOM(p, {}));
  EXPECT_TRUE(svc_->BOM(p)->empty());
  // With the recipe gone the roll-up falls back to the product's own cost, 5 yuan or 500 fen.
  EXPECT_EQ(svc_->RollupCost(p).value(), 500);
}

TEST_F(CatalogService, CycleAndDepthRefusals) {
  int64_t a = single("A");
  int64_t b = single("B");
  int64_t c = single("C");
  ASSERT_TRUE(svc_->SetBOM(a, {{b, 1000, 0, 0}}));
  // A already uses B, so this line would close the loop A, B, A. After B gets C below, giving C
  // the line A would close it over three products, which a check of direct components alone would
  // miss.
  auto back = svc_->SetBOM(b, {{a, 1000, 0, 0}});
  ASSERT_FALSE(back);
  EXPECT_EQ(back.error().text, "参数不合法: 配方存在循环引用");
  // Also through a longer way round.
  ASSERT_TRUE(svc_->SetBOM(b, {{c, 1000, 0, 0}}));
  auto loop = svc_->SetBOM(c, {{a, 1000, 0, 0}});
  ASSERT_FALSE(loop);
  EXPECT_EQ(loop.error().text, "参数不合法: 配方存在循环引用");

  // chain[0] ← chain[1] ← … : chain[i] has chain[i+1] as its one material.
  std::vector<int64_t> chain;
  for (int i = 0; i < 10; ++i) chain.push_back(single("层" + std::to_string(i), 1, 1));
  // Built from the bottom up, so every save already has its complete chain beneath it when the
  // depth is checked. chain[0] is left without a recipe for the attempt that must fail.
  for (int i = 8; i >= 1; --i) ASSERT_TRUE(svc_->SetBOM(chain[i], {{chain[i + 1], 1000, 0, 0}}));
  // chain[1] has 8 levels below it (chain[2] … chain[9]) and was accepted; chain[0] would
  // have 9 below.
  auto deep = svc_->SetBOM(chain[0], {{chain[1], 1000, 0, 0}});
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error().text, "参数不合法: 配方层级过深（最多 8 层）");
  // Every level uses exactly one unit without loss, so the 100 fen of chain[9] arrive unchanged.
  // It also shows that the deepest recipe a save accepts can still be rolled up.
  EXPECT_EQ(svc_->RollupCost(chain[1]).value(), 100);
}

// --- routes through the real server --------------------------------------------------------

class CatalogRoutes : public ::testing::Test {
 protected:
  // The server is a member, so each test has its own, with the seeded menu in place. Logging in
  // here lets the helpers below send the manager's token with each request.
  void SetUp() override { token_ = testing::LoginAdmin(srv_); }
  testing::HttpResult get(const std::string& path) { return srv_.client().Get(path, token_); }
  testing::HttpResult post(const std::string& path, const Json& body) {
    return srv_.client().Post(path, body, token_);
  }
  testing::HttpResult put(const std::string& path, const Json& body) {
    return srv_.client().Put(path, body, token_);
  }
  testing::HttpResult del(const std::string& path) { return srv_.client().Delete(path, token_); }
  // Sends the body text unchanged, which the refusal tests need for broken JSON and for wrongly
  // typed values.
  testing::HttpResult raw(const std::string& method, const std::string& path,
                          const std::string& body) {
    return srv_.client().Send(method, path, body, "application/json", token_);
  }
  // The new product's id (decimal text).
  std::string create(const Json& body) {
    // A create that fails is recorded but does not stop the test; the id is then empty and the
    // paths built from it would be wrong.
    auto r = post("/pos/v1/products", body);
    EXPECT_EQ(r.status, 201) << r.body;
    return r.json().value("id", "");
  }
  // Checks the status and both fields of an error body; the code field is expected to be the HTTP
  // reason phrase for that status.
  static void expectError(const testing::HttpResult& r, int status, const std::string& msg) {
    EXPECT_EQ(r.status, status) << r.body;
    Json j = r.json();
    EXPECT_EQ(j.value("message", ""), msg) << r.body;
    EXPECT_EQ(j.value("code", ""), std::string(http_reason(status))) << r.body;
  }
  // Knows the statuses that expectError is used with here. Any other gives "?" and fails the
  // comparison, so a test for a new status needs a case added.
  static std::string http_reason(int status) {
    switch (status) {
      case 400:
        return "Bad Request";
      case 404:
        return "Not Found";
      case 409:
        return "Conflict";
      default:
        return "?";
    }
  }

  testing::TestServer srv_;
  std::string token_;
};

TEST_F(CatalogRoutes, ProductJSON) {
  std::string tea = create({{"name", "单品甲"}, {"price", 13}, {"cost", 12.5}, {"barcode", ""}});
  std::string set =
      create({{"kind", "bundle"},
              {"name", "套餐"},
              {"price", 12.345},
              {"barcode", "690"},
              {"bundle", Json::array({{{"componentId", tea}, {"qty", 2}, {"groupId", 1}}})}});
  auto r = get("/pos/v1/products?keyword=套餐");
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.Header("Content-Type"), "application/json; charset=utf-8");
  ASSERT_EQ(r.body.back(), '\n');
  Json list = r.json();
  ASSERT_EQ(list.size(), 1u);
  const Json& p = list[0];
  std::vector<std::string> keys;
  for (auto it = p.begin(); it != p.end(); ++it) keys.push_back(it.key());
  // Comparing vectors fixes the order of the keys as well as their names, and shows that a product
  // without a picture has no image key.
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "barcode", "category", "price", "cost",
                                            "hot", "active", "sort", "kind", "bundle"}));
  EXPECT_TRUE(p["id"].is_string());
  EXPECT_EQ(p["id"], set);
  // The price is stored as whole fen, so 12.345 yuan became 1235 and comes back as 12.35.
  EXPECT_EQ(p["price"].get<double>(), 12.35);
  EXPECT_EQ(p["kind"], "bundle");
  EXPECT_EQ(p["bundle"][0]["componentId"], tea);
  EXPECT_TRUE(p["bundle"][0]["groupId"].is_number());
  EXPECT_EQ(p["bundle"][0]["groupId"], 1);
  EXPECT_EQ(p["bundle"][0]["name"], "单品甲");
  EXPECT_EQ(p["bundle"][0]["qty"], 2);

  auto single = get("/pos/v1/products?keyword=单品甲").json()[0];
  EXPECT_FALSE(single.contains("barcode"));
  EXPECT_FALSE(single.contains("bundle"));
  EXPECT_FALSE(single.contains("image"));
  // The text is compared, not the number, because 13 and 13.0 are equal as values: a whole price
  // must be written without decimals.
  EXPECT_EQ(single["price"].dump(), "13");
  EXPECT_EQ(single["cost"].dump(), "12.5");

  // The web client sends component ids back as numbers; a non-numeric string is skipped.
  auto upd = put("/pos/v1/products/" + set,
                 {{"name", "套餐"},
                  {"price", 20},
                  {"bundle", Json::array({{{"componentId", std::stoll(tea)}, {"qty", 1}},
                                          {{"componentId", "abc"}, {"qty", 1}}})}});
  ASSERT_EQ(upd.status, 200) << upd.body;
  EXPECT_EQ(upd.json()["bundle"].size(), 1u);
  // Leaving the barcode out of an update clears it, unlike kind and bundle, which keep their
  // stored values when not sent.
  EXPECT_FALSE(upd.json().contains("barcode"));  // the update sent none
  auto bad =
      post("/pos/v1/products", {{"kind", "bundle"},
                                {"name", "坏"},
                                {"price", 1},
                                {"bundle", Json::array({{{"componentId", "abc"}, {"qty", 1}}})}});
  // The item with the id "abc" counts towards the rule that a bundle needs one, and is skipped
  // only when the components are saved. The request therefore succeeds with a bundle that has no
  // components.
  ASSERT_EQ(bad.status, 201) << bad.body;
  EXPECT_FALSE(bad.json().contains("bundle"));

  // An empty catalogue lists as [].
  ASSERT_TRUE(srv_.app().db().Exec("DELETE FROM t_pos_product"));
  EXPECT_EQ(get("/pos/v1/products").body, "[]\n");
}

// The list is written as text, not through a document: it must be the document writer's bytes
// all the same, for texts that need escapes or are not UTF-8 at all.
TEST_F(CatalogRoutes, ListIsTheDocumentWritersBytes) {
  // Names with escapes and stray bytes arrive through the CSV import as they are.
  std::string file = std::string("名称,条码,类目,售价,成本,热销\n") +
                     "\"引号\"\"与\\反斜杠\",6901,茶\t饮,12.345,0.01,是\n" +
                     "控制\x01字符,,,0.5,0,否\n" + "坏\xFF字节,,,13,2,否\n" +
                     "🍵 emoji,,,99999999.99,0,否\n" + "截断\xE5\xA5,,,1,0,否\n";
  auto imported = srv_.client().Send("POST", "/pos/v1/products/import", file, "text/csv", token_);
  ASSERT_EQ(imported.status, 200) << imported.body;
  // The import holds five rows after the heading, so none was refused for its control character,
  // stray byte or cut-off character.
  ASSERT_EQ(imported.json()["imported"], 5) << imported.body;
  std::string tea = create({{"name", "单品"}, {"price", 1}});
  create({{"kind", "bundle"},
          {"name", "套餐"},
          {"price", 20},
          {"bundle", Json::array({{{"componentId", tea}, {"qty", 2}, {"groupId", 1}}})}});
  // Product 1 comes from the seeded menu and gets a picture here, so that the optional image field
  // also appears in the compared output.
  ASSERT_TRUE(srv_.app().db().Exec("UPDATE t_pos_product SET image='images/p1.png' WHERE id=1"));

  for (const char* path : {"/pos/v1/products", "/pos/v1/products?includeInactive=true",
                           "/pos/v1/products?keyword=%E5%AD%97"}) {
    auto r = get(path);
    ASSERT_EQ(r.status, 200) << path;
    EXPECT_EQ(r.Header("Content-Type"), "application/json; charset=utf-8");
    Json doc = Json::parse(r.body, nullptr, false);
    ASSERT_FALSE(doc.is_discarded()) << path << ": " << r.body.substr(0, 300);
    // Parsing the answer and writing it out again must give the same bytes, so any difference in
    // escapes, number format, key order or spacing fails, even where the JSON means the same.
    EXPECT_EQ(r.body, doc.dump() + "\n") << path;
  }
  // The round trip alone would accept a wrong value written consistently, so these fragments fix
  // the content. The control character becomes an escape, the stray byte one U+FFFD, and the two
  // bytes of the cut-off character a single U+FFFD together.
  auto r = get("/pos/v1/products");
  for (const char* want : {
           R"("name":"引号\"与\\反斜杠","barcode":"6901","category":"茶\t饮","price":12.35,)"
           R"("cost":0.01,"hot":true)",
           R"("name":"控制\u0001字符")",
           "\"name\":\"坏\xEF\xBF\xBD字节\"",
           "\"name\":\"截断\xEF\xBF\xBD\"",
           R"("name":"🍵 emoji","category":"","price":99999999.99,)",
           R"({"id":"1","name":"珍珠奶茶","category":"奶茶","price":13,"cost":0,"hot":true,)"
           R"("active":true,"sort":10,"kind":"single","image":"images/p1.png"})",
           R"("kind":"bundle","bundle":[{"componentId":")",
       }) {
    EXPECT_NE(r.body.find(want), std::string::npos) << want;
  }
}

TEST_F(CatalogRoutes, Refusals) {
  // The product holds barcode 6901 and is then taken off sale, so the 409 row below also shows
  // over HTTP that inactive products keep their barcode.
  std::string id = create({{"name", "奶茶"}, {"price", 10}, {"barcode", "6901"}});
  ASSERT_TRUE(srv_.app().db().Exec("UPDATE t_pos_product SET active=0 WHERE id=?", id));
  // For a 400 the message arrives without the prefix the service puts before it, while a 409 keeps
  // its prefix. An id too large for 64 bits is a malformed id (400), not an unknown product (404).
  // Recipe lines accept component ids as numbers only, unlike bundle items.
  const struct {
    std::string method, path, body;
    int status;
    std::string msg;
  } cases[] = {
      {"POST", "/pos/v1/products", R"({"name":"x","price":0})", 400, "售价必须大于 0"},
      {"POST", "/pos/v1/products", R"({"name":"x","price":1,"cost":-0.01})", 400, "进价不能为负"},
      {"POST", "/pos/v1/products", R"({"kind":"Bundle","name":"x","price":1})", 400,
       "商品类型只能是 single 或 bundle"},
      {"POST", "/pos/v1/products", R"({"kind":"bundle","name":"x","price":1,"bundle":[]})", 400,
       "套餐至少要有一个组件"},
      {"POST", "/pos/v1/products", R"({"name":"  ","price":1})", 400, "商品名不能为空"},
      {"POST", "/pos/v1/products", R"({"name":"y","price":1,"barcode":"6901"})", 409,
       "商品状态冲突: 条码已存在"},
      {"POST", "/pos/v1/products", R"({"name":"x",)", 400, "请求体不是合法 JSON"},
      {"POST", "/pos/v1/products", R"({"name":"x","price":"1"})", 400, "请求体不是合法 JSON"},
      {"POST", "/pos/v1/products", R"({"name":"x","price":1,"sort":1.5})", 400,
       "请求体不是合法 JSON"},
      {"POST", "/pos/v1/products",
       R"({"kind":"bundle","name":"x","price":1,"bundle":[{"componentId":true,"qty":1}]})", 400,
       "请求体不是合法 JSON"},
      {"PUT", "/pos/v1/products/abc", R"({"name":"x","price":1})", 400, "商品编号不合法"},
      {"PUT", "/pos/v1/products/99999999999999999999", "{}", 400, "商品编号不合法"},
      {"PUT", "/pos/v1/products/99999", R"({"name":"x","price":1})", 404, "商品不存在"},
      {"PUT", "/pos/v1/products/" + id,
       R"({"name":"x","price":1,"bundle":[{"componentId":)" + id + R"(,"qty":1}]})", 400,
       "套餐不能包含自己"},
      {"POST", "/pos/v1/products/x1/active", R"({"active":true})", 400, "商品编号不合法"},
      {"POST", "/pos/v1/products/99999/active", R"({"active":true})", 404, "商品不存在"},
      {"DELETE", "/pos/v1/products/-", "", 400, "商品编号不合法"},
      {"DELETE", "/pos/v1/products/99999", "", 404, "商品不存在"},
      {"GET", "/pos/v1/products/abc/bom", "", 400, "商品编号不合法"},
      {"PUT", "/pos/v1/products/abc/bom", "[]", 400, "商品编号不合法"},
      {"PUT", "/pos/v1/products/99999/bom", "[]", 404, "商品不存在"},
      {"PUT", "/pos/v1/products/" + id + "/bom", R"({"componentId":1})", 400,
       "请求体不是合法 JSON"},
      {"PUT", "/pos/v1/products/" + id + "/bom", R"([{"componentId":"1","qtyMilli":1}])", 400,
       "请求体不是合法 JSON"},
      {"PUT", "/pos/v1/products/" + id + "/bom", R"([{"componentId":1,"qtyMilli":0}])", 400,
       "用量必须大于 0"},
      {"PUT", "/pos/v1/products/" + id + "/bom",
       R"([{"componentId":1,"qtyMilli":1,"lossBp":5001}])", 400, "损耗系数应在 0~50% 之间"},
      {"PUT", "/pos/v1/products/" + id + "/bom", R"([{"componentId":)" + id + R"(,"qtyMilli":1}])",
       400, "配方不能引用自己"},
      {"PUT", "/pos/v1/products/" + id + "/bom", R"([{"componentId":99999,"qtyMilli":1}])", 400,
       "组件商品不存在"},
  };
  for (const auto& c : cases) {
    // The checks sit in a shared helper, so without this trace a failure would not say which
    // request caused it.
    SCOPED_TRACE(c.method + " " + c.path + " " + c.body);
    expectError(raw(c.method, c.path, c.body), c.status, c.msg);
  }
  // The refused self-reference changed nothing.
  auto p = get("/pos/v1/products?includeInactive=true&keyword=6901").json();
  ASSERT_EQ(p.size(), 1u);
  EXPECT_EQ(p[0]["name"], "奶茶");
}

TEST_F(CatalogRoutes, ActiveAndDelete) {
  std::string id = create({{"name", "开关测试"}, {"price", 10}});
  // The empty object is valid JSON, so the request is accepted and switches the product off.
  auto off = raw("POST", "/pos/v1/products/" + id + "/active", "{}");  // missing "active" is false
  ASSERT_EQ(off.status, 200) << off.body;
  EXPECT_EQ(off.json()["active"], false);
  EXPECT_TRUE(get("/pos/v1/products?keyword=开关测试").json().empty());
  EXPECT_EQ(get("/pos/v1/products?keyword=开关测试&includeInactive=true").json().size(), 1u);
  // Only the text "true" turns the option on; "1" is read as false, not refused.
  EXPECT_TRUE(get("/pos/v1/products?keyword=开关测试&includeInactive=1").json().empty());
  EXPECT_EQ(post("/pos/v1/products/" + id + "/active", {{"active", true}}).json()["active"], true);

  std::string sold = create({{"name", "卖过"}, {"price", 10}});
  // The service refuses a delete on the strength of a sale line, so one is written directly
  // instead of making a sale through the server.
  ASSERT_TRUE(srv_.app().db().Exec(
      "INSERT INTO t_pos_order_item (order_id, product_id, name, price, qty, amount) VALUES (1, ?, "
      "'卖过', 1000, 1, 1000)",
      sold));
  expectError(del("/pos/v1/products/" + sold), 409,
              "商品状态冲突: 该商品有历史订单，只能下架，不能删除");

  auto gone = del("/pos/v1/products/" + id);
  EXPECT_EQ(gone.status, 204);
  EXPECT_EQ(gone.body, "");
  expectError(del("/pos/v1/products/" + id), 404, "商品不存在");
}

TEST_F(CatalogRoutes, KeywordMatchesNameOrExactBarcode) {
  std::string by_name = create({{"name", "690纪念款"}, {"price", 10}});
  std::string exact = create({{"name", "可乐"}, {"price", 3}, {"barcode", "690"}});
  create({{"name", "雪碧"}, {"price", 3}, {"barcode", "6901234"}});
  auto list = get("/pos/v1/products?keyword=690").json();
  std::vector<std::string> ids;
  for (const Json& p : list) ids.push_back(p["id"]);
  // Both lists are sorted because this test is about which products match; the order of results is
  // covered by the service test.
  std::sort(ids.begin(), ids.end());
  std::vector<std::string> want = {by_name, exact};
  std::sort(want.begin(), want.end());
  EXPECT_EQ(ids, want);
}

TEST_F(CatalogRoutes, Recipe) {
  std::string milk = create({{"name", "牛奶"}, {"price", 1}, {"cost", 0.02}});
  std::string tea = create({{"name", "奶茶"}, {"price", 15}, {"cost", 3}});
  EXPECT_EQ(get("/pos/v1/products/" + tea + "/bom").body, "null\n");
  // Reading the recipe of an unknown product answers null like a product without one, whereas
  // saving to it gives 404.
  EXPECT_EQ(get("/pos/v1/products/99999/bom").body, "null\n");

  auto saved = put(
      "/pos/v1/products/" + tea + "/bom",
      Json::array({{{"componentId", std::stoll(milk)}, {"qtyMilli", 200000}, {"lossBp", 500}}}));
  ASSERT_EQ(saved.status, 200) << saved.body;
  // Milk costs 2 fen, so 200 units with 5 % loss come to 420. The answer is in fen, unlike the
  // prices and costs of a product, which travel as yuan.
  EXPECT_EQ(saved.body, "{\"costMinor\":420,\"ok\":true}\n");
  auto bom = get("/pos/v1/products/" + tea + "/bom").json();
  ASSERT_EQ(bom.size(), 1u);
  EXPECT_EQ(bom[0].dump(),
            "{\"componentId\":" + milk + ",\"qtyMilli\":200000,\"lossBp\":500,\"sort\":0}");

  // A roll-up that fails (here: beyond what 64-bit fen can hold) leaves the save standing and
  // answers 0.
  std::string gold = create({{"name", "金箔"}, {"price", 1}, {"cost", 9e16}});
  auto broken = put("/pos/v1/products/" + tea + "/bom",
                    Json::array({{{"componentId", std::stoll(gold)}, {"qtyMilli", 1000000}}}));
  ASSERT_EQ(broken.status, 200) << broken.body;
  EXPECT_EQ(broken.json()["costMinor"], 0);
  EXPECT_EQ(get("/pos/v1/products/" + tea + "/bom").json().size(), 1u);

  auto cleared = put("/pos/v1/products/" + tea + "/bom", Json::array());
  ASSERT_EQ(cleared.status, 200);
  EXPECT_EQ(cleared.json()["costMinor"], 300);  // the product's own cost
  EXPECT_EQ(get("/pos/v1/products/" + tea + "/bom").body, "null\n");
}

TEST_F(CatalogRoutes, CashiersReadButDoNotWrite) {
  std::string id = create({{"name", "收银可见"}, {"price", 10}});
  // The cashier is created with the manager's token, and the returned token is used for the
  // cashier's own requests.
  std::string cashier = testing::CreateCashier(srv_, token_, "cash1", "135790");
  ASSERT_FALSE(cashier.empty());
  auto& cli = srv_.client();
  EXPECT_EQ(cli.Get("/pos/v1/products?keyword=收银可见", cashier).json().size(), 1u);
  EXPECT_EQ(cli.Get("/pos/v1/products/" + id + "/bom", cashier).status, 200);

  // The bodies for the existing product are valid requests, so a missing role check would let them
  // through and change it; the read at the end would then show that.
  const struct {
    std::string method, path, body;
  } writes[] = {
      {"POST", "/pos/v1/products", R"({"name":"x","price":1})"},
      {"PUT", "/pos/v1/products/" + id, R"({"name":"x","price":1})"},
      {"POST", "/pos/v1/products/" + id + "/active", R"({"active":false})"},
      {"DELETE", "/pos/v1/products/" + id, ""},
      {"PUT", "/pos/v1/products/" + id + "/bom", "[]"},
      // The gate answers before the id is looked at.
      {"PUT", "/pos/v1/products/abc", "{}"},
  };
  for (const auto& w : writes) {
    SCOPED_TRACE(w.method + " " + w.path);
    auto r = cli.Send(w.method, w.path, w.body, "application/json", cashier);
    EXPECT_EQ(r.status, 403) << r.body;
    EXPECT_EQ(r.json().value("message", ""), "需要店长权限") << r.body;
  }
  auto p = get("/pos/v1/products?keyword=收银可见").json();
  // The manager's default list leaves out inactive products, so finding the product here shows
  // that it was neither deleted nor taken off sale, and the next line that it was not renamed.
  ASSERT_EQ(p.size(), 1u);
  EXPECT_EQ(p[0]["name"], "收银可见");
  // A request without a token gets 401, even for the list a cashier may read; 403 is for a known
  // user who lacks the role.
  EXPECT_EQ(cli.Get("/pos/v1/products").status, 401);
}

}  // namespace
}  // namespace tillhop::catalog

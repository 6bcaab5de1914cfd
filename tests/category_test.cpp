// Categories on a real database and through the real server.
#include "category/category.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "store/db.h"
#include "support/auth_support.h"
#include "support/test_server.h"

namespace tillhop::category {
namespace {

using testing::Json;

// Tests categories at two levels: Service calls on a temporary database emptied of its seeded
// menu, and HTTP requests to a server that keeps that menu. Products refer to a category by its
// name text, so the tests put product rows in or change them by SQL, then check what lists,
// renames and deletes make of them. Service tests look at the error kind, route tests at the
// status and exact message. Each test runs on a fresh fixture, so steps build on each other only
// within one test. Names of exact length come from repeating one character, which keeps character
// and byte limits apart.
std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

class CategoryService : public ::testing::Test {
 protected:
  void SetUp() override {
    auto db = store::Db::Open(tmp_.str("pos.db"));
    ASSERT_TRUE(db) << db.error().text;
    db_ = std::move(*db);
    // Start without the seeded menu and the categories taken from it.
    ASSERT_TRUE(db_->Exec("DELETE FROM t_pos_product"));
    // With the seeded categories left in, creating 奶茶 would be a conflict and the list sizes and
    // positions below would not hold.
    ASSERT_TRUE(db_->Exec("DELETE FROM t_pos_category"));
    svc_ = std::make_unique<Service>(*db_);
  }
  // Writes the row directly, so the category text is stored exactly as given, stray spaces
  // included, and needs no matching category. A failed ASSERT here leaves only this helper; the
  // calling test goes on.
  void product(const std::string& category, bool active = true) {
    ASSERT_TRUE(
        db_->Exec("INSERT INTO t_pos_product (shop_id, name, category, price, active, created_at, "
                  "updated_at) "
                  "VALUES (1, 'p', ?, 100, ?, '', '')",
                  category, active));
  }
  int64_t productsIn(const std::string& category) {
    return db_->QueryInt("SELECT COUNT(*) FROM t_pos_product WHERE category=?", category).value();
  }

  // Destroyed in reverse order: the service, then the database it was built on, then the directory
  // holding the file. Keep the declarations in this order.
  testing::TempDir tmp_;
  std::unique_ptr<store::Db> db_;
  std::unique_ptr<Service> svc_;
};

TEST_F(CategoryService, NameRuleCountsCharacters) {
  // Twenty 茶 (60 bytes) must pass while twenty-one a (21 bytes) must fail, so no byte limit
  // satisfies both. The padded row has 24 characters before trimming and 20 after.
  const struct {
    std::string name;
    bool ok;
  } cases[] = {
      {repeat("茶", 20), true},  // 60 bytes
      {repeat("茶", 21), false},
      {repeat("a", 20), true},
      {repeat("a", 21), false},
      {"  " + repeat("茶", 20) + "  ", true},  // trimmed first
      {"", false},
      {" \t\u3000", false},  // ideographic space trims too
  };
  int sort = 0;
  for (const auto& c : cases) {
    auto got = svc_->Create(c.name, sort++);
    EXPECT_EQ(got.has_value(), c.ok) << c.name;
    // No category exists whenever this branch runs, since accepted ones are deleted below. The
    // rename of id 1 must therefore check the name before it looks for the row, or it would answer
    // NotFound.
    if (!got) {
      EXPECT_EQ(got.error().kind, Kind::Invalid) << c.name;
      // Renames follow the same rule.
      EXPECT_EQ(svc_->Rename(1, c.name, 0).error().kind, Kind::Invalid) << c.name;
    }
    // The trimmed twin of a name would collide with a later case.
    if (got) {
      EXPECT_TRUE(svc_->Delete(got->ID));
    }
  }
}

TEST_F(CategoryService, ListCountsAllProducts) {
  // 奶茶 is created first but sorts last, and the other two tie on sort 1, so creation order alone
  // cannot produce the expected list.
  auto tea = svc_->Create("奶茶", 2);
  auto cake = svc_->Create("甜品", 1);
  auto empty = svc_->Create("空类", 1);
  ASSERT_TRUE(tea && cake && empty);
  EXPECT_EQ(tea->Count, 0);
  product("奶茶");
  product("奶茶", false);
  product("甜品");
  product("奶茶 ");  // not the same text

  auto list = svc_->List();
  ASSERT_TRUE(list);
  // The product filed under "奶茶 " matches no category and adds no fourth entry.
  ASSERT_EQ(list->size(), 3u);
  // sort, then id
  EXPECT_EQ((*list)[0].Name, "甜品");
  EXPECT_EQ((*list)[0].Count, 1);
  EXPECT_EQ((*list)[1].Name, "空类");
  EXPECT_EQ((*list)[1].Count, 0);
  EXPECT_EQ((*list)[2].Name, "奶茶");
  EXPECT_EQ((*list)[2].Count, 2);

  // Names are compared after trimming, so padding does not get round the duplicate check.
  auto dup = svc_->Create(" 奶茶 ", 0);
  ASSERT_FALSE(dup);
  EXPECT_EQ(dup.error().kind, Kind::Conflict);
}

TEST_F(CategoryService, RenameCarriesToProducts) {
  auto tea = svc_->Create("奶茶", 1);
  auto fruit = svc_->Create("果茶", 2);
  ASSERT_TRUE(tea && fruit);
  product("奶茶");
  product("奶茶", false);
  product("果茶");

  auto renamed = svc_->Rename(tea->ID, " 鲜奶茶 ", 5);
  ASSERT_TRUE(renamed) << renamed.error().text;
  EXPECT_EQ(renamed->Name, "鲜奶茶");
  EXPECT_EQ(renamed->Sort, 5);
  EXPECT_EQ(renamed->Count, 0);        // not computed
  EXPECT_EQ(productsIn("鲜奶茶"), 2);  // the inactive one too
  EXPECT_EQ(productsIn("奶茶"), 0);
  // Sort 5 puts the renamed category behind 果茶 with its 2, hence index 1.
  EXPECT_EQ(svc_->List()->at(1).Count, 2);

  // Own name with a new sort: only the sort changes.
  ASSERT_TRUE(svc_->Rename(tea->ID, "鲜奶茶", 0));
  // Sort 0 now comes before 2, so it has moved to index 0. Keeping its own name did not count as a
  // duplicate.
  EXPECT_EQ(svc_->List()->at(0).Name, "鲜奶茶");
  EXPECT_EQ(productsIn("鲜奶茶"), 2);

  // Renaming onto another category's name changes nothing, products included.
  auto clash = svc_->Rename(tea->ID, "果茶", 9);
  ASSERT_FALSE(clash);
  EXPECT_EQ(clash.error().kind, Kind::Conflict);
  EXPECT_EQ(productsIn("鲜奶茶"), 2);
  EXPECT_EQ(productsIn("果茶"), 1);
  // The refused call also asked for sort 9. Had that been stored, 果茶 would lead the list and this
  // would read 2.
  EXPECT_EQ(svc_->List()->at(0).Sort, 0);

  EXPECT_EQ(svc_->Rename(999, "x", 0).error().kind, Kind::NotFound);
}

TEST_F(CategoryService, DeleteRefusedWhileInUse) {
  auto used = svc_->Create("甜品", 0);
  auto unused = svc_->Create("空类", 0);
  ASSERT_TRUE(used && unused);
  // The only product is inactive, and that alone must block the delete.
  product("甜品", false);

  auto st = svc_->Delete(used->ID);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().kind, Kind::Conflict);
  ASSERT_TRUE(svc_->Delete(unused->ID));
  EXPECT_EQ(svc_->List()->size(), 1u);
  EXPECT_EQ(svc_->Delete(unused->ID).error().kind, Kind::NotFound);
}

class CategoryRoutes : public ::testing::Test {
 protected:
  void SetUp() override { token_ = testing::LoginAdmin(srv_); }
  // Sends as the admin; a request without a body carries no content type.
  testing::HttpResult send(const std::string& method, const std::string& path,
                           const std::string& body = "") {
    return srv_.client().Send(method, path, body, body.empty() ? "" : "application/json", token_);
  }
  static void expectMessage(const testing::HttpResult& r, int status, const std::string& msg) {
    EXPECT_EQ(r.status, status) << r.body;
    Json j = r.json();
    EXPECT_EQ(j.value("message", ""), msg) << r.body;
    EXPECT_FALSE(j.contains("code")) << r.body;
  }

  testing::TestServer srv_;
  std::string token_;
};

TEST_F(CategoryRoutes, CrudAndMessages) {
  // The seeded menu's categories are there from the migration, with their counts.
  auto list = send("GET", "/pos/v1/categories");
  ASSERT_EQ(list.status, 200);
  bool found = false;
  for (const Json& c : list.json()) {
    if (c["name"] == "奶茶") {
      found = true;
      EXPECT_EQ(c["count"], 4);
      // Pins id as the first key of the answer, which needs a Json type that keeps key order;
      // sorted keys would put count first.
      EXPECT_EQ(c.dump().substr(0, 6), "{\"id\":");
    }
  }
  EXPECT_TRUE(found) << list.body;

  auto created = send("POST", "/pos/v1/categories", R"({"name":" 轻食 "})");
  ASSERT_EQ(created.status, 201) << created.body;
  Json c = created.json();
  EXPECT_EQ(c["name"], "轻食");
  EXPECT_EQ(c["sort"], 0);
  EXPECT_EQ(c["count"], 0);
  std::string id = std::to_string(c["id"].get<int64_t>());

  // The rows rely on 轻食 created above and on the seeded 奶茶 for their 409s. All are refusals, so 轻食
  // keeps its name for the rename that follows. The id 1x shows that a leading number is not
  // enough.
  const struct {
    std::string method, path, body;
    int status;
    std::string msg;
  } cases[] = {
      {"POST", "/pos/v1/categories", "{\"name\":\"" + repeat("茶", 21) + "\"}", 400,
       "类目名不能为空且不超过 20 字"},
      {"POST", "/pos/v1/categories", R"({"name":"  "})", 400, "类目名不能为空且不超过 20 字"},
      {"POST", "/pos/v1/categories", R"({"name":"轻食"})", 409, "类目重名，或仍被商品使用"},
      {"POST", "/pos/v1/categories", R"({"name":"x","sort":"1"})", 400, "请求体不是合法 JSON"},
      {"POST", "/pos/v1/categories", "{", 400, "请求体不是合法 JSON"},
      {"PUT", "/pos/v1/categories/abc", R"({"name":"x"})", 400, "编号不合法"},
      {"PUT", "/pos/v1/categories/99999", R"({"name":"x"})", 404, "类目不存在"},
      {"PUT", "/pos/v1/categories/" + id, R"({"name":"奶茶"})", 409, "类目重名，或仍被商品使用"},
      {"DELETE", "/pos/v1/categories/1x", "", 400, "编号不合法"},
      {"DELETE", "/pos/v1/categories/99999", "", 404, "类目不存在"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.method + " " + k.path + " " + k.body);
    expectMessage(send(k.method, k.path, k.body), k.status, k.msg);
  }

  auto twenty =
      send("POST", "/pos/v1/categories", "{\"name\":\"" + repeat("茶", 20) + "\",\"sort\":3}");
  EXPECT_EQ(twenty.status, 201) << twenty.body;

  auto renamed = send("PUT", "/pos/v1/categories/" + id, R"({"name":"简餐","sort":2})");
  ASSERT_EQ(renamed.status, 200) << renamed.body;
  // Compared as raw text, so key order, spacing and the closing newline are part of the contract.
  EXPECT_EQ(renamed.body, "{\"id\":" + id + ",\"name\":\"简餐\",\"sort\":2,\"count\":0}\n");

  auto gone = send("DELETE", "/pos/v1/categories/" + id);
  EXPECT_EQ(gone.status, 204);
  EXPECT_EQ(gone.body, "");
}

TEST_F(CategoryRoutes, RenameMovesProductsAndDeleteRefusedInUse) {
  // Find the seeded "奶茶" category and take one of its products off sale.
  int64_t id = 0;
  for (const Json& c : send("GET", "/pos/v1/categories").json()) {
    if (c["name"] == "奶茶") id = c["id"];
  }
  // Zero stands for not found; stopping here keeps the later requests from addressing category 0.
  ASSERT_NE(id, 0);
  auto& db = srv_.app().db();
  ASSERT_TRUE(db.Exec("UPDATE t_pos_product SET active=0 WHERE name='厚乳拿铁'"));

  ASSERT_EQ(
      send("PUT", "/pos/v1/categories/" + std::to_string(id), R"({"name":"奶茶系列"})").status,
      200);
  EXPECT_EQ(db.QueryInt("SELECT COUNT(*) FROM t_pos_product WHERE category='奶茶系列'").value(), 4);
  for (const Json& c : send("GET", "/pos/v1/categories").json()) {
    if (c["id"] == id) {
      EXPECT_EQ(c["count"], 4);
    }
  }

  // Empties the category of everything still on sale. What remains is the product switched off
  // above, and it must still hold the delete back.
  ASSERT_TRUE(
      db.Exec("UPDATE t_pos_product SET category='' WHERE category='奶茶系列' AND active=1"));
  expectMessage(send("DELETE", "/pos/v1/categories/" + std::to_string(id)), 409,
                "类目重名，或仍被商品使用");
}

TEST_F(CategoryRoutes, CashiersReadButDoNotWrite) {
  std::string cashier = testing::CreateCashier(srv_, token_, "cash1", "135790");
  ASSERT_FALSE(cashier.empty());
  // Uses the client directly because send() would attach the admin's token.
  auto& cli = srv_.client();
  EXPECT_EQ(cli.Get("/pos/v1/categories", cashier).status, 200);
  // The bodies are well formed, so a 403 comes from the role and not from a rejected name.
  const struct {
    std::string method, path, body;
  } writes[] = {
      {"POST", "/pos/v1/categories", R"({"name":"新类"})"},
      {"PUT", "/pos/v1/categories/1", R"({"name":"新类"})"},
      {"DELETE", "/pos/v1/categories/1", ""},
  };
  for (const auto& w : writes) {
    SCOPED_TRACE(w.method + " " + w.path);
    auto r = cli.Send(w.method, w.path, w.body, "application/json", cashier);
    EXPECT_EQ(r.status, 403) << r.body;
    EXPECT_EQ(r.json().value("message", ""), "需要店长权限") << r.body;
  }
  // Starts from a seeded category with id 1. A POST let through would make the count 2, a DELETE
  // let through would make it 0.
  auto n =
      srv_.app().db().QueryInt("SELECT COUNT(*) FROM t_pos_category WHERE name='新类' OR id=1");
  EXPECT_EQ(n.value(), 1);  // category 1 is still there, nothing was added
}

}  // namespace
}  // namespace tillhop::category

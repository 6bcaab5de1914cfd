/*
 * Keeps the managed category names in `t_pos_category` and ties them to products by name text
 * alone, since product rows hold no category id. Create and Rename first pass the raw name through
 * one shared check, and the table's unique key then decides whether it is taken. Rename and Delete
 * look up the stored name by id, because that text is what finds the products concerned. Failures
 * come back as Results whose kind tells the caller what went wrong.
 */
#include "category/category.h"

#include "catalog/catalog.h"
#include "util/text.h"

namespace tillhop::category {

namespace {

// A taken unique key (the name) is the conflict; other errors pass through.
Error nameTaken(Error e) {
  if (e.cause == Cause::UniqueTaken) return Wrap(Kind::Conflict, kErrConflict, "类目重名");
  return e;
}

// The name rule: trimmed, not empty, at most 20 characters.
Result<std::string> checkName(std::string_view raw) {
  // Trimming comes first, so a name of spaces counts as empty and outer spaces do not use up the
  // limit. Twenty Chinese characters pass although they take 60 bytes in UTF-8.
  std::string name = TrimSpace(raw);
  if (name.empty()) return Fail(Invalid("类目名不能为空"));
  if (CodePoints(name) > kMaxNameChars) return Fail(Invalid("类目名不能超过 20 字"));
  return name;
}

}  // namespace

Result<std::vector<Category>> Service::List() {
  // Products are matched by name, so a category without products still appears with 0, while a
  // product whose category text is not in the list is counted nowhere.
  auto rows = db_.Query(
      "SELECT c.id, c.name, c.sort, (SELECT COUNT(*) FROM t_pos_product p WHERE p.category = "
      "c.name) "
      "FROM t_pos_category c ORDER BY c.sort, c.id");
  if (!rows) return Fail(rows.error());
  std::vector<Category> out;
  out.reserve(rows->size());
  for (const store::Row& r : *rows) out.push_back({r.Int(0), r.Text(1), r.Int(2), r.Int(3)});
  return out;
}

Result<Category> Service::Create(std::string_view raw_name, int64_t sort) {
  auto name = checkName(raw_name);
  if (!name) return Fail(name.error());
  auto res = db_.Exec(
      "INSERT INTO t_pos_category (name, sort, created_at) VALUES (?, ?, "
      "datetime('now','localtime'))",
      *name, sort);
  if (!res) return Fail(nameTaken(res.error()));
  return Category{res->last_insert_id, *name, sort, 0};
}

Result<Category> Service::Rename(int64_t id, std::string_view raw_name, int64_t sort) {
  auto name = checkName(raw_name);
  if (!name) return Fail(name.error());
  // The old name must be read before the UPDATE overwrites it; afterwards nothing would tell which
  // products to carry over. An unknown id also ends here as NotFound.
  auto old = nameOf(id);
  if (!old) return Fail(old.error());
  auto done = db_.InTx([&](store::Tx& tx) -> Status {
    if (auto res = tx.Exec("UPDATE t_pos_category SET name=?, sort=? WHERE id=?", *name, sort, id);
        !res) {
      return Fail(nameTaken(res.error()));
    }
    // With an unchanged name only the sort moves, and the product rows are left alone.
    if (*name != *old) {
      if (auto st = catalog::RenameCategoryTx(tx, *old, *name); !st) return st;
    }
    return {};
  });
  if (!done) return Fail(done.error());
  return Category{id, *name, sort, 0};
}

Status Service::Delete(int64_t id) {
  auto name = nameOf(id);
  if (!name) return Fail(name.error());
  auto used = db_.QueryInt("SELECT COUNT(*) FROM t_pos_product WHERE category=?", *name);
  if (!used) return Fail(used.error());
  if (*used > 0) return Fail(Wrap(Kind::Conflict, kErrConflict, "仍有商品使用该类目"));
  if (auto res = db_.Exec("DELETE FROM t_pos_category WHERE id=?", id); !res)
    return Fail(res.error());
  return {};
}

Result<std::string> Service::nameOf(int64_t id) {
  auto row = db_.QueryRow("SELECT name FROM t_pos_category WHERE id=?", store::Args{id});
  if (!row) return Fail(row.error());
  // Two layers: the outer Result reports a failed query, the inner value is empty when no row has
  // this id.
  if (!*row) return Fail(Kind::NotFound, std::string(kErrNotFound));
  return (*row)->Text(0);
}

}  // namespace tillhop::category

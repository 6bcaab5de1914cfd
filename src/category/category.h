// The managed list of category names offered when products are edited. A product's category is
// free text on its own row; this list only names them, counts the products carrying each name,
// and carries a rename over to those products in the same transaction.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "store/db.h"
#include "util/error.h"

namespace tillhop::category {

inline constexpr std::string_view kErrNotFound = "类目不存在";
inline constexpr std::string_view kErrConflict = "类目状态冲突";

// Longest name, in characters (code points), not bytes.
inline constexpr size_t kMaxNameChars = 20;

struct Category {
  int64_t ID = 0;
  std::string Name;
  int64_t Sort = 0;
  int64_t Count = 0;  // products whose category equals Name, active or not
};

class Service {
 public:
  explicit Service(store::Db& db) : db_(db) {}

  // Every category with its product count, ordered by sort, then id.
  Result<std::vector<Category>> List();
  // The trimmed name must be 1–20 characters; the answer's Count is 0.
  Result<Category> Create(std::string_view name, int64_t sort);
  // Renames (and re-sorts) the category and every product carrying the old name, in one
  // transaction. The answer's Count is not computed (0).
  Result<Category> Rename(int64_t id, std::string_view name, int64_t sort);
  // Refused (Conflict) while any product, active or not, carries the name.
  Status Delete(int64_t id);

 private:
  Result<std::string> nameOf(int64_t id);

  store::Db& db_;
};

}  // namespace tillhop::category

// The numbered schema scripts carried in the executable, in the order they apply.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tillhop::store {

struct Migration {
  std::string file;  // "V10__product_source.sql"
  std::string key;   // "V10": the name before the first "__"
  int64_t number;    // 10: the key without one leading "V"; 0 when it does not read as a number
  std::string_view sql;
};

// Number of a migration key: "V12" -> 12, "Vx" -> 0.
int64_t MigrationNumber(std::string_view key);
// The embedded scripts (files ending in ".sql"), sorted by number ascending.
std::vector<Migration> SortedMigrations();

}  // namespace tillhop::store

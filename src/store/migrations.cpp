/*
 * Turns the embedded SQL files into migrations ordered by the number in each file name.
 */
#include "store/migrations.h"

#include <algorithm>

#include "util/embedded.h"
#include "util/text.h"

namespace tillhop::store {

int64_t MigrationNumber(std::string_view key) {
  if (!key.empty() && key.front() == 'V') key.remove_prefix(1);
  return ParseInt(key).value_or(0);
}

std::vector<Migration> SortedMigrations() {
  std::vector<Migration> out;
  for (const embedded::File& f : embedded::MigrationFiles()) {
    std::string_view name = f.name;
    if (name.find('/') != std::string_view::npos || !name.ends_with(".sql")) continue;
    size_t sep = name.find("__");
    // Without "__" the whole name, ".sql" included, becomes the key.
    std::string key(sep == std::string_view::npos ? name : name.substr(0, sep));
    out.push_back(Migration{std::string(name), key, MigrationNumber(key), f.data});
  }
  // By number V2 precedes V10, which text order would reverse; equal numbers keep their embedded
  // order.
  std::stable_sort(out.begin(), out.end(),
                   [](const Migration& a, const Migration& b) { return a.number < b.number; });
  return out;
}

}  // namespace tillhop::store

/*
 * Linear search by exact name; where two files share one, the first is returned.
 */
#include "util/embedded.h"

namespace tillhop::embedded {

std::optional<std::string_view> Find(std::span<const File> files, std::string_view name) {
  for (const File& f : files) {
    if (f.name == name) return f.data;
  }
  return std::nullopt;
}

}  // namespace tillhop::embedded

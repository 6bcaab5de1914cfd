/*
 * Builds error texts; Wrap stores the offset just past ": " so that Detail() can drop the prefix.
 */
#include "util/error.h"

namespace tillhop {

Error Wrap(Kind k, std::string_view kind_text, std::string_view detail, Cause c) {
  std::string t(kind_text);
  t += ": ";
  size_t at = t.size();
  t += detail;
  return Error{k, std::move(t), c, at};
}

Error Invalid(std::string_view detail) { return Wrap(Kind::Invalid, kInvalidText, detail); }

}  // namespace tillhop

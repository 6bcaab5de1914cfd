#include "util/error.h"

namespace tillhop {

Error Wrap(Kind k, std::string_view kind_text, std::string_view detail) {
  std::string t(kind_text);
  t += ": ";
  t += detail;
  return Error{k, std::move(t)};
}

}  // namespace tillhop

// Writing CSV, the one way every export quotes its fields.
#pragma once
#include <string>
#include <string_view>

namespace tillhop {

// One field as written: between double quotes, each quote doubled, when it holds a comma, a
// quote, CR or LF (RFC 4180); as it is otherwise.
std::string csvField(std::string_view text);

}  // namespace tillhop

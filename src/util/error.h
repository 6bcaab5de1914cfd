// Errors are values: every fallible operation returns Result<T>. The text is what the client sees.
#pragma once
#include <expected>
#include <string>
#include <string_view>

namespace tillhop {

enum class Kind { NotFound, Conflict, Invalid, Other };

struct Error {
  Kind kind = Kind::Other;
  std::string text;
};

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

// "<kind_text>: <detail>", e.g. "订单状态冲突: 该订单已作废".
Error Wrap(Kind k, std::string_view kind_text, std::string_view detail);

inline std::unexpected<Error> Fail(Kind k, std::string text) {
  return std::unexpected(Error{k, std::move(text)});
}
inline std::unexpected<Error> Fail(Error e) { return std::unexpected(std::move(e)); }

}  // namespace tillhop

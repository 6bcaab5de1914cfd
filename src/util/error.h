// Errors are values: every fallible operation returns Result<T>. The text is what the client
// sees; code decides on the kind and the cause, never on the text.
#pragma once
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

namespace tillhop {

enum class Kind { NotFound, Conflict, Invalid, Other };

// Why an operation failed, where callers must tell failures of one kind apart. A closed set:
// add a cause when code needs to branch on it, never match the text instead.
enum class Cause {
  None,
  NotFound,          // the row asked for does not exist (e.g. a member settling an order)
  UniqueTaken,       // a unique key or primary key is already held by another row
  MemberDisabled,    // the member's card is switched off
  NotEnoughBalance,  // the member's stored value cannot cover the amount
  NotEnoughPoints,   // the member's points cannot cover the amount
  PayableChanged,    // what is due changed after the payments were checked against it
  BadPrinter,        // a printer address that does not parse
};

struct Error {
  Kind kind = Kind::Other;
  std::string text;
  Cause cause = Cause::None;
  // Where the detail starts in text: Wrap puts its kind text in front, other errors have none.
  size_t detail_at = 0;

  // The text without the kind text Wrap put in front of it.
  std::string_view Detail() const {
    return detail_at <= text.size() ? std::string_view(text).substr(detail_at) : text;
  }
};

// A value or the error that stopped it. Dropping one drops an error unseen, so the compiler
// warns about every call whose Result is not looked at; where dropping is right, the call says
// why in a comment and casts to void.
template <class T>
class [[nodiscard]] Result : public std::expected<T, Error> {
 public:
  using std::expected<T, Error>::expected;
  // What the expected's own operations (and_then, transform, …) give back.
  Result(std::expected<T, Error> e) : std::expected<T, Error>(std::move(e)) {}
};
using Status = Result<void>;

// "<kind_text>: <detail>", e.g. "订单状态冲突: 该订单已作废".
Error Wrap(Kind k, std::string_view kind_text, std::string_view detail, Cause c = Cause::None);

// The Invalid error every module words alike: "参数不合法: <detail>".
inline constexpr std::string_view kInvalidText = "参数不合法";
Error Invalid(std::string_view detail);

inline std::unexpected<Error> Fail(Kind k, std::string text, Cause c = Cause::None) {
  return std::unexpected(Error{k, std::move(text), c});
}
inline std::unexpected<Error> Fail(Error e) { return std::unexpected(std::move(e)); }

}  // namespace tillhop

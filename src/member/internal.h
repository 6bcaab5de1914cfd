// Helpers shared by the member service's source files; not part of the module's face.
#pragma once
#include <string_view>

#include "member/member.h"
#include "store/db.h"
#include "util/error.h"

namespace tillhop::member {

// The nine member columns in the order readMember takes them.
inline constexpr std::string_view kColumns =
    "id, phone, name, balance, points, total_spent, active, points_expire_at, "
    "points_notified_at";
Member readMember(const store::Row& r);

// The counters of a card that grow by a checked addition.
enum class Counter { Balance, Points, TotalSpent };
// counter += amount inside the caller's transaction; the new value. An unknown member is the
// not-found error; a total past what 64 bits hold is refused and nothing is written.
Result<int64_t> addTx(store::Tx& tx, int64_t id, Counter c, int64_t amount);

Error notFound();
Error phoneTaken();
Error inactive();
// The stored value (NotEnoughBalance) or the points (NotEnoughPoints) cannot cover an amount.
Error insufficient(Cause c);
// An Invalid error that reads as its message alone.
Error badRequest(std::string_view msg);

}  // namespace tillhop::member

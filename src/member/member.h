// Members: regular customers known by their mobile number, with a stored-value balance (topped
// up at the counter with a bonus for larger top-ups), points (earned on balance payments, spent
// at checkout, given back on refunds, lapsing after a set number of months) and the total spent,
// which decides the tier. Every change of balance or points writes one journal row whose
// balance_after is the total after that change, so the journal replays the card exactly.
// The sales code settles inside its own transaction through the ...Tx operations, which never
// commit; a balance or points check and its update always run in one transaction.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/db.h"
#include "util/clock.h"
#include "util/error.h"

namespace tillhop::member {

// Error texts. A bad request carries its own message (Kind::Invalid).
inline constexpr std::string_view kErrNotFound = "会员不存在";
inline constexpr std::string_view kErrPhoneTaken = "该手机号已开卡";
inline constexpr std::string_view kErrInactive = "会员已停用";
inline constexpr std::string_view kErrInsufficient = "余额不足";

inline constexpr std::string_view kMsgPhone = "手机号格式不正确（11 位，1 开头）";
inline constexpr std::string_view kMsgTopupAmount = "充值金额必须大于 0";
inline constexpr std::string_view kMsgConsumeAmount = "消费金额必须大于 0";
inline constexpr std::string_view kMsgRefundAmount = "退款金额必须大于 0";
inline constexpr std::string_view kMsgSpendPoints = "抵扣积分必须大于 0";
inline constexpr std::string_view kMsgHasHistory = "有流水的会员只能停用";
// A balance, points total or spending total that would pass what 64 bits hold.
inline constexpr std::string_view kMsgTooLarge = "金额超出范围";

inline constexpr std::string_view kDefaultTierName = "普通会员";

// What code branches on; the texts above are only what the client sees.
bool IsNotFound(const Error& e);
bool IsPhoneTaken(const Error& e);
bool IsInactive(const Error& e);
bool IsInsufficient(const Error& e);

struct Member {
  int64_t ID = 0;
  std::string Phone;
  std::string Name;
  int64_t Balance = 0;  // fen, never below 0
  int64_t Points = 0;
  int64_t TotalSpent = 0;  // fen paid from the balance
  bool Active = true;
  std::string PointsExpireAt;    // YYYY-MM-DD, "" when none
  std::string PointsNotifiedAt;  // YYYY-MM-DD, "" when none
};

// One journal row.
struct Txn {
  std::string Kind;
  int64_t Amount = 0;        // always positive; the kind gives the direction
  int64_t BalanceAfter = 0;  // in the unit of the kind (fen or points)
  std::string Note;
  std::string CreatedAt;
};

// Top up at least Threshold and get Bonus extra (both fen).
struct BonusRule {
  int64_t Threshold = 0;
  int64_t Bonus = 0;
};

struct Tier {
  int64_t Threshold = 0;  // total_spent in fen from which the tier applies
  std::string Name;
  int64_t Discount = 0;   // percent off; 0 = none
  int64_t PointRate = 1;  // points multiplier, at least 1
};

// Rules "500:50,1000:150" (yuan) sorted by threshold; broken pieces are skipped.
std::vector<BonusRule> ParseBonusRules(std::string_view text);
// The bonus of the highest threshold reached by a top-up of `amount` fen; 0 when none.
int64_t BonusFor(const std::vector<BonusRule>& rules, int64_t amount);

class Service {
 public:
  explicit Service(store::Db& db, Clock clock = SystemClock())
      : db_(db), clock_(std::move(clock)) {}

  Result<Member> Create(std::string_view phone, std::string_view name);
  Result<Member> Get(int64_t id);
  // The same on the caller's connection (a transaction of its own, such as a sale's).
  Result<Member> GetOn(store::Conn& c, int64_t id);
  // The member with exactly this phone (trimmed); nullopt when nobody has it.
  Result<std::optional<Member>> FindByPhone(std::string_view phone);
  // Phone or name containing the keyword, newest first; limit outside 1..200 means 50.
  Result<std::vector<Member>> Search(std::string_view keyword, int64_t limit);
  Result<Member> SetActive(int64_t id, bool active);
  // Only a member without journal rows can be deleted; others can only be switched off.
  Status Delete(int64_t id);
  // The top-up and its bonus in one transaction: both are stored or neither is.
  Result<Member> TopupWithBonus(int64_t id, int64_t amount, int64_t bonus, std::string_view note);
  // Newest rows first; limit outside 1..100 means 20. An unknown member has none.
  Result<std::vector<Txn>> Txns(int64_t id, int64_t limit);

  // A balance payment, inside the caller's transaction.
  Status ConsumeTx(store::Tx& tx, int64_t id, int64_t amount, int64_t shift_id,
                   std::string_view note);
  // Money back to the balance, also for a switched-off member.
  Status RefundTx(store::Tx& tx, int64_t id, int64_t amount, int64_t shift_id,
                  std::string_view note);

  // Tiers of setting member_tiers in setting order (read on every call).
  std::vector<Tier> Tiers();
  // The last tier in setting order whose threshold the member's total spent reaches.
  Tier TierOf(const Member& m);
  Status AddSpentTx(store::Tx& tx, int64_t id, int64_t amount);
  // Credits base / 100 points; with months >= 1 the lapse date moves to the shop's local date +
  // months and the reminder mark is cleared.
  Status AddPointsTx(store::Tx& tx, int64_t id, int64_t base, int64_t expire_months,
                     int64_t shift_id);
  Status SpendPointsTx(store::Tx& tx, int64_t id, int64_t points, int64_t shift_id,
                       std::string_view note);
  Status RefundPointsTx(store::Tx& tx, int64_t id, int64_t points, int64_t shift_id,
                        std::string_view note);
  // Points the member's "points_use" rows with this note took (what a sale's points payments
  // took, for giving them back in proportion).
  Result<int64_t> PointsUsedTx(store::Tx& tx, int64_t id, std::string_view note);
  // Zeroes the points of every member whose lapse date is on or before `today` (YYYY-MM-DD);
  // the number of members handled. Each member is checked again in its own transaction, so
  // points earned meanwhile (which move the date) are never wiped.
  Result<int64_t> ExpirePoints(std::string_view today);
  // Members with points lapsing within `days` (1..90, else 7), soonest first.
  Result<std::vector<Member>> ExpiringSoon(int64_t days);
  Status MarkPointsNotified(int64_t id);
  Status MarkPointsNotifiedOn(store::Conn& c, int64_t id);

  const Clock& clock() const { return clock_; }

 private:
  Result<std::optional<Member>> find(store::Conn& c, std::string_view where, const store::Args& a);
  Status journalTx(store::Tx& tx, int64_t id, std::string_view kind, int64_t amount, int64_t after,
                   std::string_view note, int64_t shift_id);
  // balance += delta for a top-up step (positive delta), with its journal row.
  Status creditTx(store::Tx& tx, int64_t id, std::string_view kind, int64_t amount,
                  std::string_view note, int64_t shift_id);

  store::Db& db_;
  Clock clock_;
};

}  // namespace tillhop::member

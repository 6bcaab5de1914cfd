// Staff accounts, PIN login and sessions. A PIN is never stored: only a salted PBKDF2 key. A
// login hands out a random bearer token that lives 12 hours; five wrong PINs lock an account for
// five minutes (kept in the database, so a restart does not lift it), and unknown user names are
// locked the same way in memory. The access gate (gate.h) puts the signed-in Staff on each
// request; the manager gates refuse everyone else.
#pragma once
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/request.h"
#include "store/db.h"
#include "util/clock.h"
#include "util/error.h"

namespace tillhop::staff {

// Error kinds of the administration operations ("<kind>: <detail>").
inline constexpr std::string_view kErrNotFound = "员工不存在";
inline constexpr std::string_view kErrConflict = "员工状态冲突";

inline constexpr std::string_view kErrBadCredentials = "账号或 PIN 不正确";
inline constexpr std::string_view kErrSessionExpired = "登录已过期，请重新登录";
inline constexpr std::string_view kErrNeedManager = "需要店长权限";
inline constexpr std::string_view kErrStaffAdminOnly = "仅店长可管理员工";
inline constexpr std::string_view kErrBadID = "员工编号不合法";

// Validation details.
inline constexpr std::string_view kErrNameEmpty = "姓名不能为空";
inline constexpr std::string_view kErrUsernameEmpty = "账号不能为空";
inline constexpr std::string_view kErrBadRole = "角色只能是店长或收银员";
inline constexpr std::string_view kErrPinEmpty = "初始 PIN 不能为空";
inline constexpr std::string_view kErrPinShort = "PIN 至少 4 位";
// Conflict details.
inline constexpr std::string_view kErrUsernameTaken = "用户名已存在";
inline constexpr std::string_view kErrAdminRename = "内置店长 admin 不可改名或改角色";
inline constexpr std::string_view kErrAdminDeactivate = "内置店长 admin 不可下架";
inline constexpr std::string_view kErrAdminDelete = "内置店长 admin 不可删除";
inline constexpr std::string_view kErrSignedInBefore = "该员工登录过系统，只能下架，不能删除";

inline constexpr std::string_view kAdminUsername = "admin";
inline constexpr std::string_view kAdminName = "店长";
inline constexpr std::string_view kRoleManager = "manager";
inline constexpr std::string_view kRoleCashier = "cashier";

inline constexpr auto kSessionLife = std::chrono::hours(12);
inline constexpr auto kLockTime = std::chrono::minutes(5);
inline constexpr int kMaxFailures = 5;

// A successful login.
struct Session {
  std::string token;
  Staff staff;
};

enum class Refusal {
  Locked,          // too many failures; `remaining` says for how long
  BadCredentials,  // unknown user, wrong PIN or inactive account
  Other,           // database or stored-data trouble
};

struct LoginError {
  Refusal reason = Refusal::Other;
  std::string text;
  int64_t remaining = 0;  // whole seconds, for Locked
};

// An account as administered.
struct StaffRecord {
  int64_t ID = 0;
  std::string Name;
  std::string Username;
  std::string Role;
  bool Active = false;
  std::string CreatedAt;
};

// How the first manager gets its PIN when the staff table is empty.
struct InitialPin {
  // The deployment's PIN (-admin-pin or TILLHOP_ADMIN_PIN); empty = generate one.
  std::string pin;
  // Called once with a generated PIN after the account is written, to show it to whoever
  // started the server. Never called for a PIN that was supplied.
  std::function<void(const std::string& pin)> announce;
};

class Service {
 public:
  // Builds the service and creates the first manager when there is no staff row yet. A
  // supplied PIN that breaks the PIN rule, or a failed count or insert, is the error.
  static Result<std::unique_ptr<Service>> Open(store::Db& db, Clock clock, InitialPin initial);

  std::expected<Session, LoginError> Login(std::string_view username, const std::string& pin);
  // The staff of a live session: a non-blank token that names a session row exactly, not yet
  // expired, of an active account. Staff data come from the account, so changes show at once.
  std::optional<Staff> Verify(std::string_view token) const;
  // Deletes the presented session only; an empty token does nothing.
  Status Logout(std::string_view token);

  Result<std::vector<StaffRecord>> List() const;
  Result<StaffRecord> Get(int64_t id) const;
  Result<StaffRecord> Create(std::string name, std::string username, const std::string& pin,
                             std::string role);
  // An empty (or blank) PIN keeps the current one.
  Result<StaffRecord> Update(int64_t id, std::string name, std::string username,
                             const std::string& pin, std::string role);
  Result<StaffRecord> SetActive(int64_t id, bool active);
  Status Delete(int64_t id);

  const Clock& clock() const { return clock_; }

 private:
  Service(store::Db& db, Clock clock) : db_(db), clock_(std::move(clock)) {}
  Status seedDefaultManager(const InitialPin& initial);
  // Lets a login attempt on an account go on to its PIN check, counted as a failure until
  // endAttempt; waits while the checks ahead could still lock the account. The refusal when it
  // is locked (or the count cannot be written).
  std::expected<void, LoginError> admitAttempt(int64_t id);
  // Ends an admitted check: a right PIN forgives the failures, a wrong one is left counted and
  // locks the account when it is the last of kMaxFailures.
  void endAttempt(int64_t id, bool right);
  // Locks the account when its stored count has reached kMaxFailures.
  void lockIfSpent(int64_t id);
  // Whether the PIN opens the account's login row; an inactive account never opens.
  static std::expected<bool, LoginError> pinMatches(const store::Row& r, const std::string& pin);
  // Checks and counts an attempt for a user name without an account; the refusal when locked.
  std::optional<LoginError> guardAttempt(const std::string& key);

  struct FailState {
    int count = 0;
    TimePoint locked_until{};
  };

  store::Db& db_;
  Clock clock_;
  // Lock-out for user names without an account; forgotten at restart.
  std::mutex guard_mu_;
  std::map<std::string, FailState> guard_;
  // PIN checks in flight per account, and the attempts waiting for them.
  std::mutex attempt_mu_;
  std::condition_variable attempt_cv_;
  std::map<int64_t, int> checking_;
};

// The PIN rule shared by the administration and the first manager: kErrPinEmpty when blank,
// kErrPinShort when fewer than 4 bytes remain after trimming; nullopt when the PIN is fine.
std::optional<std::string_view> PinProblem(const std::string& pin);
// A random 6-digit PIN from the system's cryptographic source.
Result<std::string> GeneratePin();
// The "Authorization" bearer token: the rest after "Bearer " (this case), trimmed; else "".
std::string bearer(const http::Request& req);
// "登录失败次数过多，请在 N 秒后重试".
std::string LockedText(int64_t seconds);

}  // namespace tillhop::staff

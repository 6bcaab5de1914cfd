#include "staff/staff.h"

#include "staff/secret.h"
#include "util/text.h"

namespace tillhop::staff {

namespace {

LoginError refuse(Refusal r, std::string text, int64_t remaining = 0) {
  return LoginError{r, std::move(text), remaining};
}

LoginError badCredentials() {
  return refuse(Refusal::BadCredentials, std::string(kErrBadCredentials));
}

LoginError locked(int64_t remaining_ms) {
  int64_t secs = remaining_ms / 1000 + 1;
  return refuse(Refusal::Locked, LockedText(secs), secs);
}

}  // namespace

std::string LockedText(int64_t seconds) {
  return "登录失败次数过多，请在 " + std::to_string(seconds) + " 秒后重试";
}

std::optional<std::string_view> PinProblem(const std::string& pin) {
  std::string t = TrimSpace(pin);
  if (t.empty()) return kErrPinEmpty;
  if (t.size() < 4) return kErrPinShort;
  return std::nullopt;
}

std::string bearer(const http::Request& req) {
  std::string h = req.Header("Authorization");
  if (h.size() < 7 || !h.starts_with("Bearer ")) return "";
  return TrimSpace(std::string_view(h).substr(7));
}

Result<std::unique_ptr<Service>> Service::Open(store::Db& db, Clock clock, InitialPin initial) {
  std::unique_ptr<Service> svc(new Service(db, std::move(clock)));
  if (auto st = svc->seedDefaultManager(initial); !st) return Fail(st.error());
  return svc;
}

Status Service::seedDefaultManager(const InitialPin& initial) {
  auto n = db_.QueryInt("SELECT COUNT(*) FROM t_pos_staff");
  if (!n) return Fail(n.error());
  if (*n > 0) return {};
  std::string pin = initial.pin;
  bool generated = pin.empty();
  if (generated) {
    auto p = GeneratePin();
    if (!p) return Fail(p.error());
    pin = *p;
  } else if (auto problem = PinProblem(pin)) {
    return Fail(Kind::Invalid,
                "店长初始 PIN 不合法（-admin-pin 或 TILLHOP_ADMIN_PIN）: " + std::string(*problem));
  }
  auto hashed = HashPin(pin);
  if (!hashed) return Fail(hashed.error());
  auto r = db_.Exec(
      "INSERT INTO t_pos_staff(shop_id, name, username, pin_salt, pin_hash, role, active, "
      "created_at) VALUES(1, ?, ?, ?, ?, ?, 1, ?)",
      kAdminName, kAdminUsername, hashed->first, hashed->second, kRoleManager,
      LocalTimestamp(clock_()));
  if (!r) return Fail(r.error());
  if (generated && initial.announce) initial.announce(pin);
  return {};
}

std::optional<LoginError> Service::guardAttempt(const std::string& key) {
  // Check and count in one step: guesses arriving together cannot all pass the check before
  // any of them is counted.
  std::lock_guard lock(guard_mu_);
  TimePoint now = clock_();
  auto it = guard_.find(key);
  if (it != guard_.end() && it->second.count >= kMaxFailures) {
    if (now < it->second.locked_until) {
      auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(it->second.locked_until - now);
      return locked(left.count());
    }
    guard_.erase(it);
  }
  FailState& st = guard_[key];
  st.count++;
  if (st.count >= kMaxFailures) st.locked_until = now + kLockTime;
  return std::nullopt;
}

std::expected<void, LoginError> Service::reserveAttempt(int64_t id) {
  // The attempt is counted as a failure before its PIN is checked, in one statement that also
  // re-checks the lock, so however many guesses arrive at once at most kMaxFailures PINs are
  // checked per lock period. The count's fifth attempt locks at once; a success resets both.
  for (int tries = 0; tries < 3; ++tries) {
    int64_t now_ms = UnixMillis(clock_());
    auto up = db_.Exec(
        "UPDATE t_pos_staff SET "
        "fail_count = CASE WHEN fail_count + 1 >= ? THEN 0 ELSE fail_count + 1 END, "
        "locked_until = CASE WHEN fail_count + 1 >= ? THEN ? ELSE locked_until END "
        "WHERE id = ? AND locked_until <= ?",
        kMaxFailures, kMaxFailures, UnixMillis(clock_() + kLockTime), id, now_ms);
    // An attempt that cannot be counted is not checked either.
    if (!up) return std::unexpected(refuse(Refusal::Other, up.error().text));
    if (up->changes == 1) return {};
    auto until = db_.QueryInt("SELECT locked_until FROM t_pos_staff WHERE id = ?", id);
    if (!until) return std::unexpected(refuse(Refusal::Other, until.error().text));
    if (now_ms < *until) return std::unexpected(locked(*until - now_ms));
    // Unlocked meanwhile (a success or the lock's end): try again.
  }
  return std::unexpected(locked(0));
}

std::expected<Session, LoginError> Service::Login(std::string_view username,
                                                  const std::string& pin) {
  std::string name = TrimSpace(username);
  std::string key = ToLower(name);
  auto row = db_.QueryRow(
      "SELECT id, name, username, role, pin_salt, pin_hash, active, fail_count, locked_until "
      "FROM t_pos_staff WHERE username=?",
      name);
  if (!row) return std::unexpected(refuse(Refusal::Other, row.error().text));
  if (!*row) {
    if (auto l = guardAttempt(key)) return std::unexpected(*l);
    return std::unexpected(badCredentials());
  }
  const store::Row& r = **row;
  int64_t id = r.Int(0);
  int64_t now_ms = UnixMillis(clock_());
  int64_t locked_until = r.Int(8);
  if (now_ms < locked_until) return std::unexpected(locked(locked_until - now_ms));
  if (auto reserved = reserveAttempt(id); !reserved) return std::unexpected(reserved.error());
  // From here on the attempt is already counted as a failure: only a match undoes that.
  if (r.Int(6) != 1) return std::unexpected(badCredentials());
  auto salt = HexDecode(r.Text(4));
  if (!salt) return std::unexpected(refuse(Refusal::Other, salt.error().text));
  auto want = HexDecode(r.Text(5));
  if (!want) return std::unexpected(refuse(Refusal::Other, want.error().text));
  auto got = pbkdf2(pin, *salt);
  if (!got) return std::unexpected(refuse(Refusal::Other, got.error().text));
  if (!SameKey(*got, *want)) return std::unexpected(badCredentials());
  // The PIN was right: a reset that fails only leaves earlier misses counted, which can lock
  // sooner, never later, so the login goes on.
  (void)db_.Exec("UPDATE t_pos_staff SET fail_count = 0, locked_until = 0 WHERE id=?", id);
  auto token = newToken();
  if (!token) return std::unexpected(refuse(Refusal::Other, token.error().text));
  TimePoint now = clock_();
  auto ins = db_.Exec(
      "INSERT INTO t_pos_session(token, staff_id, expires_at, created_at) VALUES(?, ?, ?, ?)",
      *token, id, UnixMillis(now + kSessionLife), LocalTimestamp(now));
  if (!ins) return std::unexpected(refuse(Refusal::Other, ins.error().text));
  return Session{*token, Staff{id, r.Text(1), r.Text(2), r.Text(3)}};
}

std::optional<Staff> Service::Verify(std::string_view token) const {
  if (TrimSpace(token).empty()) return std::nullopt;
  auto row = db_.QueryRow(
      "SELECT s.id, s.name, s.username, s.role FROM t_pos_session se "
      "JOIN t_pos_staff s ON s.id = se.staff_id "
      "WHERE se.token = ? AND se.expires_at > ? AND s.active = 1",
      std::string(token), UnixMillis(clock_()));
  if (!row || !*row) return std::nullopt;
  const store::Row& r = **row;
  return Staff{r.Int(0), r.Text(1), r.Text(2), r.Text(3)};
}

Status Service::Logout(std::string_view token) {
  if (token.empty()) return {};
  auto r = db_.Exec("DELETE FROM t_pos_session WHERE token=?", std::string(token));
  if (!r) return Fail(r.error());
  return {};
}

}  // namespace tillhop::staff
